// Every allocation of the tech failing in turn: nothing throws, the factory
// never hands out a half-built object, and each missing part leaves the
// object in a state it can report and survive. Built against the tech with
// its allocation hook compiled in.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DLL_TAMBORIX/allocation.h"
#include "DLL_TAMBORIX/tamborix_tech.h"
#include "tech_support.h"

namespace {

using tech_test::Lib;
using tech_test::ReadableFloats;
using tech_test::TechPtr;

// Counts the allocations and fails the one numbered failAt (from 0).
int allocations = 0;
int failAt = -1;
bool CountingHook(std::size_t) { return allocations++ != failAt; }

struct HookScope {
  explicit HookScope(int fail) {
    allocations = 0;
    failAt = fail;
    tamborixAllocationHook = CountingHook;
  }
  ~HookScope() { tamborixAllocationHook = nullptr; }
};

TechPtr CreateFailing(int fail) {
  HookScope hook(fail);
  return TechPtr(ZALCreateTechInstance());
}

// The allocations of one object, in the order they are made: the object,
// the engine handle and its four blocks, then the input FIFO and its buffer
// and the output FIFO and its buffer.
enum Allocation {
  kObject,
  kHandle,
  kState,
  kBank,
  kWorkspace,
  kMemory,
  kInputFifo,
  kInputBuffer,
  kOutputFifo,
  kOutputBuffer,
  kAllocations,
};

TEST(TechAllocation, AnObjectIsTenAllocations) {
  TechPtr tech = CreateFailing(-1);
  ASSERT_NE(tech, nullptr);
  EXPECT_EQ(allocations, kAllocations);
}

TEST(TechAllocation, WithoutTheObjectTheFactoryReturnsNull) {
  EXPECT_EQ(CreateFailing(kObject), nullptr);
  EXPECT_EQ(allocations, 1);
}

// Any engine block missing: an object without an engine. It refuses
// everything but destruction and leaves every buffer it is given alone.
TEST(TechAllocation, WithoutAnEngineBlockTheObjectHasNoEngine) {
  for (int fail : {kHandle, kState, kBank, kWorkspace, kMemory}) {
    TechPtr tech = CreateFailing(fail);
    ASSERT_NE(tech, nullptr) << "allocation " << fail;
    EXPECT_EQ(Lib(tech).Engine(), nullptr);
    EXPECT_EQ(Lib(tech).InputFifo(), nullptr);
    EXPECT_EQ(Lib(tech).OutputFifo(), nullptr);
    EXPECT_EQ(tech->inputChannels, 0u);
    EXPECT_EQ(tech->outputChannels, 0u);

    EXPECT_FALSE(tech->LockedInit(44100, 2, 2, true));
    EXPECT_FALSE(tech->SetParameter(kParamInputGain, 0));
    int32_t value = 99;
    EXPECT_FALSE(tech->GetParameter(kParamInputGain, &value));
    EXPECT_EQ(value, 99);
    std::vector<float> in(200, 0.5f), out(200, 3.0f);
    EXPECT_FALSE(tech->Process(in.data(), 100, out.data()));
    EXPECT_EQ(out, std::vector<float>(200, 3.0f));
    EXPECT_EQ(tech->GetTechId(), &TamborixTechId);
  }
}

// A FIFO itself missing: Init fails, so the counts stay 0 and Process
// refuses; a later Init with memory to spare brings the stream back.
TEST(TechAllocation, WithoutAFifoInitFailsUntilTheNextInit) {
  for (int fail : {kInputFifo, kOutputFifo}) {
    TechPtr tech = CreateFailing(fail);
    ASSERT_NE(tech, nullptr);
    ASSERT_NE(Lib(tech).Engine(), nullptr);
    EXPECT_EQ(fail == kInputFifo ? Lib(tech).InputFifo() : Lib(tech).OutputFifo(), nullptr);
    EXPECT_EQ(tech->inputChannels, 0u);
    EXPECT_EQ(tech->outputChannels, 0u);
    std::vector<float> in(200, 0.5f), out(200, 3.0f);
    EXPECT_FALSE(tech->Process(in.data(), 100, out.data()));
    EXPECT_EQ(out, std::vector<float>(200, 3.0f));

    // Parameters still work with the engine there.
    EXPECT_TRUE(tech->SetParameter(kParamOutputGain, 6));

    // Init through the object itself, with the counts of a stream that ran
    // before: the FIFO still cannot be had. Process then acts as with a FIFO
    // that moves nothing: its output silent and false, a call of 0 frames
    // true.
    tech->inputChannels = 2;
    tech->outputChannels = 2;
    {
      HookScope hook(0);
      EXPECT_FALSE(tech->Init(44100, 2, 2, false));
    }
    EXPECT_FALSE(tech->Process(in.data(), 100, out.data()));
    EXPECT_EQ(out, std::vector<float>(200, 0.0f));
    EXPECT_TRUE(tech->Process(in.data(), 0, out.data()));

    ASSERT_TRUE(tech->LockedInit(44100, 2, 2, false));
    EXPECT_TRUE(tech->Process(in.data(), 100, out.data()));
    int32_t gain = 0;
    EXPECT_TRUE(tech->GetParameter(kParamOutputGain, &gain));
    EXPECT_EQ(gain, 5);
  }
}

// A FIFO without its buffer moves nothing. Without the input buffer the
// host still gets the block of silence, then nothing more; without the
// output buffer the input FIFO takes its 512 frames, then nothing more. The
// output stays silent throughout.
TEST(TechAllocation, AFifoWithoutABufferMovesNothing) {
  const struct {
    int fail;
    std::vector<bool> results;  // of six calls of 100 frames
  } cases[] = {
      {kInputBuffer, {true, true, false, false, false, false}},
      {kOutputBuffer, {true, true, true, true, true, false}},
  };
  for (const auto& c : cases) {
    TechPtr tech = CreateFailing(c.fail);
    ASSERT_NE(tech, nullptr);
    EXPECT_EQ(tech->inputChannels, 2u);
    const SampleFifo* broken = c.fail == kInputBuffer ? Lib(tech).InputFifo() : Lib(tech).OutputFifo();
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->capacity, 0u);

    std::vector<float> in(200, 0.5f);
    std::vector<bool> results;
    for (int call = 0; call < 6; ++call) {
      std::vector<float> out(200, 3.0f);
      results.push_back(tech->Process(in.data(), 100, out.data()));
      EXPECT_EQ(out, std::vector<float>(200, 0.0f)) << "call " << call;
    }
    EXPECT_EQ(results, c.results) << "allocation " << c.fail;
    EXPECT_EQ(ReadableFloats(broken), 0u);
  }
}

}  // namespace
