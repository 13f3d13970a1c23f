// Clear form: engine/reference/stages/second_delay.cpp.
// Second look-ahead stage. Delays a channel buffer by lookAheadLength samples
// in place, measures its peak and mean square, and builds its group's
// envelope (the delayed block plus 14 samples ahead), which the leveling gain
// stage reads ahead of each sample.
//
// historyA after a call: [0, n) the delayed block, [n, n + L) the input's
// last L samples, which the next call emits first.
//
// The history ends as [its old [n, n + L), the whole input block], so the
// stage is split in two: OpenSecondDelay moves the held samples to the front
// and tells where the block goes; whoever produces the block (the
// normalizer, in the algorithm) writes it there; CloseSecondDelays measures
// the delayed block, which is historyA[0, n). The block is then never copied.
//
// The mean square is a sum in double of n terms in sample order, a chain of
// dependent additions that cannot be shortened without changing its value.
// Several channels' sums are independent, so they run side by side (with
// SSE2 two channels to a register, each lane adding its own channel's terms
// in order). A block of zeros sums to exactly +0.0 (every term is +0.0 or
// -0.0 and the sum starts at +0.0), so its additions are skipped.
#include <cmath>
#include <cstring>

#include "engine/stages/block_ops.h"
#include "engine/stages/delay_roles.h"
#include "engine/stages/simd.h"
#include "engine/stages/stages.h"

namespace {

using block_ops::Envelope;

// The second stage's role coding (delay_roles.h) as an envelope pass.
Envelope EnvelopeOfRole(float role) {
  if (SecondRoleWrites(role)) return Envelope::kWrite;
  if (SecondRoleMerges(role)) return Envelope::kMerge;
  return Envelope::kNone;
}

// acc = acc + weight |x[i]| |x[i]| over i = 0..n-1, in double, for several
// channels at once.
#if TAMBORIX_SSE2
template <int kPairs>
void SumSquares(const float* const* x, const double* weight, double* sum, int n) {
  __m128d acc[kPairs], w[kPairs];
  const float* a[kPairs];
  const float* b[kPairs];
#pragma GCC unroll 8
  for (int p = 0; p < kPairs; ++p) {
    acc[p] = _mm_setzero_pd();
    w[p] = _mm_set_pd(weight[2 * p + 1], weight[2 * p]);
    a[p] = x[2 * p];
    b[p] = x[2 * p + 1];
  }
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  int i = 0;
  for (; i < (n & ~3); i += 4) {
#pragma GCC unroll 8
    for (int p = 0; p < kPairs; ++p) {
      const __m128 va = _mm_and_ps(_mm_loadu_ps(a[p] + i), absMask);
      const __m128 vb = _mm_and_ps(_mm_loadu_ps(b[p] + i), absMask);
      const __m128 low = _mm_unpacklo_ps(va, vb);   // a0 b0 a1 b1
      const __m128 high = _mm_unpackhi_ps(va, vb);  // a2 b2 a3 b3
      const __m128d s0 = _mm_cvtps_pd(low);
      const __m128d s1 = _mm_cvtps_pd(_mm_movehl_ps(low, low));
      const __m128d s2 = _mm_cvtps_pd(high);
      const __m128d s3 = _mm_cvtps_pd(_mm_movehl_ps(high, high));
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(w[p], s0), s0));
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(w[p], s1), s1));
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(w[p], s2), s2));
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(w[p], s3), s3));
    }
  }
  for (; i < n; ++i) {
#pragma GCC unroll 8
    for (int p = 0; p < kPairs; ++p) {
      const __m128d s = _mm_set_pd(std::fabs(b[p][i]), std::fabs(a[p][i]));
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(w[p], s), s));
    }
  }
#pragma GCC unroll 8
  for (int p = 0; p < kPairs; ++p) _mm_storeu_pd(sum + 2 * p, acc[p]);
}
#endif

