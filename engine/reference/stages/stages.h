// The per-channel signal-processing stages that the leveling algorithm runs
// on every block. Each stage is a set of free functions over the engine's
// records; none allocates, locks or fails.
#ifndef TAMBORIX_ENGINE_REFERENCE_STAGES_STAGES_H
#define TAMBORIX_ENGINE_REFERENCE_STAGES_STAGES_H

#include "engine/engine_state.h"

namespace oracle {

// x^0.67 by the engine's own range reduction and series, evaluated in double.
double PowerLaw(float x);

// Raises peakLevel to the block's largest magnitude; idle while bypassed.
void TrackBlockPeak(ChannelParams& p, const float* x, int n);

// First look-ahead stage: delays a 256-sample block by 14 in place; by role,
// measures the delayed peak and writes (0.0) or merges (1.0) the magnitude
// envelope of 270 samples; envelope[270..283] is scratch.
void DelayAndEnvelope(ChannelParams& p, float* x, float* envelope);

// Second look-ahead stage: delays n samples by lookAheadLength in place,
// measures peak and mean square, writes or merges the group envelope (n + L)
// by role. tail holds lookAheadLength floats of scratch.
void DelayEnvelopeAndEnergy(ChannelParams& p, float* x, float* envelope, float* tail, int n);

// Normalizer: ramps normalizerGain towards its target under a full-scale
// look-ahead ceiling; y = gain x. One channel, or one gain for a pair.
void NormalizeChannel(ChannelParams& p, const float* x, float* y, const float* envelope);
void NormalizePair(ChannelParams& first, const float* xA, const float* xB, float* yA, float* yB,
                   const float* envelope);

// 17-tap low-pass, evaluated at every eighth sample (j mod 8 = 7) into y.
void DecimateBy8(ChannelParams& p, const float* x, float* y, int n);

// One band-pass section (transposed direct form II) over positions
// step - 1, 2 step - 1, ... below n.
void RunBandFilter(const float* coeffs, float* state, int step, const float* x, float* y, int n);

// Loudness analysis of a block: updates targetGain from the 16-band estimate.
// scratch holds one band's output (n floats).
void EstimateTargetGain(ChannelParams& p, const float* x, const float* decimated, float* scratch,
                        int n);

// Channel records and rows of the final gain stage.
struct LevelerGroups {
  ChannelParams* front;   // e0
  ChannelParams* front2;  // e1
  ChannelParams* centre;  // e4
  ChannelParams* back;    // e2
  ChannelParams* back2;   // e3
  ChannelParams* side;    // e6
  ChannelParams* side2;   // e7
  bool sidePairOn;        // the side pair is processed in this block
  int32_t mode;           // leveling mode of this block
};

// Leveling gain stage: moves each group's levelGain towards its target under
// the look-ahead ceiling and writes the eight outputs.
void ApplyLevelerGain(int n, const LevelerGroups& groups, float* const buffer[kEngineChannels],
                      float* const out[kEngineChannels], BlockWorkspace& workspace);

// Replaces the drops of isolated ceiling hits in a gain curve by ramps,
// except where a ramp would lift envelope x gain over the ceiling; envelope
// is the group's envelope row (envelope[i] belongs to sample i).
void SmoothCeilingHits(float* gainCurve, const float* hitList, const float* envelope,
                       const ChannelParams& first, int n, int hits);

// The rule that refuses a smoothing ramp lifting envelope x gain over the
// ceiling; on unless a test switches it off to show what the ramps did
// without it.
extern bool refuseRampsOverCeiling;

}  // namespace oracle

#endif  // TAMBORIX_ENGINE_REFERENCE_STAGES_STAGES_H
