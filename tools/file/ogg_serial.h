// An Ogg file's stream serial number, set to a fixed value. libsndfile
// draws the serial of each Ogg stream it writes at random, so two runs on
// the same input gave different bytes; a file of one logical stream may
// carry any serial, and its pages are rewritten in place with the CRC each
// page header holds recomputed.
#ifndef TAMBORIX_TOOLS_OGG_SERIAL_H
#define TAMBORIX_TOOLS_OGG_SERIAL_H

#include <cstdint>
#include <string>

namespace tamborix {

// The serial every Ogg output gets ("TAMB").
constexpr uint32_t kOggSerial = 0x424D4154u;

// Rewrites every page of the Ogg file at `path` with `serial`. Throws
// RunError when the file cannot be read or written, or is not a sequence
// of Ogg pages of one stream.
void SetOggSerial(const std::string& path, uint32_t serial = kOggSerial);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_OGG_SERIAL_H
