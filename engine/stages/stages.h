// The per-channel signal-processing stages that the leveling algorithm runs
// on every block. Each stage is a set of free functions over the engine's
// records; none allocates, locks or fails.
#ifndef TAMBORIX_ENGINE_STAGES_STAGES_H
#define TAMBORIX_ENGINE_STAGES_STAGES_H

#include "engine/engine_kernels.h"
#include "engine/engine_state.h"
#include "engine/pass_records.h"

// x^0.67 by the engine's own range reduction and series, evaluated in double.
double PowerLaw(float x);
// y[i] = PowerLaw(x[i]) for i = 0..count-1.
void PowerLaws(const float* x, double* y, int count);

// Raises peakLevel to the block's largest magnitude; idle while bypassed.
void TrackBlockPeak(ChannelParams& p, const float* x, int n);

// First look-ahead stage: delays a 256-sample block by 14 in place; by role,
// measures the delayed peak and writes (0.0) or merges (1.0) the magnitude
// envelope of 270 samples; envelope[270..283] is scratch.
// Test seam: one channel with its records' bookkeeping, for the stage tests;
// the block path calls DelayInput.
void DelayAndEnvelope(ChannelParams& p, float* x, float* envelope);

// How a delay stage treats its group's envelope: as its role says, or as the
// algorithm decides when it knows a channel to be silent (its magnitudes all
// +0.0: a silent first channel leaves the writing to its partner, a silent
// second channel's merge changes nothing).
enum class EnvelopeUse { kByRole, kNone, kWrite, kMerge };

// The first stage's pass for one channel, without reading or writing the
// channel's records besides its history: the delay, the envelope as the
// pass's role (delay_roles.h) and `use` say, and the largest magnitudes of
// the (scaled) input block and of the delayed block, each -infinity when not
// measured; a channel's peakLevel rises to either by `if (m > peak) peak = m`.
// Roles 0.0 and 1.0 write and merge the envelope (270 floats, unless `use`
// says otherwise) and measure the delayed block.
struct FirstStagePeaks {
  float input;
  float delayed;
};
struct FirstDelayPass {
  float role;                              // the first stage's role code
  EnvelopeUse use = EnvelopeUse::kByRole;  // the algorithm's override of the role's envelope
  bool scaled = false;                     // a leveled block: the input gain applied first
  float gain = 1.0f;                       // that input gain
  bool inputPeak = false;                  // measure the (scaled) input block's peak
};
FirstStagePeaks DelayInput(ChannelParams& p, float* x, const FirstDelayPass& pass,
                           float* envelope);

// Second look-ahead stage: delays n samples by lookAheadLength in place,
// measures peak and mean square, writes or merges the group envelope (n + L)
// by role. tail holds lookAheadLength floats of scratch.
// Test seam: one channel, for the stage tests; the block path calls
// CloseSecondDelays (or DelayEnvelopesAndEnergies at other pass lengths).
void DelayEnvelopeAndEnergy(ChannelParams& p, float* x, float* envelope, float* tail, int n);

// The second stage for up to eight channels, with the results of
// DelayEnvelopeAndEnergy on each of them in turn.
struct SecondDelayInput {
  ChannelParams* params;
  float* x;         // the channel buffer, n floats, delayed in place
  float* envelope;  // its group's envelope slot, n + lookAheadLength floats
  EnvelopeUse use = EnvelopeUse::kByRole;
  bool silent = false;  // CloseSecondDelays: the delayed block is all +0.0
};
void DelayEnvelopesAndEnergies(const SecondDelayInput* inputs, int count, float* tail, int n);

// The second stage without copying the block: OpenSecondDelay moves the held
// samples to the front of historyA and returns where the n-sample block must
// be written (historyA + lookAheadLength); once it is, CloseSecondDelays
// measures the delayed block, historyA[0, n), of each channel (its `x` is not
// used) as DelayEnvelopesAndEnergies does, except that no buffer is delayed
// in place and no tail copy is made.
float* OpenSecondDelay(ChannelParams& p, int n);
void CloseSecondDelays(const SecondDelayInput* inputs, int count, int n);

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
// Test seam: one channel, for the stage tests; the block path calls
// EstimateTargetGains.
void EstimateTargetGain(ChannelParams& p, const float* x, const float* decimated, float* scratch,
                        int n);

// The loudness analyses of several distinct channels in one pass, with the
// results of EstimateTargetGain on each of them in turn (scratch ends as the
// last one leaves it).
// (LoudnessInput and kMaxLoudnessInputs: pass_records.h.)
void EstimateTargetGains(const LoudnessInput* inputs, int count, float* scratch, int n,
                         EngineKernels kernels = EngineKernels::kBaseline);

// The block frame's treatment of the outputs, which the final gain stage can
// fold into its own pass over them: each output times its channel's trim,
// then times the output gain (e5: the output gain only); a switched-off side
// pair silent. With `write` false (leveling off: the frame replaces the
// outputs) no output is written at all.
struct LevelerOutput {
  bool write;
  float trim[kEngineChannels];  // by engine channel; e5's is not used
  float outputGain;
};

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
  const LevelerOutput* output = nullptr;  // folded-in output gains, or none
  EngineKernels kernels = EngineKernels::kBaseline;  // for the widest passes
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

#endif  // TAMBORIX_ENGINE_STAGES_STAGES_H
