// The tech object at the host boundary: identity, construction, Init and its
// rate snapping, the parameter vocabulary with its decibel conversions, and
// the guards of Process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "engine/engine_state.h"
#include "tech_support.h"

namespace {

using tech_test::Lib;
using tech_test::NewTech;
using tech_test::ReadableFloats;
using tech_test::TechPtr;

// ReadAll reports values in this order and the tests index by it: entries 0 to 3 are ids 0 to 3,
// entry 4 is id 6 and entry 9 is id 11. Ids 4 and 5 are absent because the object refuses them.
// Adding or moving an id means changing each expected vector, and the values list in the restore
// test, to match.
constexpr uint32_t kKnownIds[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11};

// Starts from 12345, a value none of the tests expect, so a call that fails and leaves the result
// alone also shows up in the caller's comparison. The expectation is non-fatal, so the caller
// carries on with whatever is in v.
int32_t Read(ZALTechWrapper& tech, uint32_t id) {
  int32_t v = 12345;
  EXPECT_TRUE(tech.GetParameter(id, &v)) << "id " << id;
  return v;
}

std::vector<int32_t> ReadAll(ZALTechWrapper& tech) {
  std::vector<int32_t> v;
  for (uint32_t id : kKnownIds) v.push_back(Read(tech, id));
  return v;
}

// Reaches the engine's live state through the wrapper without checking a pointer, so the object
// and its engine must exist. The reference is a view into the object and must not outlive the
// TechPtr it came from.
const EngineState& State(const TechPtr& tech) { return *Lib(tech).Engine()->state; }

// Compares pointers, not just contents: repeated calls and separate instances must all return the
// same address. The 16 bytes behind it are then checked in memory order.
TEST(TechObject, TechIdIsTheGuidAtOneAddress) {
  TechPtr a = NewTech();
  TechPtr b = NewTech();
  const ZALTechGuid* id = a->GetTechId();
  EXPECT_EQ(a->GetTechId(), id);
  EXPECT_EQ(b->GetTechId(), id);
  const uint8_t expected[16] = {0x98, 0xC9, 0x02, 0x3B, 0x68, 0x28, 0x21, 0x4A,
                                0x91, 0x39, 0x73, 0xD5, 0x70, 0xDA, 0xF4, 0xB1};
  EXPECT_EQ(std::memcmp(id, expected, 16), 0);
}

// There is nothing to compare here; the test passes if the call returns normally.
TEST(TechObject, DestroyingNullDoesNothing) { ZALDestroyTechInstance(nullptr); }

TEST(TechObject, NewObjectStreamsStereoAt44100) {
  TechPtr tech = NewTech();
  ASSERT_NE(tech, nullptr);
  EXPECT_EQ(tech->inputChannels, 2u);
  EXPECT_EQ(tech->outputChannels, 2u);
  const auto& lib = Lib(tech);
  ASSERT_NE(lib.Engine(), nullptr);
  ASSERT_NE(lib.InputFifo(), nullptr);
  ASSERT_NE(lib.OutputFifo(), nullptr);
  EXPECT_EQ(ReadableFloats(lib.InputFifo()), 0u);
  // The output FIFO starts with one block of 256 stereo frames, 512 floats, while the input FIFO
  // starts empty.
  EXPECT_EQ(ReadableFloats(lib.OutputFifo()), 2u * 256);
  const ChannelBank* bank = State(tech).channelBank;
  ASSERT_NE(bank, nullptr);
  // 44100 / 1000 is 44.1, held as the whole number 44, and every engine channel must carry it.
  for (int e = 0; e < kEngineChannels; ++e) EXPECT_EQ(bank->channels[e].samplesPerMs, 44);
}

TEST(TechObject, NewObjectReadsBackTheDefaults) {
  TechPtr tech = NewTech();
  // Read against kKnownIds, the entries that are not 0 are ids 0 and 6 at 1, and ids 7, 9 and 10
  // at -3.
  EXPECT_EQ(ReadAll(*tech), (std::vector<int32_t>{1, 0, 0, 0, 1, -3, 0, -3, -3, 0}));
}

// Gains and trims: 10^(dB/20) stored as float, read back as the truncated
// decibels of the stored value.
TEST(TechObject, DecibelsConvertToLinearAndBack) {
  struct Case {
    uint32_t id;
    int32_t value;
    float stored;     // expected linear value
    int32_t readBack;
  };
  // Read-back can be one step nearer zero than the value set, because rounding to float may land
  // just inside the whole decibel. 30 dB is stored slightly below 10^1.5, gives 29.99... and
  // truncates to 29. -60 is stored as 0.001f, slightly above 0.001, gives -59.99... and truncates
  // to -59. 12 and -3 round the other way and come back whole.
  const Case cases[] = {
      {1, 30, 31.622776f, 29},  {1, 0, 1.0f, 0},        {2, 12, 3.9810717f, 12},
      {2, 6, 1.9952623f, 5},    {3, -4, 0.63095737f, -3}, {7, -60, 0.001f, -59},
      {7, -3, 0.70794576f, -3}, {8, -4, 0.63095737f, -3}, {9, 0, 1.0f, 0},
      {10, -20, 0.1f, -19},
  };
  for (const Case& c : cases) {
    TechPtr tech = NewTech();
    EXPECT_TRUE(tech->SetParameter(c.id, c.value));
    const EngineState& s = State(tech);
    // The last arm catches every id not named before it, so it is right only while 10 is the sole
    // remaining id in the table. A new id needs its own arm.
    const float stored = c.id == 1   ? s.inputGain
                         : c.id == 2 ? s.outputGain
                         : c.id == 3 ? s.bypassGain
                         : c.id == 7 ? s.frontTrim
                         : c.id == 8 ? s.centerTrim
                         : c.id == 9 ? s.backTrim
                                     : s.sideTrim;
    EXPECT_FLOAT_EQ(stored, c.stored) << "id " << c.id << " value " << c.value;
    EXPECT_EQ(Read(*tech, c.id), c.readBack) << "id " << c.id << " value " << c.value;
  }
}

// Out of range: the call succeeds, the setting stays as it was.
TEST(TechObject, RefusedValuesKeepTheSetting) {
  struct Case {
    uint32_t id;
    int32_t accepted;
    int32_t refused;
  };
  // The refused values sit one step outside the limits or at the ends of int32_t. Id 1 takes 30
  // but not 31, id 2 takes 12 but not 13, and the trims take -60 but not -61. Each accepted value
  // differs from the default, so a refusal that reset the setting would be noticed too.
  const Case cases[] = {
      {1, -6, 31},  {1, -6, std::numeric_limits<int32_t>::max()},
      {2, 3, 13},   {3, -6, 1},
      {7, -10, -61}, {7, -10, 1},
      {8, -10, -61}, {9, -10, 1},
      {10, -10, -61}, {10, -10, std::numeric_limits<int32_t>::min()},
  };
  for (const Case& c : cases) {
    TechPtr tech = NewTech();
    ASSERT_TRUE(tech->SetParameter(c.id, c.accepted));
    const std::vector<int32_t> before = ReadAll(*tech);
    EXPECT_TRUE(tech->SetParameter(c.id, c.refused)) << "id " << c.id;
    // Compares all ten parameters, so a refused value must not leak into a neighbouring setting
    // either. Comparing two read-backs keeps decibel truncation out of the result.
    EXPECT_EQ(ReadAll(*tech), before) << "id " << c.id << " value " << c.refused;
  }
}

// 10^(0.05 x -904) is below half the smallest float and rounds to 0.0; its
// decibels are minus infinity and read as INT32_MIN. At -903 the gain rounds
// to the smallest float, 2^-149, which is -897.07 dB.
TEST(TechObject, AGainOfZeroReadsAsInt32Min) {
  // Only ids 1 to 3 can get this low: they have no lower limit, whereas the trims stop at -60.
  for (uint32_t id : {1u, 2u, 3u}) {
    TechPtr tech = NewTech();
    EXPECT_TRUE(tech->SetParameter(id, -904));
    const EngineState& s = State(tech);
    const float stored = id == 1 ? s.inputGain : id == 2 ? s.outputGain : s.bypassGain;
    EXPECT_EQ(stored, 0.0f) << "id " << id;
    EXPECT_EQ(Read(*tech, id), std::numeric_limits<int32_t>::min()) << "id " << id;
    // 10^(-903/20) is about 7.08e-46, just over half of 2^-149 (about 7.01e-46), so it rounds up
    // to that float. -904 gives about 6.31e-46 and rounds down to zero. Setting -903 after -904
    // also shows that a gain can leave zero again.
    EXPECT_TRUE(tech->SetParameter(id, -903));
    EXPECT_EQ(Read(*tech, id), -897) << "id " << id;
    EXPECT_TRUE(tech->SetParameter(id, std::numeric_limits<int32_t>::min()));
    EXPECT_EQ(Read(*tech, id), std::numeric_limits<int32_t>::min()) << "id " << id;
  }
}

TEST(TechObject, ModeAndSwitchesMapTheirValues) {
  struct Case {
    uint32_t id;
    int32_t value;
    int32_t readBack;
  };
  // Id 6 keeps 0 and 2 and turns everything else into 1, so 5 and -1 both read 1. Ids 0 and 11 are
  // switches: any nonzero value, negative ones included, reads 1.
  const Case cases[] = {
      {6, 0, 0},  {6, 2, 2},  {6, 1, 1},  {6, 5, 1},  {6, -1, 1},
      {0, 0, 0},  {0, 7, 1},  {0, -1, 1}, {11, -1, 1}, {11, 1, 1}, {11, 0, 0},
  };
  for (const Case& c : cases) {
    TechPtr tech = NewTech();
    // Start from the opposite state, so that every case changes something.
    tech->SetParameter(c.id, c.readBack == 0 ? 1 : 0);
    EXPECT_TRUE(tech->SetParameter(c.id, c.value));
    EXPECT_EQ(Read(*tech, c.id), c.readBack) << "id " << c.id << " value " << c.value;
    const EngineState& s = State(tech);
    if (c.id == 6) {
      // The mode is a single parameter to the host but is stored per engine channel, so every
      // channel has to agree with the value read back.
      for (int e = 0; e < kEngineChannels; ++e) EXPECT_EQ(Params(s, e).mode, c.readBack);
    } else if (c.id == 0) {
      EXPECT_EQ(s.enabled, c.readBack);
    } else {
      // Id 11 reaches the engine as a flag on two channels, and both must change together.
      EXPECT_EQ(Params(s, kE6).sidePairOn, c.readBack);
      EXPECT_EQ(Params(s, kE7).sidePairOn, c.readBack);
    }
  }
}

TEST(TechObject, UnknownIdsAndReservedOperationsAreRefused) {
  TechPtr tech = NewTech();
  const std::vector<int32_t> before = ReadAll(*tech);
  // Covers the gap in the known ids (4 and 5), the first ids past the end (12 and 13) and far
  // larger ones.
  for (uint32_t id : {4u, 5u, 12u, 13u, 100u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(tech->SetParameter(id, 0)) << "id " << id;
    EXPECT_FALSE(tech->SetParameter(id, -20)) << "id " << id;
    // A refused read must leave the caller's variable alone, so 777 has to survive the call.
    int32_t result = 777;
    EXPECT_FALSE(tech->GetParameter(id, &result)) << "id " << id;
    EXPECT_EQ(result, 777);
  }
  EXPECT_EQ(ReadAll(*tech), before);
  EXPECT_FALSE(tech->GetParameter(1, nullptr));
  // The values at the ends make a - 1 and a + 1 wrap around, which is well defined for unsigned
  // numbers, so the extremes are passed in other argument positions as well.
  for (uint32_t a : {0u, 1u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(tech->ReservedOperationA(a, a + 1, 7));
    EXPECT_FALSE(tech->ReservedOperationB(7, a, a - 1));
  }
}

TEST(TechObject, InitSnapsEveryRateToOneOfThree) {
  // The switching points are the midpoints between neighbouring rates: (32000 + 44100) / 2 = 38050
  // and (44100 + 48000) / 2 = 46050. A rate exactly on a midpoint goes to the higher one. Rates
  // outside the range, 0 included, go to the nearest end.
  const struct {
    uint32_t rate;
    int32_t samplesPerMs;
  } cases[] = {
      {0, 32},     {32000, 32}, {38049, 32}, {38050, 44}, {44100, 44},      {46049, 44},
      {46050, 48}, {48000, 48}, {96000, 48}, {192000, 48}, {0xFFFFFFFFu, 48},
  };
  TechPtr tech = NewTech();
  for (const auto& c : cases) {
    ASSERT_TRUE(tech->LockedInit(c.rate, 2, 2, false)) << c.rate;
    // Looked up again after every LockedInit, so the test doesn't rely on the bank staying at the
    // same address.
    const ChannelBank* bank = State(tech).channelBank;
    ASSERT_NE(bank, nullptr);
    for (int e = 0; e < kEngineChannels; ++e) {
      EXPECT_EQ(bank->channels[e].samplesPerMs, c.samplesPerMs) << c.rate << " Hz, e" << e;
    }
  }
}

TEST(TechObject, InitRebuildsTheFifosWithOneBlockOfSilence) {
  const struct {
    uint32_t in, out;
  } layouts[] = {{2, 2}, {6, 4}, {2, 8}, {8, 8}, {3, 5}};
  TechPtr tech = NewTech();
  // Sized for eight channels, the widest layout in the list, because each Process call runs with
  // the counts left by the previous round.
  std::vector<float> in(100 * 8, 0.25f), out(100 * 8);
  for (const auto& l : layouts) {
    ASSERT_TRUE(tech->Process(in.data(), 100, out.data()));  // leave something in flight
    ASSERT_TRUE(tech->LockedInit(48000, l.in, l.out, false));
    EXPECT_EQ(tech->inputChannels, l.in);
    EXPECT_EQ(tech->outputChannels, l.out);
    const SampleFifo* input = Lib(tech).InputFifo();
    const SampleFifo* output = Lib(tech).OutputFifo();
    // Capacity grows with the channel count: 2 channels give 2 x 256 x 8 = 4096, and 3 channels
    // give 6144.
    EXPECT_EQ(input->capacity, l.in * 256u * 8);
    EXPECT_EQ(output->capacity, l.out * 256u * 8);
    EXPECT_EQ(ReadableFloats(input), 0u);
    const FifoRegions r = ReadableRegions(*output);
    ASSERT_EQ(r.total, l.out * 256u * sizeof(float));
    // Filled with 1.0 so that any part the copies below fail to cover differs from the expected
    // silence.
    std::vector<float> held(r.total / sizeof(float), 1.0f);
    // The readable data may wrap round the end of the ring and come in two pieces. Their lengths
    // are in bytes, hence the byte pointer used to place the second piece right behind the first.
    std::memcpy(held.data(), r.first, r.firstLength);
    if (r.secondLength > 0) {
      std::memcpy(reinterpret_cast<uint8_t*>(held.data()) + r.firstLength, r.second, r.secondLength);
    }
    EXPECT_EQ(held, std::vector<float>(held.size(), 0.0f));
  }
}

// Counts below 2 or above the engine's eight channels: refused, nothing
// changed but the recorded counts, which a failed LockedInit leaves at 0.
TEST(TechObject, FailedLockedInitLeavesCountsZeroAndFifosUntouched) {
  const struct {
    uint32_t in, out;
  } refused[] = {{1, 2}, {2, 1}, {0, 0}, {9, 2}, {2, 9}, {0xFFFFFFFFu, 2}};
  for (const auto& r : refused) {
    TechPtr tech = NewTech();
    std::vector<float> in(300 * 2, 0.5f), out(300 * 2);
    // Streams 300 frames first, more than one block of 256, so that the FIFO positions compared
    // below come from a stream in use and not from a fresh object.
    ASSERT_TRUE(tech->Process(in.data(), 300, out.data()));
    const SampleFifo* input = Lib(tech).InputFifo();
    const SampleFifo* output = Lib(tech).OutputFifo();
    const uint8_t* inRead = input->readPos;
    const uint8_t* inWrite = input->writePos;
    const uint8_t* outRead = output->readPos;
    const uint8_t* outWrite = output->writePos;
    const int32_t rateBefore = State(tech).channelBank->channels[0].samplesPerMs;

    // The rate differs from the current one on purpose: had any of the call been applied,
    // samplesPerMs would have gone from 44 to 32.
    EXPECT_FALSE(tech->LockedInit(32000, r.in, r.out, true)) << r.in << " in, " << r.out << " out";
    EXPECT_EQ(tech->inputChannels, 0u);
    EXPECT_EQ(tech->outputChannels, 0u);
    // Both the FIFO objects and their positions must be the same, since a rebuild could otherwise
    // go unnoticed by happening to end in an equal state.
    EXPECT_EQ(Lib(tech).InputFifo(), input);
    EXPECT_EQ(Lib(tech).OutputFifo(), output);
    EXPECT_EQ(input->readPos, inRead);
    EXPECT_EQ(input->writePos, inWrite);
    EXPECT_EQ(output->readPos, outRead);
    EXPECT_EQ(output->writePos, outWrite);
    EXPECT_EQ(State(tech).channelBank->channels[0].samplesPerMs, rateBefore);

    // With no recorded counts Process neither reads nor writes.
    std::vector<float> sentinel(300 * 2, 3.0f);
    out = sentinel;
    EXPECT_FALSE(tech->Process(in.data(), 300, out.data()));
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(input->writePos, inWrite);

    // A good LockedInit brings the stream back.
    ASSERT_TRUE(tech->LockedInit(44100, 2, 2, false));
    EXPECT_TRUE(tech->Process(in.data(), 300, out.data()));
  }
}

TEST(TechObject, RestoreDefaultsFlagDecidesWhetherParametersSurviveInit) {
  TechPtr tech = NewTech();
  // Matched by index with kKnownIds, so id 6 gets 2 and id 11 gets 1. Each one reads back
  // differently from its default, which lets the last check detect any parameter that was not
  // restored.
  const int32_t values[] = {0, 6, -3, -6, 2, -10, -12, -20, -30, 1};
  for (size_t i = 0; i < std::size(kKnownIds); ++i) tech->SetParameter(kKnownIds[i], values[i]);
  const std::vector<int32_t> set = ReadAll(*tech);
  // Two entries differ from what was set because of decibel truncation: 6 reads 5 for id 1 and -20
  // reads -19 for id 9.
  EXPECT_EQ(set, (std::vector<int32_t>{0, 5, -3, -6, 2, -10, -12, -19, -30, 1}));

  ASSERT_TRUE(tech->LockedInit(48000, 2, 2, false));
  EXPECT_EQ(ReadAll(*tech), set);
  ASSERT_TRUE(tech->LockedInit(32000, 4, 4, true));
  EXPECT_EQ(ReadAll(*tech), (std::vector<int32_t>{1, 0, 0, 0, 1, -3, 0, -3, -3, 0}));
}

// A host that serialises its calls with the object's lock may initialise
// while holding it: the lock, like a critical section, lets its holder in.
TEST(TechObject, LockedInitWorksWhileTheCallerHoldsTheLock) {
  TechPtr tech = NewTech();
  tech->lock.Enter();
  EXPECT_TRUE(tech->LockedInit(48000, 2, 2, false));
  tech->lock.Leave();
  // A failed LockedInit would leave 0 here, so 2 confirms that it ran to the end under the held
  // lock.
  EXPECT_EQ(tech->inputChannels, 2u);
}

TEST(TechObject, ProcessGuards) {
  TechPtr tech = NewTech();
  std::vector<float> in(64 * 2, 0.5f);
  const std::vector<float> sentinel(64 * 2, 3.0f);
  std::vector<float> out = sentinel;

  // No frames: true, nothing written, nothing taken.
  EXPECT_TRUE(tech->Process(in.data(), 0, out.data()));
  // With no frames the buffers don't matter: even null pointers give true, so the frame count
  // takes precedence over the pointer checks.
  EXPECT_TRUE(tech->Process(nullptr, 0, nullptr));
  EXPECT_EQ(out, sentinel);

  // A missing buffer with frames to move: false, nothing read or written.
  EXPECT_FALSE(tech->Process(nullptr, 64, out.data()));
  EXPECT_EQ(out, sentinel);
  EXPECT_FALSE(tech->Process(in.data(), 64, nullptr));
  // Checked after all four calls, so it covers the empty ones and the refused ones: the FIFOs
  // still hold what a new object starts with.
  EXPECT_EQ(ReadableFloats(Lib(tech).InputFifo()), 0u);
  EXPECT_EQ(ReadableFloats(Lib(tech).OutputFifo()), 2u * 256);
}


// Recorded counts above eight cannot come from an Init (it refuses them), but
// the counts are open fields a host's own locked initialisation writes:
// Process then refuses like after a failed Init, without touching the output
// or either FIFO, rather than moving positions the engine does not have.
TEST(TechObject, ProcessRefusesRecordedCountsAboveEight) {
  const struct {
    uint32_t in, out;
  } counts[] = {{9, 2}, {2, 9}, {9, 9}, {64, 8}};
  for (const auto& c : counts) {
    TechPtr tech = NewTech();
    // Only the recorded counts are overwritten; no Init runs, so the FIFOs are still the stereo
    // ones from construction. That is why 2 x 256 floats are expected in the output FIFO at the
    // end, whatever c.out says.
    tech->inputChannels = c.in;
    tech->outputChannels = c.out;
    std::vector<float> in(512 * c.in, 0.5f);
    const std::vector<float> sentinel(512 * c.out, 3.0f);
    std::vector<float> out = sentinel;
    EXPECT_FALSE(tech->Process(in.data(), 512, out.data())) << c.in << " in, " << c.out << " out";
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(ReadableFloats(Lib(tech).InputFifo()), 0u);
    EXPECT_EQ(ReadableFloats(Lib(tech).OutputFifo()), 2u * 256);
  }
}

}  // namespace
