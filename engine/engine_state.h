// The leveling engine's records: everything the engine knows lives in four
// caller-owned memory blocks (EngineState, ChannelBank, BlockWorkspace,
// ChannelMemory), tied together by an EngineHandle. The engine never
// allocates; every operation receives the records it works on.
#ifndef TAMBORIX_ENGINE_ENGINE_STATE_H
#define TAMBORIX_ENGINE_ENGINE_STATE_H

#include <atomic>
#include <cstdint>

// ---------------------------------------------------------------------------
// Engine channels and groups
// ---------------------------------------------------------------------------
//
// The orderings, side by side: each speaker's place in every numbering the
// engine and the tech use. The code of each numbering points here.
//
//   speaker      host  engine  param  group (its       meter      phase 2  phase 4    phase 5
//                pos.  chan.   slot   envelope row)    group      group    analysis   group
//   front left   0     e0      0      kGroupFront  0   kFront  0  3rd      1st, pair  1st
//   front right  1     e1      1      kGroupFront  0   kFront  0  3rd      1st, pair  1st
//   centre       2     e4      6      kGroupCentre 2   kCenter 1  1st      last       3rd
//   LFE          3     e5      7      kGroupLfe    3   -          2nd      -          4th, copy
//   back left    4     e2      2      kGroupBack   1   kBack   2  4th      2nd, pair  2nd
//   back right   5     e3      3      kGroupBack   1   kBack   2  4th      2nd, pair  2nd
//   side left    6     e6      4      kGroupSide   4   kSide   3  5th *    3rd, pair  5th *
//   side right   7     e7      5      kGroupSide   4   kSide   3  5th *    3rd, pair  5th *
//
// ("pair": the pair's leader, its louder channel, is analysed for both; "*":
// while the side pair is on, otherwise the block frame silences it.)
//
//  * host position: the channel's place in an interleaved host frame
//    (kChannelOfHostPosition, kHostPositionOfChannel below).
//  * engine channel: EngineChannel; every record and per-channel loop goes
//    by it, e0 to e7.
//  * parameter slot: the channel's ChannelParams within
//    EngineState::channelParams, declared e0 e1 e2 e3 e6 e7 e4 e5
//    (kParamsSlotOfChannel; always reach a record through Params()).
//  * group: ChannelGroup, also the group's row of second-stage envelopes in
//    the workspace (GroupEnvelope).
//  * meter group: the order of the tech's level meters (TechMeterGroup,
//    DLL_TAMBORIX/tech_meters.h), which has no LFE.
//  * phase 2 (control/normalize_groups.cpp) runs the groups centre, LFE,
//    front, back, side; phase 4 (control/analyse_groups.cpp) analyses the
//    front, back and side pairs' leaders (the louder channel of each pair),
//    then the centre; phase 5 (stages/leveler_gain.cpp) levels front, back,
//    centre, copies the LFE, then levels the side pair (control/phases.h).
//    Phase 3 (control/delay_channels.cpp) goes by engine channel.

// Engine channel numbers. Every per-channel loop visits e0 to e7 in order.
enum EngineChannel : int {
  kE0 = 0,  // front pair, first   (host position 0)
  kE1 = 1,  // front pair, second  (host position 1)
  kE2 = 2,  // back pair, first    (host position 4)
  kE3 = 3,  // back pair, second   (host position 5)
  kE4 = 4,  // centre              (host position 2)
  kE5 = 5,  // LFE, delayed only   (host position 3)
  kE6 = 6,  // side pair, first    (host position 6), only while switched on
  kE7 = 7,  // side pair, second   (host position 7)

  // The same channels by the speaker a host puts at each position (0 to 7:
  // front left, front right, centre, LFE, back left, back right, side left,
  // side right), for readers; the records and every loop go by e0..e7.
  kFrontLeft = kE0,
  kFrontRight = kE1,
  kBackLeft = kE2,
  kBackRight = kE3,
  kCentre = kE4,
  kLfe = kE5,
  kSideLeft = kE6,
  kSideRight = kE7,
};
constexpr int kEngineChannels = 8;

// Channel groups; the value is also the group's envelope row (the orderings
// above).
enum ChannelGroup : int {
  kGroupFront = 0,
  kGroupBack = 1,
  kGroupCentre = 2,
  kGroupLfe = 3,
  kGroupSide = 4,
};
constexpr int kChannelGroups = 5;

// Host frame position of each engine channel, and the reverse (the orderings
// above).
constexpr int kHostPositionOfChannel[kEngineChannels] = {0, 1, 4, 5, 2, 3, 6, 7};
constexpr int kChannelOfHostPosition[kEngineChannels] = {kE0, kE1, kE4, kE5,
                                                         kE2, kE3, kE6, kE7};

