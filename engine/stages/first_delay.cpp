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
// does not depend on the order of the comparisons (block_ops.h). A leveled
// block also folds in the input gain (each sample multiplied once, as the
// block frame does in place) and the block peak of the scaled input
// (TrackBlockPeak).
#include <cmath>

#include "engine/stages/block_ops.h"
#include "engine/stages/delay_roles.h"
#include "engine/stages/stages.h"

namespace {
constexpr int kN = kBlockLength;          // 256
constexpr int kL = kLookAhead;            // 14
constexpr int kKept = kN - kL;            // input samples that stay in this block
constexpr int kEnvelopeSpan = kN + kL;    // 270 envelope values, then 14 of scratch

using block_ops::Envelope;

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
#if TAMBORIX_SSE2
  const __m128 g = _mm_set1_ps(gain);
  __m128 inputLanes = _mm_set1_ps(-INFINITY);
  __m128 delayedLanes = _mm_set1_ps(-INFINITY);
  for (int i = kN - 4; i >= 0; i -= 4) {
    __m128 v = _mm_loadu_ps(x + i);  // x[i..i+3] becomes history[i+14..i+17]
    if (kScaled) v = _mm_mul_ps(v, g);
    _mm_storeu_ps(history + kL + i, v);
    if (i + 3 < kKept) {
      _mm_storeu_ps(x + kL + i, v);
    } else if (i < kKept) {  // the last delayed samples, x[254] and x[255]
      alignas(16) float lane[4];
      _mm_store_ps(lane, v);
      for (int k = 0; i + k < kKept; ++k) x[kL + i + k] = lane[k];
    }
    if (!kMeasure && !kInputPeak && kUse == Envelope::kNone) continue;
    const __m128 a = block_ops::Magnitude(v);
    if (kInputPeak) inputLanes = _mm_max_ps(a, inputLanes);
    if (kUse == Envelope::kWrite) {
      _mm_storeu_ps(envelope + kL + i, a);
    } else if (kUse == Envelope::kMerge) {
      _mm_storeu_ps(envelope + kL + i, _mm_max_ps(a, _mm_loadu_ps(envelope + kL + i)));
    }
    if (!kMeasure) continue;
    if (i + 3 < kKept) {
      delayedLanes = _mm_max_ps(a, delayedLanes);
    } else if (i < kKept) {  // lanes past the delayed block keep the running value
      const __m128 inBlock = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
      delayedLanes = _mm_max_ps(
          _mm_or_ps(_mm_and_ps(inBlock, a), _mm_andnot_ps(inBlock, delayedLanes)), delayedLanes);
    }
  }
  input = block_ops::LargestLane(inputLanes);
  delayed = block_ops::LargestLane(delayedLanes);
#else
  for (int i = kN - 1; i >= 0; --i) {
    float v = x[i];
    if (kScaled) v = v * gain;
    history[kL + i] = v;
    if (i < kKept) x[kL + i] = v;
    const float a = std::fabs(v);
    if (kInputPeak && a > input) input = a;
    if (kUse == Envelope::kWrite) {
      envelope[kL + i] = a;
    } else if (kUse == Envelope::kMerge && a > envelope[kL + i]) {
      envelope[kL + i] = a;
    }
    if (kMeasure && i < kKept && a > delayed) delayed = a;
  }
#endif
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
