// Where each channel of a file sits among the leveler's host positions
// (FL 0, FR 1, FC 2, LFE 3, BL 4, BR 5, SL 6, SR 7), from the speakers the
// file's channel map names, or in file order when it names none.
#ifndef TAMBORIX_TOOLS_CHANNEL_LAYOUT_H
#define TAMBORIX_TOOLS_CHANNEL_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace tamborix {

constexpr int kHostPositions = 8;
constexpr int kFirstSidePosition = 6;

struct ChannelPlan {
  int fileChannels = 0;
  // Channels the leveler is initialised with: one past the highest position
  // used, and two for a mono file, which is fed as the front pair with both
  // channels equal.
  int hostChannels = 0;
  std::vector<int> position;  // host position of each file channel
  std::vector<int> map;       // the file's map (libsndfile speakers), empty if none
  std::string warning;        // why a map that was there is not followed, or ""

  bool Mono() const { return fileChannels == 1; }
  // True when a channel is fed to the side pair's positions.
  bool UsesSidePair() const;
};

// `map` holds one libsndfile speaker per channel, or is empty when the file
// has none; `maskWasZero` tells a WAVE_FORMAT_EXTENSIBLE mask of 0 apart.
// Throws UsageError, naming the speaker, when the map names one the
// leveler has no position for or names one twice.
ChannelPlan PlanChannels(const std::string& path, int channels, const std::vector<int>& map,
                         bool maskWasZero);

// The speakers a reader assumes for a format without a map: FLAC's or
// Vorbis' (and Opus') own order for the channel count, else the WAV order
// FL FR FC LFE BL BR SL SR.
std::vector<int> ImpliedSpeakers(int format, int channels);
// The speakers of a WAVE_FORMAT_EXTENSIBLE channel mask (also the
// WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag of FLAC and Ogg), in bit order, and
// the mask of a map.
std::vector<int> MaskSpeakers(uint32_t mask);
uint32_t ChannelMask(const std::vector<int>& map);
// The speakers (distinct, 1 to 8) in the order of the slots of Vorbis'
// channel order for their count, which Opus' mapping family 1 shares and
// which Ogg's readers follow whatever a mask tag says: each speaker in its
// own slot, a side pair in the back slots of an order without a side pair
// (six channels: 5.1(side) as 5.1) and a back pair in the side slots of
// one without a back pair. Empty when they do not fit (2.1 and 3.0(back):
// Vorbis' three channels are L C R). Writer and reader of the mask tag in
// Ogg both place the tag's speakers so.
std::vector<int> VorbisSlots(const std::vector<int>& speakers);
// True when two maps name the same distinct speakers, in any order.
bool SameSet(const std::vector<int>& a, const std::vector<int>& b);

// The order of the output's channels: the output's readers expect the
// speakers of a format without a map in its own order, and those of an
// extensible header in the order of their mask bits.
struct OutputOrder {
  std::vector<int> fromFileChannel;  // the input channel each output channel carries
  std::vector<int> map;              // the output's speakers, in its order; empty if none
  bool maskTag = false;  // FLAC or Ogg: the map goes into the channel mask tag
  bool lost = false;     // a format that cannot say which speakers it has
  bool slotted = false;  // Ogg: the speakers are in the slots of Vorbis' order
};
OutputOrder OrderFor(const ChannelPlan& plan, int format, bool holdsMap);
// True when two maps name the same speakers in the same order (libsndfile
// has two names for each front speaker).
bool SameSpeakers(const std::vector<int>& a, const std::vector<int>& b);

// "FL FR FC ..." for a map, for messages.
std::string SpeakerNames(const std::vector<int>& map);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_CHANNEL_LAYOUT_H
