// How OBS Studio's speaker layouts meet the tech's host frame: which OBS
// channel feeds each frame position, and from which position each OBS
// channel takes its output.
//
// OBS's channel orders (libobs media-io/audio-io.h) are those of the WAV
// masks, so 5.1 and 7.1 map position for position. A channel that stands
// alone for a pair (mono's one channel, the back centre of 4.0 and 4.1) is
// fed to both channels of the pair and takes the first one's output back,
// the way `tamborix level` feeds a mono file to the front pair.
#ifndef TAMBORIX_PLUGINS_OBS_CHANNEL_MAP_H
#define TAMBORIX_PLUGINS_OBS_CHANNEL_MAP_H

#include <cstdint>

namespace tamborix_obs {

constexpr int kMaxTechChannels = 8;
constexpr int8_t kSilent = -1;

struct ChannelMap {
  int obsChannels;                  // channels OBS hands the filter
  int techChannels;                 // the tech's channel count
  int8_t feed[kMaxTechChannels];    // OBS channel of each tech position, or kSilent
  int8_t take[kMaxTechChannels];    // tech position of each OBS channel
};

// The map of an OBS speaker layout (its enum speaker_layout value); null for
// SPEAKERS_UNKNOWN and values libobs does not define.
const ChannelMap* ChannelMapOf(int speakerLayout);

}  // namespace tamborix_obs

#endif  // TAMBORIX_PLUGINS_OBS_CHANNEL_MAP_H
