// Process with the output in the input's memory, as many hosts call it: an
// output that starts at the input's first float (or before it) with no more
// channels gets exactly what separate buffers get; an output that overlaps
// the input any other way is refused before anything is read or written.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tech_support.h"

namespace {

using tech_test::Lib;
using tech_test::NewTech;
using tech_test::Noise;
using tech_test::ReadableFloats;
using tech_test::RunStream;
using tech_test::TechPtr;

// Call sizes that cut blocks and FIFO ends in many places, with calls
// shorter and longer than a block and than the FIFOs.
uint32_t NextSize(size_t& call) {
  static const uint32_t kSizes[] = {1, 100, 256, 257, 31, 4096, 480, 2, 1023, 5000, 7};
  return kSizes[call++ % (sizeof(kSizes) / sizeof(kSizes[0]))];
}

TechPtr Stream(uint32_t inChannels, uint32_t outChannels) {
  TechPtr tech = NewTech();
  EXPECT_TRUE(tech->LockedInit(48000, inChannels, outChannels, true));
  EXPECT_TRUE(tech->SetParameter(kParamSidePair, 1));
  EXPECT_TRUE(tech->SetParameter(kParamMode, 2));
  return tech;
}

// The stream through Process with each call's output in the call's input
// memory: the output starts `before` floats ahead of the input's first one.
std::vector<float> RunShared(ZALTechWrapper& tech, const std::vector<float>& input,
                             uint32_t inChannels, uint32_t outChannels, size_t before) {
  const size_t frames = input.size() / inChannels;
  std::vector<float> output(frames * outChannels, -7.0f);
  size_t call = 0;
  for (size_t done = 0; done < frames;) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(NextSize(call), frames - done));
    std::vector<float> memory(before + static_cast<size_t>(n) * inChannels, -9.0f);
    float* in = memory.data() + before;
    std::memcpy(in, input.data() + done * inChannels, sizeof(float) * n * inChannels);
    EXPECT_TRUE(tech.Process(in, n, memory.data())) << "call at frame " << done;
    std::memcpy(output.data() + done * outChannels, memory.data(),
                sizeof(float) * n * outChannels);
    done += n;
  }
  return output;
}

struct Layout {
  uint32_t in;
  uint32_t out;
  size_t before;  // floats the output starts ahead of the input
};

TEST(InPlace, GivesTheOutputOfSeparateBuffersBitForBit) {
  const Layout layouts[] = {
      {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}, {6, 6, 0}, {7, 7, 0}, {8, 8, 0},  // in place
      {6, 2, 0}, {8, 6, 0}, {3, 2, 0}, {8, 2, 0},  // fewer output channels
      {2, 2, 1}, {6, 6, 5}, {8, 2, 3}, {6, 6, 6 * 300},  // the output starts before the input
  };
  for (const Layout& k : layouts) {
    const std::vector<float> input = Noise(48000, k.in, 15 + k.in * 3 + k.out);
    TechPtr separate = Stream(k.in, k.out);
    TechPtr shared = Stream(k.in, k.out);
    size_t call = 0;
    const std::vector<float> expected =
        RunStream(*separate, input, k.in, k.out, [&call] { return NextSize(call); });
    const std::vector<float> got = RunShared(*shared, input, k.in, k.out, k.before);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0)
        << k.in << " in, " << k.out << " out, output " << k.before << " floats before";
    // Not silence: the leveled stream itself came through.
    float peak = 0.0f;
    for (float x : got) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f) << k.in << " in, " << k.out << " out";
  }
}

// Overlaps that cannot be served: the output starting after the input's
// first float, or at it with more channels than the input. Nothing of the
// call's memory or of the stream changes: a twin object that never saw the
// call goes on giving the same output.
TEST(InPlace, OtherOverlapsAreRefusedUntouched) {
  struct Overlap {
    uint32_t in;
    uint32_t out;
    long offset;  // output start minus input start, in floats
  };
  constexpr uint32_t kFrames = 600;
  const Overlap overlaps[] = {
      {2, 2, 1},                   // one float after the input's start
      {6, 6, 6 * 100},             // a hundred frames on
      {2, 2, 2 * kFrames - 1},     // the output's first float on the input's last
      {2, 6, 0},                   // in place with more output channels
      {2, 8, -1},                  // before the input, more output channels
      {6, 8, -6 * 599},            // the output's end on the input's first frame
  };
  for (const Overlap& k : overlaps) {
    TechPtr tech = Stream(k.in, k.out);
    TechPtr twin = Stream(k.in, k.out);
    const std::vector<float> lead = Noise(1000, k.in, 3);
    size_t call = 0;
    RunStream(*tech, lead, k.in, k.out, [&call] { return NextSize(call); });
    call = 0;
    RunStream(*twin, lead, k.in, k.out, [&call] { return NextSize(call); });

    const size_t inFloats = static_cast<size_t>(kFrames) * k.in;
    const size_t outFloats = static_cast<size_t>(kFrames) * k.out;
    const size_t margin = outFloats + inFloats;
    std::vector<float> memory = Noise(static_cast<uint32_t>(2 * margin + inFloats), 1, 4);
    const std::vector<float> before = memory;
    float* in = memory.data() + margin;
    float* out = in + k.offset;
    const uint32_t heldIn = ReadableFloats(Lib(tech).InputFifo());
    const uint32_t heldOut = ReadableFloats(Lib(tech).OutputFifo());
    EXPECT_FALSE(tech->Process(in, kFrames, out))
        << k.in << " in, " << k.out << " out, offset " << k.offset;
    EXPECT_EQ(memory, before) << k.in << " in, " << k.out << " out, offset " << k.offset;
    EXPECT_EQ(ReadableFloats(Lib(tech).InputFifo()), heldIn);
    EXPECT_EQ(ReadableFloats(Lib(tech).OutputFifo()), heldOut);

    const std::vector<float> rest = Noise(3000, k.in, 5);
    size_t callA = 0;
    size_t callB = 0;
    const std::vector<float> a =
        RunStream(*tech, rest, k.in, k.out, [&callA] { return NextSize(callA); });
    const std::vector<float> b =
        RunStream(*twin, rest, k.in, k.out, [&callB] { return NextSize(callB); });
    EXPECT_EQ(a, b) << k.in << " in, " << k.out << " out, offset " << k.offset;
  }
}

// Buffers that touch without sharing a float are separate buffers.
TEST(InPlace, AdjacentBuffersAreSeparate) {
  constexpr uint32_t kFrames = 700;
  for (const bool outputFirst : {false, true}) {
    TechPtr tech = Stream(6, 2);
    TechPtr twin = Stream(6, 2);
    const std::vector<float> input = Noise(kFrames, 6, 8);
    std::vector<float> memory(kFrames * 8);
    float* in = outputFirst ? memory.data() + kFrames * 2 : memory.data();
    float* out = outputFirst ? memory.data() : memory.data() + kFrames * 6;
    std::memcpy(in, input.data(), input.size() * sizeof(float));
    std::vector<float> expected(kFrames * 2);
    ASSERT_TRUE(twin->Process(input.data(), kFrames, expected.data()));
    ASSERT_TRUE(tech->Process(in, kFrames, out)) << outputFirst;
    EXPECT_EQ(std::vector<float>(out, out + kFrames * 2), expected) << outputFirst;
  }
}

}  // namespace
