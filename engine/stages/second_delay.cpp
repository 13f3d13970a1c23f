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
// in order), in the same loop as the channels' envelopes and peaks, which
// thus cost little beside the chains (MeasureChannels). A silent channel's
// block sums to exactly +0.0 (every term is +0.0 or -0.0 and the sum starts
// at +0.0), so its additions are skipped.
#include <cmath>
#include <cstring>

#include "engine/kernels/kernels.h"
#include "engine/stages/delay_roles.h"
#include "engine/stages/second_delay.h"
#include "engine/stages/stages.h"

namespace {

// The second stage's role coding (delay_roles.h) as an envelope pass.
Envelope EnvelopeOfRole(float role) {
  if (SecondRoleWrites(role)) return Envelope::kWrite;
  if (SecondRoleMerges(role)) return Envelope::kMerge;
  return Envelope::kNone;
}

// The zeros a silent channel's envelope takes, as a block to read: as long
// as the history, which holds any block with its look-ahead.
constexpr float kSilence[kHistoryLength] = {};

// The envelope step of one value.
inline void EnvelopeAt(const MeasuredChannel& m, int j, float a) {
  if (m.envelope == nullptr) return;
  if (!m.merge || a > m.envelope[j]) m.envelope[j] = a;
}

// The part of the pass the packed loop leaves, for one channel: j from
// `from` to n with the peak and the sum, then the envelope of [n, span).
void FinishChannel(MeasuredChannel& m, int from, int n) {
  const int span = m.span;
  for (int j = from; j < n; ++j) {
    const float a = std::fabs(m.h[j]);
    EnvelopeAt(m, j, a);
    if (a > m.peak) m.peak = a;
    m.sum = m.sum + m.weight * a * a;
  }
  const int fromTail = from > n ? from : n;
  if (m.envelope == nullptr) return;
  if (m.merge) {
    block_ops::MergeMagnitudes(m.h + fromTail, m.envelope + fromTail, span - fromTail);
  } else {
    block_ops::WriteMagnitudes(m.h + fromTail, m.envelope + fromTail, span - fromTail);
  }
}

// The measuring pass of `count` channels in their order: every envelope
// value, peak and sum those channels' passes one after the other give.
//
// The channels' passes are one loop over the samples, so that the sums'
// chains of dependent additions run side by side and the envelope and peak
// work runs in their shadow; the floats are unchanged: each sum still adds
// its own channel's terms in sample order, from +0.0; a peak is a largest
// magnitude, which does not depend on the order of the comparisons
// (kernels/block_ops_sse2.h); and two channels meet only in a shared envelope row, where
// each value still takes the channels' steps in channel order, as the
// passes one after the other apply them (the rows lie apart from the
// delayed blocks, which the pass only reads).
void MeasureChannels(EngineKernels kernels, MeasuredChannel* m, int count, int n) {
  // The packed part on the chosen kernels (kernels.h), pairs of channels
  // side by side, then each channel's rest in the plain form.
  const int done = kernels::MeasureChannelsPacked(kernels, m, count, n);
  // The plain form: each channel's pass in turn, from where the packed part
  // stopped.
  for (int k = 0; k < count; ++k) FinishChannel(m[k], done, n);
}

}  // namespace

float* OpenSecondDelay(ChannelParams& p, int n) {
  ChannelState& c = *p.state;
  const int L = c.lookAheadLength;
  std::memmove(c.historyA, c.historyA + n, L * sizeof(float));
  return c.historyA + L;
}

void CloseSecondDelays(const SecondDelayInput* inputs, int count, int n) {
  CloseSecondDelaysOn(EngineKernels::kBaseline, inputs, count, n);
}

void CloseSecondDelaysOn(EngineKernels kernels, const SecondDelayInput* inputs, int count,
                         int n) {
  MeasuredChannel measured[kEngineChannels];
  ChannelState* owner[kEngineChannels];
  int due = 0;
  for (int k = 0; k < count; ++k) {
    ChannelState& c = *inputs[k].params->state;
    Envelope use = EnvelopeOfRole(c.role);
    const EnvelopeUse how = inputs[k].use;
    if (use != Envelope::kNone && how != EnvelopeUse::kByRole) {
      use = how == EnvelopeUse::kWrite   ? Envelope::kWrite
            : how == EnvelopeUse::kMerge ? Envelope::kMerge
                                         : Envelope::kNone;
    }
    // The delay-only role (the LFE) is neither a writer's nor a merger's:
    // such a channel has no envelope and nothing to measure.
    if (c.role == kSecondRoleDelayOnly) continue;
    const double weight = c.passReciprocal;
    const float* delayed = c.historyA;
    if (inputs[k].silent && std::isfinite(weight)) {
      // Every magnitude +0.0: the peak meets only +0.0, the mean square is
      // +0.0 (every term +0.0, from +0.0); an envelope takes zeros.
      if (use == Envelope::kNone) {
        if (0.0f > c.peakLevel) c.peakLevel = 0.0f;
        c.meanSquare = 0.0f;
        continue;
      }
      // A silent channel that keeps an envelope joins the pass with a
      // block of zeros, so that its envelope steps keep their place among
      // its group's; it then meets, and sums, only +0.0.
      delayed = kSilence;
    }
    // A block of zeros (either sign) needs no test of its own: with a finite
    // weight its sum is exactly +0.0, the value the test would give.
    float* envelope = use == Envelope::kNone ? nullptr : inputs[k].envelope;
    measured[due] = {delayed, envelope,    use == Envelope::kMerge, n + c.lookAheadLength,
                     weight,  c.peakLevel, 0.0};
    owner[due] = &c;
    due = due + 1;
  }
  if (due == 0) return;
  MeasureChannels(kernels, measured, due, n);
  for (int k = 0; k < due; ++k) {
    owner[k]->peakLevel = measured[k].peak;
    owner[k]->meanSquare = static_cast<float>(measured[k].sum);
  }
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
