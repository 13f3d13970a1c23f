/*
 * Stands between libsndfile and a file descriptor as virtual I/O callbacks, keeping two views of
 * one file. Position and length are held as libsndfile counts them; Physical turns them into
 * places on disk, two bytes further on from byte 36 once a plain float header has been seen. That
 * choice is made when a header is written to a still empty file and then stays, so header rewrites
 * and sample data agree on the shift. Disk access goes by explicit offset, so the descriptor's own
 * position plays no part.
 */
#include "tools/file/wav_float_header.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tamborix {

namespace {

// The start of a plain float header: RIFF size WAVE, then "fmt " with a
// 16-byte body whose format tag is 3 (IEEE float), ending at byte 36.
constexpr sf_count_t kRiffSizeAt = 4;
constexpr sf_count_t kFmtSizeAt = 16;
constexpr sf_count_t kFmtTagAt = 20;
constexpr sf_count_t kFmtEnd = 36;
constexpr sf_count_t kExtension = 2;  // cbSize
constexpr uint32_t kPlainFmtSize = 16;
constexpr uint16_t kFloatTag = 3;

uint32_t Le32(const unsigned char* p) {
  // The top byte is widened to unsigned first, since shifting it by 24 as an int could reach the
  // sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool IsPlainFloatHeader(const unsigned char* p) {
  return std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVEfmt ", 8) == 0 &&
         Le32(p + kFmtSizeAt) == kPlainFmtSize && (p[kFmtTagAt] | (p[kFmtTagAt + 1] << 8)) == kFloatTag;
}

FloatWavHeaderIo* Self(void* p) { return static_cast<FloatWavHeaderIo*>(p); }

}  // namespace

SF_VIRTUAL_IO* FloatWavHeaderIo::Callbacks() {
  // The order is that of SF_VIRTUAL_IO's fields. One table serves every object, as each call
  // brings its object as user data.
  static SF_VIRTUAL_IO io = {Length, Seek, Read, Write, Tell};
  return &io;
}

sf_count_t FloatWavHeaderIo::Physical(sf_count_t logical) const {
  // Byte 35 stays at 35; byte 36 moves to 38.
  return extended_ && logical >= kFmtEnd ? logical + kExtension : logical;
}

bool FloatWavHeaderIo::PutAt(sf_count_t physical, const void* data, sf_count_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = pwrite(fd_, p, static_cast<size_t>(count), physical);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only the first failure is kept; 0 stands for a write that took no bytes yet gave no errno.
      if (error_ < 0) error_ = n < 0 ? errno : 0;
      return false;
    }
    p += n;
    physical += n;
    count -= n;
  }
  return true;
}

sf_count_t FloatWavHeaderIo::Length(void* self) { return Self(self)->length_; }

sf_count_t FloatWavHeaderIo::Seek(sf_count_t offset, int whence, void* self) {
  FloatWavHeaderIo* io = Self(self);
  switch (whence) {
    case SEEK_SET: io->position_ = offset; break;
    case SEEK_CUR: io->position_ += offset; break;
    case SEEK_END: io->position_ = io->length_ + offset; break;
    default: return -1;
  }
  return io->position_;
}

sf_count_t FloatWavHeaderIo::Tell(void* self) { return Self(self)->position_; }

sf_count_t FloatWavHeaderIo::Read(void* data, sf_count_t count, void* self) {
  FloatWavHeaderIo* io = Self(self);
  // Reads past the header only (libsndfile rereads no header while
  // writing); the added field is skipped.
  sf_count_t done = 0;
  char* p = static_cast<char*>(data);
  while (done < count) {
    const sf_count_t at = io->position_ + done;
    // A piece stops at byte 36, so no single pread runs across the added field; the next one
    // starts behind it.
    const sf_count_t piece = at < kFmtEnd ? std::min(count - done, kFmtEnd - at) : count - done;
    const ssize_t n = pread(io->fd_, p + done, static_cast<size_t>(piece), io->Physical(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  io->position_ += done;
  return done;
}

sf_count_t FloatWavHeaderIo::Write(const void* data, sf_count_t count, void* self) {
  FloatWavHeaderIo* io = Self(self);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const sf_count_t at = io->position_;
  // The header must come in one write of at least 36 bytes, because the check and the copy below
  // read that many.
  if (at == 0 && count >= kFmtEnd) {
    // The header, first written and rewritten when the file is finished.
    if (!io->extended_ && io->length_ == 0) io->extended_ = io->floatWav_ && IsPlainFloatHeader(p);
    if (io->extended_) {
      unsigned char head[kFmtEnd + kExtension] = {};
      std::memcpy(head, p, kFmtEnd);
      // Both sizes count the added field: the RIFF size grows by 2 and the format chunk's becomes
      // 18. The field itself is the zeroed tail of `head`.
      PutLe32(head + kRiffSizeAt, Le32(p + kRiffSizeAt) + kExtension);
      PutLe32(head + kFmtSizeAt, kPlainFmtSize + kExtension);
      if (!io->PutAt(0, head, sizeof head) ||
          !io->PutAt(kFmtEnd + kExtension, p + kFmtEnd, count - kFmtEnd)) {
        return 0;
      }
      // Advances by libsndfile's own count, without the two extra bytes, or its later offsets
      // would be shifted twice.
      io->position_ += count;
      // The maximum keeps a header rewrite from shrinking the length.
      io->length_ = std::max(io->length_, io->position_);
      return count;
    }
  }
  if (io->extended_ && at < kFmtEnd) {  // a partial header rewrite: not expected
    if (io->error_ < 0) io->error_ = 0;
    return 0;
  }
  if (!io->PutAt(io->Physical(at), p, count)) return 0;
  io->position_ += count;
  io->length_ = std::max(io->length_, io->position_);
  return count;
}

}  // namespace tamborix
