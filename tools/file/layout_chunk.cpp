#include "tools/file/layout_chunk.h"

#include <sndfile.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace tamborix {

namespace {

constexpr uint32_t kUseChannelBitmap = 1u << 16;
constexpr size_t kHeaderBytes = 1 << 16;  // the chunks before the audio
constexpr size_t kLayoutBody = 12;         // tag, bitmap, description count

uint64_t Be(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Walks the chunks from `at` (a 4-byte type and a big-endian size of
// `sizeBytes`, padded to `pad`) up to the audio, for the layout chunk.
uint32_t Find(const std::vector<unsigned char>& h, size_t at, int sizeBytes, size_t pad,
              const char* layout, const char* audio) {
  const size_t head = 4 + static_cast<size_t>(sizeBytes);
  while (at + head <= h.size() && std::memcmp(&h[at], audio, 4) != 0) {
    const uint64_t size = Be(&h[at + 4], sizeBytes);
    if (std::memcmp(&h[at], layout, 4) == 0 && size >= kLayoutBody &&
        at + head + kLayoutBody <= h.size()) {
      const unsigned char* body = &h[at + head];
      return Be(body, 4) == kUseChannelBitmap ? static_cast<uint32_t>(Be(body + 4, 4)) : 0;
    }
    if (size > h.size()) break;
    at += head + size + (size % pad);
  }
  return 0;
}

}  // namespace

uint32_t LayoutBitmap(const std::string& path, int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_CAF && major != SF_FORMAT_AIFF) return 0;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> h(kHeaderBytes);
  in.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(h.size()));
  h.resize(static_cast<size_t>(in.gcount()));
  if (major == SF_FORMAT_CAF) {
    if (h.size() < 8 || std::memcmp(h.data(), "caff", 4) != 0) return 0;
    return Find(h, 8, 8, 1, "chan", "data");
  }
  if (h.size() < 12 || std::memcmp(h.data(), "FORM", 4) != 0) return 0;
  return Find(h, 12, 4, 2, "CHAN", "SSND");
}

}  // namespace tamborix
