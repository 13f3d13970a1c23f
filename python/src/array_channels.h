// How an array's channels feed the leveler: as the tool feeds a file without
// a channel map (tools/file/channel_layout.h), so that an array and a file of the
// same samples are leveled alike: the same host positions, the same mono
// mapping, the same choice of the side pair.
#ifndef TAMBORIX_PYTHON_ARRAY_CHANNELS_H
#define TAMBORIX_PYTHON_ARRAY_CHANNELS_H

#include "tools/level_stream.h"

namespace tamborix::python {

// The host positions of `channels` channels in WAV order.
HostChannels ArrayChannels(int channels);

// Whether the tool turns the side pair on for `channels` channels in WAV
// order (when a channel reaches its positions).
bool DefaultSidePair(int channels);

}  // namespace tamborix::python

#endif  // TAMBORIX_PYTHON_ARRAY_CHANNELS_H