void SumSquaresOf(const float* const* x, const double* weight, double* sum, int count, int n) {
#if TAMBORIX_SSE2
  // Pairs of channels; an odd channel out is paired with itself.
  const float* lanes[kEngineChannels + 1];
  double weights[kEngineChannels + 1];
  double sums[kEngineChannels + 1];
  for (int j = 0; j < count; ++j) {
    lanes[j] = x[j];
    weights[j] = weight[j];
  }
  const int padded = count + (count & 1);
  if (count & 1) {
    lanes[count] = x[count - 1];
    weights[count] = weight[count - 1];
  }
  for (int k = 0; k < padded; k += 8) {
    const int pairs = (padded - k) / 2 < 4 ? (padded - k) / 2 : 4;
    switch (pairs) {
      case 1: SumSquares<1>(lanes + k, weights + k, sums + k, n); break;
      case 2: SumSquares<2>(lanes + k, weights + k, sums + k, n); break;
      case 3: SumSquares<3>(lanes + k, weights + k, sums + k, n); break;
      default: SumSquares<4>(lanes + k, weights + k, sums + k, n); break;
    }
  }
  for (int j = 0; j < count; ++j) sum[j] = sums[j];
#else
  // The plain form: each channel's sum in turn.
  for (int j = 0; j < count; ++j) {
    double acc = 0.0;
    for (int i = 0; i < n; ++i) {
      const float a = std::fabs(x[j][i]);
      acc = acc + weight[j] * a * a;
    }
    sum[j] = acc;
  }
#endif
}

}  // namespace

float* OpenSecondDelay(ChannelParams& p, int n) {
  ChannelState& c = *p.state;
  const int L = c.lookAheadLength;
  std::memmove(c.historyA, c.historyA + n, L * sizeof(float));
  return c.historyA + L;
}

void CloseSecondDelays(const SecondDelayInput* inputs, int count, int n) {
  const float* rows[kEngineChannels] = {};
  double weights[kEngineChannels] = {};
  double sums[kEngineChannels];
  ChannelState* summed[kEngineChannels];
  int sums_due = 0;
  for (int k = 0; k < count; ++k) {
    ChannelState& c = *inputs[k].params->state;
    const float* delayed = c.historyA;
    Envelope use = EnvelopeOfRole(c.role);
    const EnvelopeUse how = inputs[k].use;
    if (use != Envelope::kNone && how != EnvelopeUse::kByRole) {
      use = how == EnvelopeUse::kWrite   ? Envelope::kWrite
            : how == EnvelopeUse::kMerge ? Envelope::kMerge
                                         : Envelope::kNone;
    }
    const bool measured = c.role != kSecondRoleDelayOnly;
    const double weight = c.passReciprocal;
    if (inputs[k].silent && std::isfinite(weight)) {
      // Every magnitude +0.0: the envelope takes zeros, the peak meets only
      // +0.0, the mean square is +0.0.
      if (use == Envelope::kWrite) block_ops::Zero(inputs[k].envelope, n + c.lookAheadLength);
      if (use == Envelope::kMerge) block_ops::MergeZero(inputs[k].envelope, n + c.lookAheadLength);
      if (!measured) continue;
      if (0.0f > c.peakLevel) c.peakLevel = 0.0f;
      c.meanSquare = 0.0f;
      continue;
    }
    if (!measured && use == Envelope::kNone) continue;
    float peak = c.peakLevel;
    block_ops::MagnitudesAndPeak(delayed, inputs[k].envelope, n + c.lookAheadLength, use,
                                 measured ? n : 0, peak);
    if (!measured) continue;
    c.peakLevel = peak;
    if (block_ops::AllZero(delayed, n) && std::isfinite(weight)) {
      c.meanSquare = 0.0f;
    } else if (sums_due < kEngineChannels) {
      rows[sums_due] = delayed;
      weights[sums_due] = weight;
      summed[sums_due] = &c;
      sums_due = sums_due + 1;
    } else {
      double acc = 0.0;
      SumSquaresOf(&delayed, &weight, &acc, 1, n);
      c.meanSquare = static_cast<float>(acc);
    }
  }
  if (sums_due == 0) return;
  SumSquaresOf(rows, weights, sums, sums_due, n);
  for (int k = 0; k < sums_due; ++k) summed[k]->meanSquare = static_cast<float>(sums[k]);
}

void DelayEnvelopesAndEnergies(const SecondDelayInput* inputs, int count, float* tail, int n) {
  for (int k = 0; k < count; ++k) {
    const int L = inputs[k].params->state->lookAheadLength;
    float* x = inputs[k].x;
    std::memcpy(tail, x + n - L, L * sizeof(float));
    float* block = OpenSecondDelay(*inputs[k].params, n);
    std::memcpy(block, x, n * sizeof(float));
    std::memcpy(x, inputs[k].params->state->historyA, n * sizeof(float));
  }
  CloseSecondDelays(inputs, count, n);
}

void DelayEnvelopeAndEnergy(ChannelParams& p, float* x, float* envelope, float* tail, int n) {
  const SecondDelayInput input = {&p, x, envelope};
  DelayEnvelopesAndEnergies(&input, 1, tail, n);
}
