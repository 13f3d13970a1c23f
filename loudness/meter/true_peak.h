// The true-peak interpolator (BS.1770 Annex 2): the signal oversampled by a
// polyphase FIR, its largest absolute value read between the samples.
//
// Phase p of an L-times interpolator estimates the signal p/L of a sample
// after x[n - kDelay]: y_p[n] = sum over k of taps[p][k] x[n - k]. Phase 0
// gives the sample itself, so the true peak is never below the sample peak.
#ifndef TAMBORIX_LOUDNESS_METER_TRUE_PEAK_H
#define TAMBORIX_LOUDNESS_METER_TRUE_PEAK_H

#include <cstdint>

namespace tamborix::meter {

constexpr int kTapsPerPhase = 12;
constexpr int kDelay = kTapsPerPhase / 2;
constexpr int kMostPhases = 4;

struct Interpolator {
  int phases = 1;  // 1: no oversampling, the true peak is the sample peak
  float taps[kMostPhases][kTapsPerPhase] = {};
  // The largest sum of a phase's absolute taps: no output exceeds the
  // largest absolute input of its window times this.
  float gainBound = 1;
};

// 4 below 96 kHz, 2 below 192 kHz, 1 from there on.
int PhasesForRate(uint32_t rate);

// Kaiser-windowed sinc phases, each scaled to a gain of exactly 1 at 0 Hz.
Interpolator MakeInterpolator(int phases);

}  // namespace tamborix::meter

#endif  // TAMBORIX_LOUDNESS_METER_TRUE_PEAK_H
