// The channel layout of a CAF or AIFF file as a bitmap of speakers (CAF's
// 'chan' and AIFF's 'CHAN' chunk with the layout tag UseChannelBitmap),
// which the tool writes for three channels or more and libsndfile does not
// read: its bits are those of a WAVE_FORMAT_EXTENSIBLE channel mask, and
// the channels are in the order of their bits.
#ifndef TAMBORIX_TOOLS_LAYOUT_CHUNK_H
#define TAMBORIX_TOOLS_LAYOUT_CHUNK_H

#include <cstdint>
#include <string>

namespace tamborix {

// The bitmap, or 0 when the file has none (or is not a CAF or AIFF file,
// or cannot be read). Reads the file's header only.
uint32_t LayoutBitmap(const std::string& path, int format);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_LAYOUT_CHUNK_H
