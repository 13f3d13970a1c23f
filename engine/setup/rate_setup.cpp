// Per-rate and per-channel setup: links every channel to its state and
// memory, loads the rate's tables by pointer, clears the running state.
#include <algorithm>
#include <iterator>

#include "engine/engine.h"
#include "engine/setup/rate_tables.h"
#include "engine/stages/stage_constants.h"

namespace {

constexpr int kRingOffset = 0;
constexpr int kHistoryAOffset = kDecimatorTaps;                   // 17
constexpr int kHistoryBOffset = kDecimatorTaps + kHistoryLength;  // 543

void SetupChannel(const RateTables& rate, ChannelState& c, ChannelParams& p, float* area) {
  p.state = &c;
  for (int b = 0; b < kBandCount; ++b) c.bandCoeffs[b] = rate.bandCoeffs[b];
  for (int r = 0; r < kLevelRanges; ++r) {
    c.weightLevels[r] = rate.referenceLevels[r];
    // The two arrays run in opposite directions: the level at index r belongs to the table at
    // index kLevelRanges - 1 - r.
    c.weightTables[kLevelRanges - 1 - r] = rate.bandWeights[r];  // loudest table last
  }
  c.decimatorRing = area + kRingOffset;
  c.decimatorWrite = c.decimatorRing;
  c.decimatorTaps = kDecimatorTaps;
  c.historyA = area + kHistoryAOffset;
  c.historyB = area + kHistoryBOffset;
  c.fullRateBands = rate.fullRateBands;
  c.samplesPerMs = rate.samplesPerMs;
  // This is what clears the decimator ring; ResetChannelState() clears only the two histories.
  std::fill(area, area + kChannelMemoryFloats, 0.0f);
  ResetChannelState(p);
  // The copy onto itself changes no parameter (each value in its range is
  // stored over itself, any other is left as it is); it is made for its
  // side effect on the record just linked: a listed blockLength is designed
  // anew into this channel's state (DesignLengthConstants), so that the new
  // rate's pass length follows the block length the host set.
  CopyChannelParams(p, p);
}

void SetupRate(const RateTables& rate, EngineState& s, ChannelBank& k, ChannelMemory& m) {
  for (int e = kE0; e <= kE7; ++e) SetupChannel(rate, k.channels[e], Params(s, e), m.area[e]);
  // Linked before ResetBankHeader(), which finds the bank through s.
  s.channelBank = &k;
  ResetBankHeader(s);
  CopyEngineParams(s, s);
}

}  // namespace

void SetupChannel32000(ChannelState& c, ChannelParams& p, float* area) {
  SetupChannel(kRate32000, c, p, area);
}
void SetupChannel44100(ChannelState& c, ChannelParams& p, float* area) {
  SetupChannel(kRate44100, c, p, area);
}
void SetupChannel48000(ChannelState& c, ChannelParams& p, float* area) {
  SetupChannel(kRate48000, c, p, area);
}

void SetupRate32000(EngineState& s, ChannelBank& k, ChannelMemory& m) { SetupRate(kRate32000, s, k, m); }
void SetupRate44100(EngineState& s, ChannelBank& k, ChannelMemory& m) { SetupRate(kRate44100, s, k, m); }
void SetupRate48000(EngineState& s, ChannelBank& k, ChannelMemory& m) { SetupRate(kRate48000, s, k, m); }

// Returns a linked channel to its starting state while keeping its rate tables, memory pointers,
// decimator ring and ring write position. Calling it on a channel whose state was never set up
// would follow unset pointers.
void ResetChannelState(ChannelParams& p) {
  ChannelState& c = *p.state;
  std::fill(std::begin(c.bandState), std::end(c.bandState), 0.0f);
  c.levelGain = 1.0f;
  c.normalizerGain = 1.0f;
  c.targetGain = 1.0f;
  c.lastLevelGain = 1.0f;
  c.role = 0.0f;
  c.peakLevel = 0.0f;
  c.recoveryProgress = 0.0f;
  c.normalizerHit = 0;
  std::fill(c.historyA, c.historyA + kHistoryLength, 0.0f);
  std::fill(c.historyB, c.historyB + kHistoryLength, 0.0f);
  c.gateThreshold = kActivityGate;
  c.loudnessFloor = kDefaultLoudnessFloor;
  // Derived from the channel's present block length, not the default: a length of 512 gives
  // passLength 256, passScale 1.0 and signWeight 0.005.
  DesignLengthConstants(c, p.blockLength);
  // The list points into this same record, two words per band, so it is valid only for the record
  // it was built in; the sweep starts again at its first entry with all words listed.
  for (int i = 0; i < 2 * kBandCount; ++i) c.sweepList[i] = &c.bandState[i];
  c.sweepIndex = 0;
  c.sweepCount = 2 * kBandCount;
}

void ResetBankHeader(EngineState& s) {
  ChannelBank& k = *s.channelBank;
  k.frontPeakPrevious = 0.0f;
  k.frontPeakCurrent = 0.0f;
  k.backPeakPrevious = 0.0f;
  k.backPeakCurrent = 0.0f;
  k.centerPeakPrevious = 0.0f;
  k.centerPeakCurrent = 0.0f;
  k.sidePeakPrevious = 0.0f;
  k.sidePeakCurrent = 0.0f;
}

// Only the block length and the constants derived from it go back to the default; gains, histories
// and filter states are kept. Channels without a state just get the length, and the result is 0 in
// every case.
int32_t EngineRestart(EngineState& s) {
  for (int e = kE0; e <= kE7; ++e) {
    ChannelParams& p = Params(s, e);
    p.blockLength = kBlockLength;
    if (p.state != nullptr) DesignLengthConstants(*p.state, kBlockLength);
  }
  return 0;
}
