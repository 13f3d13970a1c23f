#include "tools/file/header_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tamborix {

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }
uint32_t Be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint64_t Be64(const unsigned char* p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }
void PutLe(unsigned char* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutBe(unsigned char* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}
bool Is(const Bytes& h, size_t at, const char* id) {
  return at + 4 <= h.size() && std::memcmp(h.data() + at, id, 4) == 0;
}

// Bytes to put into the header at a place, after the patches in place.
struct Insertion {
  size_t at = 0;
  Bytes bytes;
};

// A float WAV's plain header: RIFF size WAVE, then "fmt " with a 16-byte
// body whose format tag is 3 (IEEE float), ending at byte 36.
constexpr size_t kFmtEnd = 36;
constexpr uint32_t kPlainFmtSize = 16;
constexpr uint16_t kPcmTag = 1, kFloatTag = 3;

Insertion MendFloatWav(Bytes& h) {
  if (h.size() < kFmtEnd || !Is(h, 0, "RIFF") || !Is(h, 8, "WAVE") || !Is(h, 12, "fmt ") ||
      Le32(&h[16]) != kPlainFmtSize || (h[20] | (h[21] << 8)) != kFloatTag) {
    return {};
  }
  const Bytes extension(2, 0);  // cbSize
  PutLe(&h[4], Le32(&h[4]) + extension.size(), 4);
  PutLe(&h[16], kPlainFmtSize + extension.size(), 4);
  return {kFmtEnd, extension};
}

// A channel layout of Core Audio's, as CAF's 'chan' and AIFF's 'CHAN'
// chunk hold it: the layout tag, a bitmap, no channel descriptions. The
// bitmap's bits are the WAVE_FORMAT_EXTENSIBLE mask's.
constexpr uint32_t kUseChannelBitmap = 1u << 16;
constexpr uint32_t kMpeg51A = (121u << 16) | 6;  // L R C LFE Ls Rs
constexpr size_t kLayoutBody = 12;

void PutLayout(unsigned char* body, uint32_t mask) {
  PutBe(body, kUseChannelBitmap, 4);
  PutBe(body + 4, mask, 4);
  PutBe(body + 8, 0, 4);
}

// libsndfile's 'chan' chunk is kept where it names the speakers as ffmpeg
// reads them; MPEG_5_1_A (libsndfile's tag for 5.1) is not.
bool KeepsLayout(const unsigned char* body) { return Be32(body) != kMpeg51A; }

// CAF: libsndfile pads the header with a 'free' chunk, whose first bytes
// take the layout where libsndfile wrote none.
Insertion MendCaf(Bytes& h, uint32_t mask) {
  constexpr size_t kChunkHead = 12;  // type, 64-bit size
  size_t at = 8, chan = 0, free = 0;
  while (at + kChunkHead <= h.size() && !Is(h, at, "data")) {
    if (Is(h, at, "chan")) chan = at;
    if (Is(h, at, "free")) free = at;
    at += kChunkHead + Be64(&h[at + 4]);
  }
  if (chan != 0 && Be64(&h[chan + 4]) >= kLayoutBody && chan + kChunkHead + kLayoutBody <= h.size()) {
    if (!KeepsLayout(&h[chan + kChunkHead])) PutLayout(&h[chan + kChunkHead], mask);
  } else if (chan == 0 && free != 0 && Be64(&h[free + 4]) >= kChunkHead + kLayoutBody &&
             free + 2 * kChunkHead + kLayoutBody <= h.size()) {
    const uint64_t freeSize = Be64(&h[free + 4]);
    std::memcpy(&h[free], "chan", 4);
    PutBe(&h[free + 4], kLayoutBody, 8);
    PutLayout(&h[free + kChunkHead], mask);
    const size_t rest = free + kChunkHead + kLayoutBody;
    std::memcpy(&h[rest], "free", 4);
    PutBe(&h[rest + 4], freeSize - kChunkHead - kLayoutBody, 8);
  }
  return {};
}

// AIFF: a 'CHAN' chunk after the common chunk, where libsndfile wrote none.
Insertion MendAiff(Bytes& h, uint32_t mask) {
  constexpr size_t kChunkHead = 8;  // type, 32-bit size
  if (!Is(h, 0, "FORM")) return {};
  size_t at = 12, commEnd = 0, chan = 0;
  while (at + kChunkHead <= h.size() && !Is(h, at, "SSND")) {
    const uint32_t size = Be32(&h[at + 4]);
    const size_t start = at;
    at += kChunkHead + size + (size & 1);
    if (Is(h, start, "CHAN")) chan = start;
    if (Is(h, start, "COMM")) commEnd = at;
  }
  if (chan != 0) {
    if (Be32(&h[chan + 4]) >= kLayoutBody && chan + kChunkHead + kLayoutBody <= h.size() &&
        !KeepsLayout(&h[chan + kChunkHead])) {
      PutLayout(&h[chan + kChunkHead], mask);
    }
    return {};
  }
  if (commEnd == 0 || commEnd > h.size()) return {};
  Bytes chunk(kChunkHead + kLayoutBody);
  std::memcpy(chunk.data(), "CHAN", 4);
  PutBe(&chunk[4], kLayoutBody, 4);
  PutLayout(&chunk[kChunkHead], mask);
  PutBe(&h[4], Be32(&h[4]) + chunk.size(), 4);
  return {commEnd, chunk};
}

// W64: the plain 16-byte format chunk made WAVE_FORMAT_EXTENSIBLE (cbSize
// 22, valid bits, the mask, the subformat GUID of PCM or float).
Insertion MendW64(Bytes& h, uint32_t mask) {
  constexpr size_t kRiffSize = 16, kFmt = 40, kFmtSize = 56, kBody = 64, kGuidHead = 24;
  if (h.size() < kBody + kPlainFmtSize || !Is(h, 0, "riff") || !Is(h, kFmt, "fmt ") ||
      Le64(&h[kFmtSize]) != kGuidHead + kPlainFmtSize) {
    return {};
  }
  const uint16_t tag = h[kBody] | (h[kBody + 1] << 8);
  if (tag != kPcmTag && tag != kFloatTag) return {};
  constexpr uint16_t kExtensible = 0xFFFE;
  static const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  Bytes extension(24);
  PutLe(&extension[0], 22, 2);                            // cbSize
  PutLe(&extension[2], h[kBody + 14] | (h[kBody + 15] << 8), 2);  // valid bits
  PutLe(&extension[4], mask, 4);
  PutLe(&extension[8], tag, 2);
  std::memcpy(&extension[10], kGuidTail, sizeof kGuidTail);
  PutLe(&h[kBody], kExtensible, 2);
  PutLe(&h[kFmtSize], kGuidHead + kPlainFmtSize + extension.size(), 8);
  PutLe(&h[kRiffSize], Le64(&h[kRiffSize]) + extension.size(), 8);
  return {kBody + kPlainFmtSize, extension};
}

HeaderIo* Self(void* p) { return static_cast<HeaderIo*>(p); }

}  // namespace

