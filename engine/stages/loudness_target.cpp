// Clear form: engine/reference/stages/loudness_target.cpp.
// Loudness analysis of a group's leading channel: 16 band-pass sections, a
// gated mean magnitude per band weighted by a table chosen from the block's
// peak level, each compressed by the power law and counted by the samples
// that passed the gate; a mean-square correction and maxGain turn the total
// into targetGain. The low bands run on every eighth sample of the decimated
// block, the high bands at the full rate on the delayed block itself.
//
// Fast path. The 16 band recursions of a block, and those of every channel
// analysed in the same block, are independent of each other: each one reads
// only its input, its coefficients and its own two state words. They are
// therefore run interleaved, all bands of all analysed channels in one pass
// over the block, the decimated bands stepping once every eighth sample
// beside the full-rate ones, with the gating of each band's output folded
// into the same pass. Every band still performs exactly the operations of
// RunBandFilter and of the gate in the same order on the same values; only
// the bands' steps are interleaved. The pass itself runs with SSE2 (or AVX2,
// AVX-512), in the kernels (kernels/band_runner.h); the band totals are then
// added here in the original band order. The plain analysis (EstimatePlain)
// is the scalar build's form, and the SIMD builds' for any pass their runner
// does not take (a length not a multiple of 8 or above 512, no full-rate
// band, a gate that is not a number).
#include <cmath>

#include "engine/kernels/kernels.h"
#include "engine/stages/decimator_line.h"
#include "engine/stages/reciprocal_table.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

