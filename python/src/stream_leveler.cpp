/*
 * Owns one tech object from constructor to destructor and streams interleaved audio through it in
 * slices of at most 16384 frames. Layouts the tech takes directly pass straight between the
 * caller's buffers and the tech; the others are converted through two staging buffers. A refusal
 * by the tech becomes a RunError.
 */
#include "python/src/stream_leveler.h"

#include <algorithm>
#include <string>

#include "DLL_TAMBORIX/tech_wrapper.h"
#include "python/src/array_channels.h"
#include "python/src/keywords.h"
#include "tools/errors.h"

namespace tamborix::python {

namespace {

// Frames per call of the tech (and per staging buffer of a mono stream).
constexpr int64_t kCallFrames = 16384;

}  // namespace

StreamLeveler::StreamLeveler(uint32_t rate, int channels, const LevelSettings& settings)
    : rate_(rate), channels_(ArrayChannels(channels)) {
  tech_ = ZALCreateTechInstance();
  if (tech_ == nullptr) throw RunError("cannot create the leveler");
  try {
    // Initialising with defaults has to precede the settings, or it would undo them.
    Init(true);
    Set(kParamLeveling, settings.leveling ? 1 : 0);
    Set(kParamSidePair, settings.sidePair ? 1 : 0);
    for (const ValueParameter& p : ValueParameters()) Set(p.id, settings.*p.field);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the tech is released here before
    // the error goes on.
    ZALDestroyTechInstance(tech_);
    throw;
  }
  if (!channels_.Direct()) {
    hostIn_.resize(static_cast<size_t>(kCallFrames) * channels_.Host());
    hostOut_.resize(hostIn_.size());
  }
}

StreamLeveler::~StreamLeveler() { ZALDestroyTechInstance(tech_); }

void StreamLeveler::Init(bool restoreDefaults) {
  const uint32_t host = static_cast<uint32_t>(channels_.Host());
  if (!tech_->LockedInit(rate_, host, host, restoreDefaults)) {
    // The message gives the caller's channel count, not the host count passed to the tech.
    throw RunError("the leveler refused " + std::to_string(channels_.File()) + " channels at " +
                   std::to_string(rate_) + " Hz");
  }
}

void StreamLeveler::Set(uint32_t id, int32_t value) {
  if (!tech_->SetParameter(id, value)) {
    throw RunError("the leveler did not take " + KeywordFor(id).name + "=" + std::to_string(value));
  }
}

int32_t StreamLeveler::Get(uint32_t id) const {
  int32_t value = 0;
  if (!tech_->GetParameter(id, &value)) {
    throw RunError("the leveler did not report " + KeywordFor(id).name);
  }
  return value;
}

// Reads the leveling switch from the tech on each call, so the answer follows a later Set.
uint32_t StreamLeveler::Latency() const { return TechStreamDelay(Get(kParamLeveling) != 0); }

void StreamLeveler::Process(const float* input, int64_t frames, float* output) {
  const int64_t file = channels_.File();
  // 40000 frames become calls of 16384, 16384 and 7232; zero frames make no call. When a slice
  // fails, output from earlier slices has already been written.
  for (int64_t at = 0; at < frames; at += kCallFrames) {
    const int64_t n = std::min(kCallFrames, frames - at);
    const float* in = input + at * file;
    float* out = output + at * file;
    bool ok;
    if (channels_.Direct()) {
      ok = tech_->Process(in, static_cast<uint32_t>(n), out);
    } else {
      channels_.ToHost(in, n, hostIn_.data());
      ok = tech_->Process(hostIn_.data(), static_cast<uint32_t>(n), hostOut_.data());
      channels_.FromHost(hostOut_.data(), n, out);
    }
    if (!ok) throw RunError("the leveler failed to process");
  }
}

void StreamLeveler::Reset() { Init(false); }

}  // namespace tamborix::python
