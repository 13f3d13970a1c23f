// A host as a host is built: it knows only the interface header, loads the
// module by its path, finds the two exports by name and drives a stream
// through the virtual interface. Nothing of the module is linked in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "DLL_TAMBORIX/tech_wrapper.h"

#ifndef TAMBORIX_MODULE_PATH
#error "TAMBORIX_MODULE_PATH names the module to load"
#endif

namespace {

using CreateFunction = ZALTechWrapper* (*)();
using DestroyFunction = void (*)(ZALTechWrapper*);

class Module {
 public:
  Module() : handle_(dlopen(TAMBORIX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
    create = reinterpret_cast<CreateFunction>(dlsym(handle_, "ZALCreateTechInstance"));
    destroy = reinterpret_cast<DestroyFunction>(dlsym(handle_, "ZALDestroyTechInstance"));
  }
  ~Module() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool loaded() const { return handle_ != nullptr; }
  void* symbol(const char* name) const { return dlsym(handle_, name); }

  CreateFunction create = nullptr;
  DestroyFunction destroy = nullptr;

 private:
  void* handle_;
};

double Rms(const std::vector<float>& v, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t k = from; k < to; ++k) sum += static_cast<double>(v[k]) * v[k];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Stereo, interleaved, in calls of `frames`; every call must succeed.
std::vector<float> Stream(ZALTechWrapper* tech, const std::vector<float>& input, uint32_t frames) {
  std::vector<float> output(input.size(), -1.0f);
  for (size_t at = 0; at < input.size(); at += 2 * frames) {
    EXPECT_TRUE(tech->Process(input.data() + at, frames, output.data() + at));
  }
  return output;
}

TEST(HostModule, LoadsByPathAndFindsTheTwoExports) {
  Module module;
  ASSERT_TRUE(module.loaded()) << dlerror();
  ASSERT_NE(module.create, nullptr);
  ASSERT_NE(module.destroy, nullptr);
  // Operations of the tech are reached through the virtual table only.
  EXPECT_EQ(module.symbol("TamborixTechId"), nullptr);

  ZALTechWrapper* tech = module.create();
  ASSERT_NE(tech, nullptr);
  const uint8_t guid[16] = {0x98, 0xC9, 0x02, 0x3B, 0x68, 0x28, 0x21, 0x4A,
                            0x91, 0x39, 0x73, 0xD5, 0x70, 0xDA, 0xF4, 0xB1};
  EXPECT_EQ(std::memcmp(tech->GetTechId(), guid, 16), 0);
  EXPECT_EQ(tech->inputChannels, 2u);
  EXPECT_EQ(tech->outputChannels, 2u);
  int32_t mode = -1;
  EXPECT_TRUE(tech->GetParameter(6, &mode));
  EXPECT_EQ(mode, 1);
  EXPECT_FALSE(tech->ReservedOperationA(1, 2, 3));
  EXPECT_FALSE(tech->ReservedOperationB(1, 2, 3));
  module.destroy(tech);
  module.destroy(nullptr);
}

// A quiet stream, -40 dB full scale, through the interface alone. With
// leveling off the output is the input, one block and 14 samples late. With
// leveling on (fastest mode, trims at 0 dB) the leveler raises it: after a
// few seconds the output is clearly louder than the input.
TEST(HostModule, LevelsAStreamThroughTheInterface) {
  Module module;
  ASSERT_TRUE(module.loaded()) << dlerror();
  const uint32_t rate = 48000;
  const size_t frames = 12 * rate;
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> input(2 * frames);
  for (float& x : input) x = noise(random);

  ZALTechWrapper* bypass = module.create();
  ASSERT_TRUE(bypass->LockedInit(rate, 2, 2, true));
  EXPECT_TRUE(bypass->SetParameter(0, 0));
  const std::vector<float> passed = Stream(bypass, input, 480);
  module.destroy(bypass);
  const size_t delay = 2 * (256 + 14);
  for (size_t k = 0; k < delay; ++k) ASSERT_EQ(passed[k], 0.0f);
  for (size_t k = delay; k < passed.size(); ++k) ASSERT_EQ(passed[k], input[k - delay]) << k;

  ZALTechWrapper* leveler = module.create();
  ASSERT_TRUE(leveler->LockedInit(rate, 2, 2, true));
  EXPECT_TRUE(leveler->SetParameter(6, 2));
  EXPECT_TRUE(leveler->SetParameter(7, 0));
  const std::vector<float> leveled = Stream(leveler, input, 480);
  module.destroy(leveler);
  for (float x : leveled) ASSERT_TRUE(std::isfinite(x));
  const size_t lastSecond = leveled.size() - 2 * rate;
  // At least 3 dB louder.
  EXPECT_GT(Rms(leveled, lastSecond, leveled.size()),
            std::sqrt(2.0) * Rms(input, lastSecond, input.size()));
}

}  // namespace