namespace {

constexpr int kMaxPass = kMaxPassLength;        // 512 samples

// Level range by peak, inclusive at each lower bound; 0 is the loudest.
int LevelRange(float peak) {
  if (peak >= kRangeBound0) return 0;
  if (peak >= kRangeBound1) return 1;
  if (peak >= kRangeBound2) return 2;
  if (peak >= kRangeBound3) return 3;
  return 4;
}

// A band's level from its gated count and the sum of the magnitudes it
// counted: their mean, scaled and weighted.
float BandLevel(const ChannelState& c, int counted, double magnitudes, float weight) {
  const float sum = static_cast<float>(magnitudes);
  return sum * Reciprocal(counted) * c.passScale * weight;
}

// The band's share of the loudness total: its level through the power law,
// times the count.
float AddCompressed(float total, int counted, double power) {
  const float compressed = static_cast<float>(power);
  return static_cast<float>(total + static_cast<double>(counted) * compressed);
}

float AddBandShare(float total, const ChannelState& c, int counted, double magnitudes,
                   float weight) {
  if (counted == 0) return total;
  return AddCompressed(total, counted, PowerLaw(BandLevel(c, counted, magnitudes, weight)));
}

// The gate as the straightforward pass applies it, over the positions a band
// filter wrote.
float AddBand(float total, const ChannelState& c, const float* y, int step, int n, float peak,
              float weight) {
  const float relativeGate = peak * kPeakRelativeGate;
  int counted = 0;
  double magnitudes = 0.0;
  for (int t = step - 1; t < n; t += step) {
    const float a = std::fabs(y[t]);
    if (a > relativeGate && a > c.gateThreshold) {
      counted = counted + 1;
      magnitudes = magnitudes + a;
    }
  }
  return AddBandShare(total, c, counted, magnitudes, weight);
}

// Visits one band state word per call and flushes it to 0 when tiny.
void FlushSweep(ChannelState& c) {
  float* word = c.sweepList[c.sweepIndex];
  if (-kFlushBound < *word && *word < kFlushBound) *word = 0.0f;
  c.sweepIndex = c.sweepIndex + 1;
  if (c.sweepIndex == c.sweepCount) c.sweepIndex = 0;
}

// The target from the total, the activity override and the flush sweep.
void FinishAnalysis(ChannelParams& p, float total) {
  ChannelState& c = *p.state;
  if (total > c.loudnessFloor) {
    float g = total;
    if (c.selectedLevel < c.meanSquare) g = total * (c.selectedLevel / c.meanSquare);
    if (p.maxGain < g) g = p.maxGain;
    c.targetGain = g;
  }
  if (c.activityFlag == 1) c.targetGain = kForcedTarget;
  FlushSweep(c);
}

// Chooses the band weights and the level constant by the block's peak.
const float* SelectRange(ChannelState& c) {
  const int range = LevelRange(c.peakLevel);
  c.selectedLevel = c.weightLevels[range];
  return c.weightTables[kLevelRanges - 1 - range];
}

// The plain analysis, band after band, each filter run over the block and
// then gated: the scalar build's form for every pass length, and the SIMD
// builds' for the passes their interleaved runner does not take.
void EstimatePlain(const LoudnessInput& input, float* scratch, int n) {
  ChannelParams& p = *input.params;
  ChannelState& c = *p.state;
  const float peak = c.peakLevel;
  const float* weights = SelectRange(c);
  float total = 0.0f;
  if (c.gateThreshold > peak) {
    for (int i = 0; i < n; ++i) scratch[i] = 0.0f;
  } else {
    for (int m = kBandCount - 1; m >= c.fullRateBands; --m) {
      RunBandFilter(c.bandCoeffs[m], &c.bandState[2 * m], kDecimation, input.decimated, scratch, n);
      total = AddBand(total, c, scratch, kDecimation, n, peak, weights[m]);
    }
    for (int m = c.fullRateBands - 1; m >= 0; --m) {
      RunBandFilter(c.bandCoeffs[m], &c.bandState[2 * m], 1, input.x, scratch, n);
      total = AddBand(total, c, scratch, 1, n, peak, weights[m]);
    }
  }
  FinishAnalysis(p, total);
}

// ---------------------------------------------------------------------------
// The interleaved pass (kernels/band_runner.h), where the kernels are packed
// ---------------------------------------------------------------------------

using Analysis = BandAnalysis;

// Whether the interleaved pass reproduces the plain one for this input: a
// multiple of 8 up to 512 samples, at least one full-rate band (band 0, whose
// outputs the scratch row must end with), and gates that are numbers.
bool Interleavable(const LoudnessInput& input, int n) {
  const ChannelState& c = *input.params->state;
  const float relativeGate = c.peakLevel * kPeakRelativeGate;
  return n > 0 && n <= kMaxPass && n % kDecimation == 0 && c.fullRateBands >= 1 &&
         c.fullRateBands <= kBandCount && relativeGate == relativeGate &&
         c.gateThreshold == c.gateThreshold;
}

// The interleaved analysis of every input (kernels/band_runner.h), in the
// builds whose kernels are packed, which carry the runner.
// With `decimate`, the inputs' decimated blocks are not given: each
// decimator's ring gives the 16 samples before the block, the runner
// evaluates the decimated outputs itself (band_runner.h), and the ring moves
// on as DecimateBy8 would move it (for an input whose bands do not run too).
void EstimateInterleaved(const LoudnessInput* inputs, int count, float* scratch, int n,
                         EngineKernels kernels, bool decimate) {
  // Per input: the level range, whether its bands run, its gate. The pass
  // keeps band 0's outputs of the first input it runs, which must be the
  // last input if that one runs (the scratch row ends with them).
  Analysis analyses[kMaxLoudnessInputs];
  float histories[kMaxLoudnessInputs][kDecimatorHistory];
  int order[kMaxLoudnessInputs];
  int running = 0;
  for (int k = 0; k < count; ++k) {
    Analysis& a = analyses[k];
    ChannelState& c = *inputs[k].params->state;
    a.params = inputs[k].params;
    a.weights = SelectRange(c);
    a.runs = !(c.gateThreshold > c.peakLevel);
    a.gate = CombinedGate(c.peakLevel * kPeakRelativeGate, c.gateThreshold);
    a.history = nullptr;
    if (decimate) {
      ReadDecimatorHistory(c, histories[k]);
      AdvanceDecimatorRing(c, inputs[k].x, n);
      a.history = histories[k];
    }
  }
  if (count > 0 && analyses[count - 1].runs) order[running++] = count - 1;
  for (int k = 0; k + 1 < count; ++k) {
    if (analyses[k].runs) order[running++] = k;
  }
  float kept[kMaxPass];
  if (running > 0) kernels::RunBandPassesOn(kernels, analyses, inputs, order, running, kept, n);

  // Totals in the plain pass's band order: decimated bands from 15 down,
  // then the full-rate ones down to band 0. The power laws of all counted
  // bands are evaluated together (PowerLaws), the sums then made in order.
  float levels[kMaxLoudnessInputs * kBandCount] = {};
  double powers[kMaxLoudnessInputs * kBandCount];
  int levelCount = 0;
  for (int k = 0; k < count; ++k) {
    const Analysis& a = analyses[k];
    if (!a.runs) continue;
    for (int m = kBandCount - 1; m >= 0; --m) {
      if (a.counted[m] == 0) continue;
      levels[levelCount++] = BandLevel(*a.params->state, a.counted[m], a.magnitudes[m],
                                       a.weights[m]);
    }
  }
  PowerLaws(levels, powers, levelCount);
  int next = 0;
  for (int k = 0; k < count; ++k) {
    const Analysis& a = analyses[k];
    float total = 0.0f;
    if (a.runs) {
      for (int m = kBandCount - 1; m >= 0; --m) {
        if (a.counted[m] == 0) continue;
        total = AddCompressed(total, a.counted[m], powers[next++]);
      }
    }
    FinishAnalysis(*a.params, total);
  }

  // The scratch row ends as the plain pass leaves it: the last input's band 0
  // outputs, or zeros when its bands did not run.
  if (count > 0) {
    if (analyses[count - 1].runs) {
      for (int i = 0; i < n; ++i) scratch[i] = kept[i];
    } else {
      for (int i = 0; i < n; ++i) scratch[i] = 0.0f;
    }
  }
}

bool InterleavableAll(const LoudnessInput* inputs, int count, int n) {
  bool interleave = count <= kMaxLoudnessInputs;
  for (int k = 0; k < count && interleave; ++k) interleave = Interleavable(inputs[k], n);
  return interleave;
}

bool DecimatorLinesAll(const LoudnessInput* inputs, int count) {
  bool lines = true;
  for (int k = 0; k < count && lines; ++k) lines = DecimatorHasLine(*inputs[k].params->state);
  return lines;
}

}  // namespace