SF_VIRTUAL_IO* HeaderIo::Callbacks() {
  static SF_VIRTUAL_IO io = {Length, Seek, Read, Write, Tell};
  return &io;
}

sf_count_t HeaderIo::Physical(sf_count_t logical) const {
  return inserted_ > 0 && logical >= insertAt_ ? logical + inserted_ : logical;
}

bool HeaderIo::PutAt(sf_count_t physical, const void* data, sf_count_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = pwrite(fd_, p, static_cast<size_t>(count), physical);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error_ < 0) error_ = n < 0 ? errno : 0;
      return false;
    }
    p += n;
    physical += n;
    count -= n;
  }
  return true;
}

sf_count_t HeaderIo::Length(void* self) { return Self(self)->length_; }

sf_count_t HeaderIo::Seek(sf_count_t offset, int whence, void* self) {
  HeaderIo* io = Self(self);
  switch (whence) {
    case SEEK_SET: io->position_ = offset; break;
    case SEEK_CUR: io->position_ += offset; break;
    case SEEK_END: io->position_ = io->length_ + offset; break;
    default: return -1;
  }
  return io->position_;
}

sf_count_t HeaderIo::Tell(void* self) { return Self(self)->position_; }

sf_count_t HeaderIo::Read(void* data, sf_count_t count, void* self) {
  HeaderIo* io = Self(self);
  // Reads past the header only (libsndfile rereads no header while
  // writing); the bytes the mending added are skipped.
  sf_count_t done = 0;
  char* p = static_cast<char*>(data);
  while (done < count) {
    const sf_count_t at = io->position_ + done;
    const sf_count_t piece =
        io->inserted_ > 0 && at < io->insertAt_ ? std::min(count - done, io->insertAt_ - at)
                                                : count - done;
    const ssize_t n = pread(io->fd_, p + done, static_cast<size_t>(piece), io->Physical(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  io->position_ += done;
  return done;
}

bool HeaderIo::Mend(std::vector<unsigned char>& header) {
  Insertion insertion;
  const int major = format_ & SF_FORMAT_TYPEMASK;
  const int subtype = format_ & SF_FORMAT_SUBMASK;
  if (major == SF_FORMAT_WAV && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE)) {
    insertion = MendFloatWav(header);
  } else if (mask_ != 0 && major == SF_FORMAT_CAF) {
    insertion = MendCaf(header, mask_);
  } else if (mask_ != 0 && major == SF_FORMAT_AIFF) {
    insertion = MendAiff(header, mask_);
  } else if (mask_ != 0 && major == SF_FORMAT_W64) {
    insertion = MendW64(header, mask_);
  }
  const sf_count_t at = static_cast<sf_count_t>(insertion.at);
  const sf_count_t n = static_cast<sf_count_t>(insertion.bytes.size());
  if (!decided_) {
    decided_ = true;
    insertAt_ = at;
    inserted_ = n;
  } else if (n != inserted_ || (n > 0 && at != insertAt_)) {
    return false;  // a rewritten header that mends otherwise: not expected
  }
  header.insert(header.begin() + static_cast<std::ptrdiff_t>(at), insertion.bytes.begin(),
                insertion.bytes.end());
  return true;
}

sf_count_t HeaderIo::Write(const void* data, sf_count_t count, void* self) {
  HeaderIo* io = Self(self);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const sf_count_t at = io->position_;
  if (at == 0) {
    // The header, first written and rewritten when the file is finished.
    std::vector<unsigned char> header(p, p + count);
    if (!io->Mend(header)) {
      if (io->error_ < 0) io->error_ = 0;
      return 0;
    }
    if (!io->PutAt(0, header.data(), static_cast<sf_count_t>(header.size()))) return 0;
  } else if (io->inserted_ > 0 && at < io->insertAt_) {
    if (io->error_ < 0) io->error_ = 0;  // a partial header rewrite: not expected
    return 0;
  } else if (!io->PutAt(io->Physical(at), p, count)) {
    return 0;
  }
  io->position_ += count;
  io->length_ = std::max(io->length_, io->position_);
  return count;
}

}  // namespace tamborix
