// Where each channel of a file sits among the leveler's host positions
// (FL 0, FR 1, FC 2, LFE 3, BL 4, BR 5, SL 6, SR 7), from the speakers the
// file's channel map names, or in file order when it names none.
#ifndef TAMBORIX_TOOLS_CHANNEL_LAYOUT_H
#define TAMBORIX_TOOLS_CHANNEL_LAYOUT_H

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

// The speakers a reader assumes for a format without a map: FLAC's own
// order for the channel count, else the WAV order FL FR FC LFE BL BR SL SR.
std::vector<int> ImpliedSpeakers(int format, int channels);
// True when two maps name the same speakers in the same order (libsndfile
// has two names for each front speaker).
bool SameSpeakers(const std::vector<int>& a, const std::vector<int>& b);

// "FL FR FC ..." for a map, for messages.
std::string SpeakerNames(const std::vector<int>& map);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_CHANNEL_LAYOUT_H