// The builds with packed kernels interleave the bands where their runner
// takes the pass; the scalar build, and any pass the runner does not take,
// run the plain analysis.
void EstimateTargetGains(const LoudnessInput* inputs, int count, float* scratch, int n,
                         EngineKernels kernels) {
  if (kernels::kPackedBaseline && InterleavableAll(inputs, count, n)) {
    EstimateInterleaved(inputs, count, scratch, n, kernels, false);
    return;
  }
  for (int k = 0; k < count; ++k) EstimatePlain(inputs[k], scratch, n);
}

void EstimateTargetGain(ChannelParams& p, const float* x, const float* decimated, float* scratch,
                        int n) {
  const LoudnessInput input = {&p, x, decimated};
  EstimateTargetGains(&input, 1, scratch, n);
}

// The interleaved runner evaluates the decimated outputs where it can: where
// every analysed channel has the ring of 17 and the pass is one it takes.
// Each decimated output is the same sum of the same 17 products in the same
// order as the decimator's, rounded to float once, so the bands step on the
// same values; the decimated blocks are then never written.
void DecimateAndEstimateTargetGains(ChannelParams* const params[], const float* const x[],
                                    float* const decimated[], int count, float* scratch, int n,
                                    EngineKernels kernels) {
  LoudnessInput inputs[kMaxLoudnessInputs] = {};
  for (int k = 0; k < count; ++k) inputs[k] = {params[k], x[k], decimated[k]};
  if (kernels::kPackedBaseline && InterleavableAll(inputs, count, n) &&
      DecimatorLinesAll(inputs, count)) {
    EstimateInterleaved(inputs, count, scratch, n, kernels, true);
    return;
  }
  for (int k = 0; k < count; ++k) DecimateBy8(*params[k], x[k], decimated[k], n);
  EstimateTargetGains(inputs, count, scratch, n, kernels);
}
