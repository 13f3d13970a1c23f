// The speaker layouts of libobs against the tech's host frame; see
// obs_channel_map.h.
#include "plugins/obs/obs_channel_map.h"

#include <media-io/audio-io.h>

namespace tamborix_obs {

namespace {

// Tech positions: 0 FL, 1 FR, 2 C, 3 LFE, 4 BL, 5 BR, 6 SL, 7 SR.
constexpr int8_t S = kSilent;
constexpr ChannelMap kMono = {1, 2, {0, 0, S, S, S, S, S, S}, {0}};
constexpr ChannelMap kStereo = {2, 2, {0, 1, S, S, S, S, S, S}, {0, 1}};
constexpr ChannelMap k21 = {3, 4, {0, 1, S, 2, S, S, S, S}, {0, 1, 3}};
constexpr ChannelMap k40 = {4, 6, {0, 1, 2, S, 3, 3, S, S}, {0, 1, 2, 4}};
constexpr ChannelMap k41 = {5, 6, {0, 1, 2, 3, 4, 4, S, S}, {0, 1, 2, 3, 4}};
constexpr ChannelMap k51 = {6, 6, {0, 1, 2, 3, 4, 5, S, S}, {0, 1, 2, 3, 4, 5}};
constexpr ChannelMap k71 = {8, 8, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}};

}  // namespace

const ChannelMap* ChannelMapOf(int speakerLayout) {
  switch (speakerLayout) {
    case SPEAKERS_MONO: return &kMono;
    case SPEAKERS_STEREO: return &kStereo;
    case SPEAKERS_2POINT1: return &k21;
    case SPEAKERS_4POINT0: return &k40;
    case SPEAKERS_4POINT1: return &k41;
    case SPEAKERS_5POINT1: return &k51;
    case SPEAKERS_7POINT1: return &k71;
    default: return nullptr;
  }
}

}  // namespace tamborix_obs
