// Where each channel of a VLC audio stream sits among the leveler's host
// frame positions (FL 0, FR 1, FC 2, LFE 3, BL 4, BR 5, SL 6, SR 7), as the
// file tool places a file's speakers: VLC's rear pair is the back pair, its
// middle pair the side pair, and a middle pair without a rear pair feeds the
// back positions (5.1 with side speakers is leveled like 5.1). A mono stream
// is fed as the front pair with both channels equal.
#ifndef TAMBORIX_PLUGINS_VLC_CHANNELS_H
#define TAMBORIX_PLUGINS_VLC_CHANNELS_H

#include <cstdint>

namespace tamborix_vlc {

constexpr int kMaxStreamChannels = 8;

struct ChannelPlan {
  int channels = 0;       // channels of VLC's stream
  int hostChannels = 0;   // channels the tech is initialised with
  int position[kMaxStreamChannels] = {};  // host position of each stream channel, in VLC's order
  bool mono = false;      // one channel, fed to both front positions
  bool sidePair = false;  // a channel feeds a side position
  const char* refusal = nullptr;  // why the tech's groups cannot take the layout, or null
};

// `physical` is VLC's mask of AOUT_CHAN_* speakers; the stream's channels are
// those speakers in VLC's own order (left, right, middle left, middle right,
// rear left, rear right, rear centre, centre, LFE).
ChannelPlan PlanChannels(uint32_t physical);

}  // namespace tamborix_vlc

#endif  // TAMBORIX_PLUGINS_VLC_CHANNELS_H
