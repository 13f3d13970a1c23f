// What the tech promises a host, as checks that a long or hostile run can
// make after every call: the parameter read-backs, the frames in flight, the
// stream's fixed delay, silence where the stream has no signal, and an engine
// state that stays finite. Shared by the fuzzer (fuzz/) and the soak test;
// header only, with no test framework in it: every check returns a
// description of the first thing wrong, or an empty string.
#ifndef TAMBORIX_TESTS_RELIABILITY_STREAM_CHECKS_H
#define TAMBORIX_TESTS_RELIABILITY_STREAM_CHECKS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "engine/engine_state.h"

namespace reliability {

constexpr uint32_t kBlock = 256;            // frames per engine block
constexpr uint32_t kBypassLookAhead = 14;   // the bypassed signal's delay inside the engine
constexpr uint32_t kBypassDelay = kBlock + kBypassLookAhead;
constexpr uint32_t kLeveledLookAhead = 28;  // the leveled signal's (two stages of 14)
constexpr uint32_t kLeveledDelay = kBlock + kLeveledLookAhead;
constexpr uint32_t kLfePosition = 3;        // passes the leveler with the gains only
constexpr float kSampleBound = 1048576.0f;  // 2^20: the largest sample the engine is given

// What the engine is given for one host sample: NaN and infinities as 0.0,
// finite samples beyond +-2^20 as +-2^20.
inline float Bounded(float x) {
  if (!std::isfinite(x)) return 0.0f;
  if (x > kSampleBound) return kSampleBound;
  if (x < -kSampleBound) return -kSampleBound;
  return x;
}

inline std::string Describe(const char* what, double a, double b) {
  return std::string(what) + " (" + std::to_string(a) + " against " + std::to_string(b) + ")";
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

inline bool KnownParameter(uint32_t id) { return id <= 11 && id != 4 && id != 5; }
constexpr uint32_t kKnownParameters[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11};

// The host parameters of one object as the host sees them: for each id what
// GetParameter reads back, and for the gains and trims the linear value the
// engine stores. Follows the documented rules: gains 10^(dB/20) rounded to a
// float, accepted within the id's range and otherwise left as they were;
// read-back 20 log10 of the stored value truncated toward zero, with 0.0
// reading as INT32_MIN; switches on for any non-zero value; mode 0 and 2 as
// given, anything else 1.
class ParameterModel {
 public:
  ParameterModel() { Defaults(); }

  void Defaults() {
    const float minus3 = 0.70794576f;
    for (uint32_t id = 0; id < 12; ++id) linear_[id] = 0.0f;
    enabled_ = 1;
    mode_ = 1;
    sidePair_ = 0;
    linear_[1] = linear_[2] = linear_[3] = linear_[8] = 1.0f;
    linear_[7] = linear_[9] = linear_[10] = minus3;
  }

  // The result SetParameter must give, and the new state.
  bool Set(uint32_t id, int32_t value) {
    if (!KnownParameter(id)) return false;
    switch (id) {
      case 0: enabled_ = value != 0 ? 1 : 0; break;
      case 6: mode_ = value == 0 ? 0 : value == 2 ? 2 : 1; break;
      case 11: sidePair_ = value != 0 ? 1 : 0; break;
      default: {
        const double g = std::pow(10.0, 0.05 * static_cast<double>(value));
        if (!(g <= static_cast<double>(std::numeric_limits<float>::max()))) break;
        const float f = static_cast<float>(g);
        float low = 0.0f, high = 1.0f;
        if (id == 1) high = 32.0f;
        if (id == 2) high = 4.0f;
        if (id >= 7) low = 0.001f;
        if (f >= low && f <= high) linear_[id] = f;
        break;
      }
    }
    return true;
  }

  int32_t ReadBack(uint32_t id) const {
    switch (id) {
      case 0: return enabled_;
      case 6: return mode_;
      case 11: return sidePair_;
      default: {
        const float x = linear_[id];
        if (x == 0.0f) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(20.0 * std::log10(static_cast<double>(x)));
      }
    }
  }

  float Linear(uint32_t id) const { return linear_[id]; }

 private:
  int32_t enabled_, mode_, sidePair_;
  float linear_[12];
};

// Every known id of `tech` reads back as the model says, and the engine holds
// the model's linear gains.
inline std::string CheckParameters(ZALTechWrapperTamborix_Lib& tech, const ParameterModel& model) {
  for (uint32_t id : kKnownParameters) {
    int32_t value = 0x5a5a5a5a;
    if (!tech.GetParameter(id, &value)) return "GetParameter refused id " + std::to_string(id);
    if (value != model.ReadBack(id)) {
      return "id " + std::to_string(id) + " reads back " + std::to_string(value) + ", expected " +
             std::to_string(model.ReadBack(id));
    }
  }
  const EngineState& s = *tech.Engine()->state;
  const float stored[] = {s.inputGain, s.outputGain, s.bypassGain, s.frontTrim,
                          s.centerTrim, s.backTrim, s.sideTrim};
  const uint32_t ids[] = {1, 2, 3, 7, 8, 9, 10};
  for (int k = 0; k < 7; ++k) {
    if (stored[k] != model.Linear(ids[k])) {
      return Describe(("engine gain of id " + std::to_string(ids[k])).c_str(), stored[k],
                      model.Linear(ids[k]));
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// The stream
// ---------------------------------------------------------------------------

inline uint32_t HeldFloats(const SampleFifo* fifo) {
  return fifo == nullptr ? 0 : ReadableRegions(*fifo).total / sizeof(float);
}

// Frames held by the two FIFOs together.
inline uint32_t FramesInFlight(const ZALTechWrapperTamborix_Lib& tech) {
  if (tech.inputChannels == 0 || tech.outputChannels == 0) return 0;
  return HeldFloats(tech.InputFifo()) / tech.inputChannels +
         HeldFloats(tech.OutputFifo()) / tech.outputChannels;
}

// One stream from a successful LockedInit on, when every call passes the
// same frame count for input and output. Before each Process call Take()
// records the input and the switches of the blocks that this call completes
// (at the end of a call every complete block of input has been processed, so
// the blocks are known); after it Check() holds the output to what is known
// of it:
//  * the first 256 frames are 0.0 (the block of silence Init puts in front);
//  * output positions from the input channel count up are 0.0;
//  * positions 6 and 7 are 0.0 in blocks run with the side pair off;
//  * in blocks run with leveling off, output frame t is exactly the bypass
//    gain times input frame t - 270 (256 of staging, 14 of look-ahead), from
//    the block's 15th frame on (the first 14 come from the previous block);
//  * in blocks run with leveling on, the LFE channel (position 3) of output
//    frame t is exactly the output gain times the input gain times input
//    frame t - 284 (256 of staging, 28 of look-ahead), from the block's 29th
//    frame on;
//  * every sample is finite and the FIFOs hold 256 frames.
class StreamModel {
 public:
  static constexpr uint32_t kHistoryFrames = 8192;  // input frames remembered
  static constexpr uint32_t kLongestCall = kHistoryFrames - 2 * kBlock;

  // (The history is read only where it was written.)
  StreamModel() : history_(new float[static_cast<size_t>(kHistoryFrames) * kMaxStreamChannels]) {}

  void Start(uint32_t inputs, uint32_t outputs) {
    inputs_ = inputs;
    outputs_ = outputs;
    frames_ = 0;
    running_ = true;
  }
  void Stop() { running_ = false; }
  bool Running() const { return running_; }
  uint64_t Frames() const { return frames_; }

  void Take(const ZALTechWrapperTamborix_Lib& tech, const float* input, uint32_t frames) {
    callStart_ = frames_;
    callFrames_ = frames;
    if (!running_ || frames > kLongestCall) return;
    for (uint32_t i = 0; i < frames; ++i) {
      float* row = &history_[((frames_ + i) % kHistoryFrames) * kMaxStreamChannels];
      for (uint32_t c = 0; c < inputs_; ++c) row[c] = Bounded(input[i * inputs_ + c]);
    }
    const EngineState& s = *tech.Engine()->state;
    const Switches now = {s.enabled != 0, Params(s, kE6).sidePairOn != 0, s.bypassGain,
                          s.inputGain, s.outputGain};
    for (uint64_t k = frames_ / kBlock; k < (frames_ + frames) / kBlock; ++k) {
      blocks_[k % kBlockRing] = now;
    }
  }

  // Checks the output of the call recorded by the last Take().
  std::string Check(const ZALTechWrapperTamborix_Lib& tech, const float* output) {
    if (!running_) return {};
    if (callFrames_ > kLongestCall) return "call longer than the model remembers";
    frames_ = callStart_ + callFrames_;
    if (FramesInFlight(tech) != kBlock) {
      return "frames in flight: " + std::to_string(FramesInFlight(tech));
    }
    for (uint32_t i = 0; i < callFrames_; ++i) {
      const uint64_t t = callStart_ + i;
      const float* y = output + static_cast<size_t>(i) * outputs_;
      for (uint32_t c = 0; c < outputs_; ++c) {
        if (!std::isfinite(y[c])) return At("non-finite output", t, c, y[c]);
      }
      if (t < kBlock) {
        for (uint32_t c = 0; c < outputs_; ++c) {
          if (y[c] != 0.0f) return At("sound in the leading block of silence", t, c, y[c]);
        }
        continue;
      }
      const Switches& block = blocks_[((t - kBlock) / kBlock) % kBlockRing];
      const uint32_t inBlock = static_cast<uint32_t>((t - kBlock) % kBlock);
      for (uint32_t c = 0; c < outputs_; ++c) {
        const bool silent = c >= inputs_ || ((c == 6 || c == 7) && !block.sidePair);
        if (silent) {
          if (y[c] != 0.0f) return At("sound where the stream has none", t, c, y[c]);
          continue;
        }
        float expected;
        if (!block.enabled && inBlock >= kBypassLookAhead) {
          expected = block.bypassGain * Input(t - kBypassDelay, c);
        } else if (block.enabled && c == kLfePosition && inBlock >= kLeveledLookAhead) {
          expected = block.outputGain * (block.inputGain * Input(t - kLeveledDelay, c));
        } else {
          continue;
        }
        // (a build that flushes subnormal results to zero may give 0.0)
        const bool tiny = std::fabs(expected) < std::numeric_limits<float>::min() &&
                          std::fabs(y[c]) < std::numeric_limits<float>::min();
        if (y[c] != expected && !tiny) {
          return At(block.enabled ? "LFE output is not the input 284 frames earlier times the gains"
                                  : "bypassed output is not the input 270 frames earlier times the "
                                    "bypass gain",
                    t, c, y[c]) + ", expected " + std::to_string(expected);
        }
      }
    }
    return {};
  }

 private:
  struct Switches {
    bool enabled = true;
    bool sidePair = false;
    float bypassGain = 1.0f;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
  };

  float Input(uint64_t frame, uint32_t position) const {
    return history_[(frame % kHistoryFrames) * kMaxStreamChannels + position];
  }
  static constexpr uint32_t kBlockRing = 128;

  static std::string At(const char* what, uint64_t frame, uint32_t position, float value) {
    return std::string(what) + " at frame " + std::to_string(frame) + " position " +
           std::to_string(position) + ": " + std::to_string(value);
  }

  bool running_ = false;
  uint32_t inputs_ = 0;
  uint32_t outputs_ = 0;
  uint64_t frames_ = 0;      // frames since the stream started
  uint64_t callStart_ = 0;
  uint32_t callFrames_ = 0;
  std::unique_ptr<float[]> history_;
  Switches blocks_[kBlockRing];
};

// ---------------------------------------------------------------------------
// The engine's running state
// ---------------------------------------------------------------------------

// Every value the engine carries from block to block is finite, its gains
// stay within +-1024 (targets are clamped to at most 256, and the gains only
// move towards them or down from a ceiling), and its ring positions stay in
// their rings. Read-only.
inline std::string CheckEngineState(const EngineHandle& engine) {
  const ChannelBank& k = *engine.bank;
  const float header[] = {k.frontPeakPrevious, k.frontPeakCurrent, k.backPeakPrevious,
                          k.backPeakCurrent,   k.centerPeakPrevious, k.centerPeakCurrent,
                          k.sidePeakPrevious,  k.sidePeakCurrent,  k.modeRate,
                          k.fixedRate,         k.signSplitPositive, k.signSplitNegative,
                          k.activityMeasure};
  for (float x : header) {
    if (!std::isfinite(x)) return "non-finite value in the channel bank's header";
  }
  for (int e = 0; e < kEngineChannels; ++e) {
    const ChannelState& c = k.channels[e];
    const std::string channel = "channel e" + std::to_string(e) + ": ";
    for (float x : c.bandState) {
      if (!std::isfinite(x)) return channel + "non-finite band state";
    }
    const float values[] = {c.levelGain,      c.normalizerGain, c.levelRate,      c.levelStep,
                            c.normalizerStep, c.targetGain,     c.role,           c.peakLevel,
                            c.lastLevelGain,  c.meanSquare,     c.loudnessFloor,  c.passScale,
                            c.signWeight,     c.passReciprocal, c.selectedLevel,  c.gateThreshold,
                            c.normalizerRate, c.normalizerTarget, c.recoveryProgress};
    for (float x : values) {
      if (!std::isfinite(x)) return channel + "non-finite running value";
    }
    const float gains[] = {c.levelGain, c.normalizerGain, c.targetGain, c.lastLevelGain};
    for (float x : gains) {
      if (std::fabs(x) > 1024.0f) return Describe((channel + "gain out of bounds").c_str(), x, 1024);
    }
    if (c.decimatorRing != nullptr &&
        (c.decimatorWrite < c.decimatorRing || c.decimatorWrite >= c.decimatorRing + c.decimatorTaps)) {
      return channel + "decimator position outside its ring";
    }
    if (c.sweepIndex < 0 || (c.sweepCount > 0 && c.sweepIndex >= c.sweepCount)) {
      return channel + "denormal sweep position outside its list";
    }
  }
  for (const auto& area : engine.memory->area) {
    for (float x : area) {
      if (!std::isfinite(x)) return "non-finite value in the channel memory";
    }
  }
  return {};
}

}  // namespace reliability

#endif  // TAMBORIX_TESTS_RELIABILITY_STREAM_CHECKS_H