// Block and memory geometry.
constexpr int kBlockLength = 256;        // samples per channel per block
constexpr int kLookAhead = 14;           // look-ahead of each gain stage
constexpr int kMaxPassLength = 512;      // the workspace is sized for it
constexpr int kBandCount = 16;           // loudness analysis bands
constexpr int kLevelRanges = 5;          // peak-level ranges of the band weights
constexpr int kDecimatorTaps = 17;       // decimating low-pass filter
constexpr int kHistoryLength = kMaxPassLength + kLookAhead;  // 526
constexpr int kChannelMemoryFloats = kDecimatorTaps + 2 * kHistoryLength;  // 1069
constexpr int kWorkspaceFloats = 15 * kMaxPassLength + 70;                 // 7750

// ---------------------------------------------------------------------------
// Fields shared with the host's parameter thread
// ---------------------------------------------------------------------------

// A 32-bit field that the parameter thread stores while a block may read it.
// Relaxed order is enough: each field is independent and takes effect at its
// next read.
template <typename T>
class SharedField {
 public:
  SharedField() = default;
  SharedField(const SharedField&) = delete;
  SharedField& operator=(const SharedField&) = delete;
  operator T() const { return value_.load(std::memory_order_relaxed); }
  SharedField& operator=(T v) {
    value_.store(v, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<T> value_{};
};
static_assert(sizeof(SharedField<float>) == 4 && std::atomic<float>::is_always_lock_free,
              "shared float fields must be lock-free 32-bit words");
static_assert(sizeof(SharedField<int32_t>) == 4 && std::atomic<int32_t>::is_always_lock_free,
              "shared int32 fields must be lock-free 32-bit words");

struct ChannelState;
struct ChannelBank;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One channel's parameters; eight of them live inside EngineState.
struct ChannelParams {
  SharedField<int32_t> sidePairOn;  // e6/e7: side pair processed (0, 1); e6's is read
  SharedField<int32_t> mode;        // leveling mode 0, 1, 2; e0's is read
  float maxGain;                    // upper clamp of the target gain [0.25, 256]
  float centerRampScale;            // e4: factor on the centre's gain step [0.0001, 1]
  float frontRampScale;             // e0: factor on the front pair's gain step
  float backRampScale;              // e2: factor on the back pair's gain step
  float sideRampScale;              // e6: factor on the side pair's gain step
  int32_t blockLength;              // samples per algorithm block [160, 1008]; 256 in use
  ChannelState* state;              // this channel's record in the ChannelBank, or null
};

// What the host controls, and one parameter record per channel.
struct EngineState {
  SharedField<int32_t> enabled;     // 1 = leveling on, 0 = bypass gain times delayed input
  SharedField<float> inputGain;     // gain before the algorithm [0, 32]
  SharedField<float> outputGain;    // gain after the trims [0, 4]
  SharedField<float> bypassGain;    // gain of the output while leveling is off [0, 1]
  SharedField<float> centerTrim;    // output trim of e4 [0.001, 1]
  SharedField<float> frontTrim;     // output trim of e0, e1 [0.001, 1]
  SharedField<float> backTrim;      // output trim of e2, e3 [0.001, 1]
  SharedField<float> sideTrim;      // output trim of e6, e7 [0.001, 1]
  float rateScale;                  // scales the mode's normalizer rate [0, 1]
  // Declared in the order e0, e1, e2, e3, e6, e7, e4, e5; always reach a
  // channel's record through Params().
  ChannelParams channelParams[kEngineChannels];
  ChannelBank* channelBank;         // bank prepared by the last per-rate setup, or null
};

// Slot of each engine channel's record within EngineState::channelParams
// (the orderings above).
constexpr int kParamsSlotOfChannel[kEngineChannels] = {0, 1, 2, 3, 6, 7, 4, 5};

inline ChannelParams& Params(EngineState& s, int channel) {
  return s.channelParams[kParamsSlotOfChannel[channel]];
}
inline const ChannelParams& Params(const EngineState& s, int channel) {
  return s.channelParams[kParamsSlotOfChannel[channel]];
}

// One channel's design and running state.
struct ChannelState {
  const float* bandCoeffs[kBandCount];   // band b's (c0, c1, c2); band 0 highest
  int32_t bypassed;                      // 1 while leveling is off (block-peak stage idles)
  float bandState[2 * kBandCount];       // two filter state words per band
  // The two look-ahead delays' histories. The letters follow the record
  // layout, not the order of the stages: historyA is the SECOND stage's
  // (stages/second_delay.cpp, phase 3), historyB the FIRST stage's
  // (stages/first_delay.cpp, phase 2).
  float* historyA;                       // second delay stage's history (526 floats)
  float* historyB;                       // first delay stage's history (526 floats)
  float* decimatorRing;                  // decimating filter's 17-float ring
  int32_t decimatorTaps;                 // ring length, 17
  float* decimatorWrite;                 // ring slot that receives the next sample
  int32_t lookAheadLength;               // delay of the second stage, 14
  float levelGain;                       // group's leveling gain (pair: first channel)
  float normalizerGain;                  // normalizer gain
  float levelRate;                       // e0: per-sample approach coefficient of levelGain
  float levelStep;                       // per-sample increment of levelGain this block
  float normalizerStep;                  // per-sample increment of normalizerGain this block
  float targetGain;                      // target of levelGain from the loudness stage
  float role;                            // role code for the delay stages
  float peakLevel;                       // frame peak of the latest measuring stage
  float lastLevelGain;                   // last gain-curve value of the previous block
  float meanSquare;                      // mean square of the delayed channel buffer
  float loudnessFloor;                   // a total at or below it keeps targetGain, 0.05
  int32_t samplesPerMs;                  // 32, 44 or 48: tells the rate
  float passScale;                       // 256 / passLength
  float signWeight;                      // 1.28 / passLength
  const float* weightTables[kLevelRanges];  // band weights, quietest range first
  float weightLevels[kLevelRanges];      // reference levels, loudest range first
  float passReciprocal;                  // 1 / passLength
  int32_t fullRateBands;                 // bands below it run at the full rate
  int32_t passLength;                    // samples per pass
  int32_t activityFlag;                  // 1: activity measure above 0.575 this block
  int32_t holdFlag;                      // 1: group inactive, gain held, channel copied
  float selectedLevel;                   // reference level chosen by the loudness stage
  float gateThreshold;                   // activity gate, 0.0001
  float normalizerRate;                  // per-sample approach coefficient of normalizerGain
  float normalizerTarget;                // target of normalizerGain
  float recoveryProgress;                // normalizer recovery after ceiling hits
  int32_t normalizerHit;                 // 1: the normalizer's last sample hit its ceiling
  int32_t frontLeaderFirst;              // e0: front pair's first channel led the analysis
  int32_t backLeaderFirst;               // e0: same for the back pair
  int32_t sideLeaderFirst;               // e0: same for the side pair
  float* sweepList[2 * kBandCount];      // band state words visited by the denormal sweep
  int32_t sweepIndex;                    // next sweepList entry
  int32_t sweepCount;                    // number of sweepList entries, 32
};

// Header shared by all channels, then the eight channel records.
struct ChannelBank {
  float frontPeakPrevious;   // front pair's block input peak, previous block
  float frontPeakCurrent;    // ... current block
  float backPeakPrevious;    // back pair, previous
  float backPeakCurrent;     // back pair, current
  float centerPeakPrevious;  // centre, previous
  float centerPeakCurrent;   // centre, current
  float sidePeakPrevious;    // side pair, previous
  float sidePeakCurrent;     // side pair, current
  float modeRate;            // rateScale times the mode's normalizer rate
  float fixedRate;           // normalizer rate of an active waveform, 2.5e-6
  float signSplitPositive;   // activity measure: weighted count of (+, -) pairs
  float signSplitNegative;   // activity measure: weighted count of (-, +) pairs
  float activityMeasure;     // activity measure of the latest call
  ChannelState channels[kEngineChannels];  // e0 to e7
};

// Scratch of one block, sized for a pass of 512 samples.
struct BlockWorkspace {
  float data[kWorkspaceFloats];
};

// Per channel: decimator ring (17), second-stage history (526), first-stage
// history (526).
struct ChannelMemory {
  float area[kEngineChannels][kChannelMemoryFloats];
};

// The engine's four blocks, owned by whoever created them.
struct EngineHandle {
  EngineState* state;
  ChannelBank* bank;
  BlockWorkspace* workspace;
  ChannelMemory* memory;
};

// Layout of the BlockWorkspace for a pass of n samples.
inline float* ScratchRow(BlockWorkspace& w, int row, int n) { return w.data + row * n; }
inline float* GroupEnvelope(BlockWorkspace& w, int group, int n) {
  return w.data + 2 * n + group * (n + kLookAhead);
}
// The row every group's first look-ahead stage writes its envelope into in
// phase 2 (control/normalize_groups.cpp), one group after the other: each
// group's normalizer reads the row before the next group's first stage
// writes it anew, so one row serves them all. It is the front group's
// second-stage row; phase 3 then writes the second-stage envelopes of every
// group over it (the first stage's 270 floats reach into the next group's
// row at a pass shorter than the block).
inline float* FirstStageEnvelope(BlockWorkspace& w, int n) {
  return GroupEnvelope(w, kGroupFront, n);
}
inline float* ChannelBuffer(BlockWorkspace& w, int channel, int n) {
  return w.data + 7 * n + 5 * kLookAhead + channel * n;
}

#endif  // TAMBORIX_ENGINE_ENGINE_STATE_H
