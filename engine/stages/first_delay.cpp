// Clear form: engine/reference/stages/first_delay.cpp.
// First look-ahead stage. Delays a 256-sample block by 14 samples in place and
// builds the magnitude envelope of the delayed signal extended 14 samples into
// the future, which the normalizer reads ahead of each sample.
//
// historyB after a call: [0, 256) the delayed block just produced,
// [256, 270) the input's last 14 samples, which the next call emits first.
//
// The delay, the peak and the envelope are one pass over the block
// (DelayInput), which gives the values of doing them one after the other:
// the pass runs downwards, so that each input sample is read before the
// delayed block overwrites it, and the peak is a largest magnitude, which
// does not depend on the order of the comparisons (kernels/block_ops_sse2.h);
// the block's part of the pass is the kernels' (kernels/delay_pass_*.h), the
// held samples that lead the delayed block are this file's. A leveled
// block also folds in the input gain (each sample multiplied once, as the
// block frame does in place) and the block peak of the scaled input
// (TrackBlockPeak).
#include <cmath>

#include "engine/kernels/kernels.h"
#include "engine/stages/delay_roles.h"
#include "engine/stages/stages.h"

namespace {
constexpr int kN = kBlockLength;          // 256
constexpr int kL = kLookAhead;            // 14
constexpr int kKept = kN - kL;            // input samples that stay in this block
constexpr int kEnvelopeSpan = kN + kL;    // 270 envelope values, then 14 of scratch

// A silent block with a silent held tail: the delayed block is the same +0.0
// values, so only the history's delayed part and the envelope may need
// writing. The gain must keep +0.0 at +0.0 (finite, sign bit clear).
bool Silent(const float* x, const float* history, bool scaled, float gain) {
  if (scaled && (std::signbit(gain) || !std::isfinite(gain))) return false;
  return block_ops::AllZero(history + kN, kL, true) && block_ops::AllZero(x, kN, true);
}

template <bool kScaled, bool kInputPeak, bool kMeasure, Envelope kUse>
void DelayPass(float* x, float* history, float gain, float* envelope, FirstStagePeaks& peaks) {
  float held[kL];
  for (int j = 0; j < kL; ++j) held[j] = history[kN + j];
  float input = -INFINITY;
  float delayed = -INFINITY;
  kernels::DelayBlock<kScaled, kInputPeak, kMeasure, kUse>(x, history, gain, envelope, input,
                                                          delayed);
  // The held samples lead the delayed block.
  for (int j = 0; j < kL; ++j) {
    const float v = held[j];
    history[j] = v;
    x[j] = v;
    const float a = std::fabs(v);
    if (kUse == Envelope::kWrite) {
      envelope[j] = a;
    } else if (kUse == Envelope::kMerge && a > envelope[j]) {
      envelope[j] = a;
    }
    if (kMeasure && a > delayed) delayed = a;
  }
  peaks.input = input;
  peaks.delayed = delayed;
}

template <bool kScaled, bool kInputPeak, bool kMeasure>
void DelayPassFor(Envelope use, float* x, float* history, float gain, float* envelope,
                  FirstStagePeaks& peaks) {
  switch (use) {
    case Envelope::kWrite:
      DelayPass<kScaled, kInputPeak, kMeasure, Envelope::kWrite>(x, history, gain, envelope,
                                                                 peaks);
      break;
    case Envelope::kMerge:
      DelayPass<kScaled, kInputPeak, kMeasure, Envelope::kMerge>(x, history, gain, envelope,
                                                                 peaks);
      break;
    case Envelope::kNone:
      DelayPass<kScaled, kInputPeak, kMeasure, Envelope::kNone>(x, history, gain, envelope,
                                                                peaks);
      break;
  }
}

// The first stage's role coding (delay_roles.h) as an envelope pass.
Envelope EnvelopeOfRole(float role) {
  if (role == kFirstRoleWrite) return Envelope::kWrite;
  if (role == kFirstRoleMerge) return Envelope::kMerge;
  return Envelope::kNone;
}

}  // namespace

FirstStagePeaks DelayInput(ChannelParams& p, float* x, const FirstDelayPass& pass,
                           float* envelope) {
  const bool scaled = pass.scaled;
  const float gain = pass.gain;
  const bool inputPeak = pass.inputPeak;
  const EnvelopeUse how = pass.use;
  FirstStagePeaks peaks;
  float* history = p.state->historyB;
  Envelope use = EnvelopeOfRole(pass.role);
  if (use != Envelope::kNone && how != EnvelopeUse::kByRole) {
    use = how == EnvelopeUse::kWrite   ? Envelope::kWrite
          : how == EnvelopeUse::kMerge ? Envelope::kMerge
                                       : Envelope::kNone;
  }
  if (Silent(x, history, scaled, gain)) {
    if (!block_ops::AllZero(history, kN, true)) block_ops::Zero(history, kN);
    if (use == Envelope::kWrite) block_ops::Zero(envelope, kEnvelopeSpan);
    if (use == Envelope::kMerge) block_ops::MergeZero(envelope, kEnvelopeSpan);
    peaks.input = inputPeak ? 0.0f : -INFINITY;
    peaks.delayed = FirstRoleMeasures(pass.role) ? 0.0f : -INFINITY;
    return peaks;
  }
  const bool measure = FirstRoleMeasures(pass.role);
  using Pass = void (*)(Envelope, float*, float*, float, float*, FirstStagePeaks&);
  static constexpr Pass kPasses[8] = {
      DelayPassFor<false, false, false>, DelayPassFor<false, false, true>,
      DelayPassFor<false, true, false>,  DelayPassFor<false, true, true>,
      DelayPassFor<true, false, false>,  DelayPassFor<true, false, true>,
      DelayPassFor<true, true, false>,   DelayPassFor<true, true, true>};
  kPasses[(scaled ? 4 : 0) + (inputPeak ? 2 : 0) + (measure ? 1 : 0)](use, x, history, gain,
                                                                      envelope, peaks);
  return peaks;
}

void DelayAndEnvelope(ChannelParams& p, float* x, float* envelope) {
  ChannelState& c = *p.state;
  // envelope[270..284) is scratch: it receives the held tail.
  for (int j = 0; j < kL; ++j) envelope[kEnvelopeSpan + j] = x[kKept + j];
  const FirstStagePeaks peaks = DelayInput(p, x, {c.role}, envelope);
  if (FirstRoleMeasures(c.role)) {
    if (peaks.delayed > c.peakLevel) c.peakLevel = peaks.delayed;
  }
}
