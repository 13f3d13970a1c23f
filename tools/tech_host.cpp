/*
 * Owns one leveler instance and passes buffers through it. The constructor creates it, initialises
 * it, then sets each parameter and reads it back, so a constructed TechHost has had its settings
 * confirmed. Process only forwards buffers and turns a failure into an exception.
 */
#include "tools/tech_host.h"

#include <cstdlib>
#include <string>

#include "DLL_TAMBORIX/tech_host_facts.h"
#include "DLL_TAMBORIX/tech_wrapper.h"
#include "tools/errors.h"

namespace tamborix {

uint32_t StreamDelay(const LevelSettings& settings) { return TechStreamDelay(settings.leveling); }

uint32_t TableRate(uint32_t rate) { return TechTableRate(rate); }

namespace {

// The tech stores a decibel value as a rounded linear factor and reads it
// back truncated toward zero, so a value it took reads back as itself or
// one dB closer to zero.
bool ReadsBackAsTaken(int32_t set, int32_t readBack) {
  // A value of -20 may read back as -20 or -19, and 6 as 6 or 5; a step away from zero is a
  // refusal.
  if (set < 0) return readBack == set || readBack == set + 1;
  if (set > 0) return readBack == set || readBack == set - 1;
  return readBack == 0;
}

}  // namespace

TechHost::TechHost(uint32_t rate, uint32_t hostChannels, const LevelSettings& settings) {
  tech_ = ZALCreateTechInstance();
  if (tech_ == nullptr) throw RunError("cannot create the leveler");
  if (!tech_->LockedInit(rate, hostChannels, hostChannels, true)) {
    // The destructor does not run for an object whose constructor throws, so the instance is
    // destroyed here and again before the throw below.
    ZALDestroyTechInstance(tech_);
    tech_ = nullptr;
    throw RunError("the leveler refused " + std::to_string(hostChannels) + " channels at " +
                   std::to_string(rate) + " Hz");
  }
  struct Flag {
    const char* what;
    uint32_t id;
    bool on;
  };
  const Flag flags[] = {{"--off", kParamLeveling, settings.leveling},
                        {"--side-pair", kParamSidePair, settings.sidePair}};
  std::string refused;
  for (const Flag& f : flags) {
    // Starts at -1, which matches neither 0 nor 1.
    int32_t back = -1;
    if (!tech_->SetParameter(f.id, f.on ? 1 : 0) || !tech_->GetParameter(f.id, &back) ||
        back != (f.on ? 1 : 0)) {
      refused = f.what;
    }
  }
  for (const ValueParameter& p : ValueParameters()) {
    // The table pairs each id with a pointer to a member of the settings, so this loop serves
    // whatever parameters the table lists.
    const int32_t value = settings.*p.field;
    int32_t back = 0;
    // The mode must read back exactly; the other values get the one-step tolerance.
    const bool ok = tech_->SetParameter(p.id, value) && tech_->GetParameter(p.id, &back) &&
                    (p.id == kParamMode ? back == value : ReadsBackAsTaken(value, back));
    // A later refusal replaces an earlier one, so the error names the last.
    if (!ok) refused = std::string(p.option) + " " + std::to_string(value);
  }
  if (!refused.empty()) {
    ZALDestroyTechInstance(tech_);
    tech_ = nullptr;
    throw RunError("the leveler did not take " + refused);
  }
}

TechHost::~TechHost() { ZALDestroyTechInstance(tech_); }

void TechHost::Process(const float* input, uint32_t frames, float* output) {
  if (!tech_->Process(input, frames, output)) throw RunError("the leveler failed to process");
}

}  // namespace tamborix
