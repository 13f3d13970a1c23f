/*
 * Gives each page of a single-stream Ogg file a new serial, working in place on one file
 * descriptor. A page is read in three steps, because each part tells the size of the next: fixed
 * header, segment table, body. The whole page must be in memory, since its checksum also covers
 * the body. Any failed step clears `ok`, which ends the walk and leads to one shared throw after
 * the descriptor is closed.
 */
#include "tools/file/ogg_serial.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "tools/errors.h"

namespace tamborix {

namespace {

// The page header (RFC 3533): capture pattern, version, header type,
// granule position, serial, page sequence number, CRC, segment count, then
// the segment table.
constexpr size_t kHeaderBytes = 27;
constexpr size_t kSerialAt = 14;
constexpr size_t kCrcAt = 22;
constexpr size_t kSegmentsAt = 26;

// The CRC of Ogg pages: polynomial 0x04c11db7, not reflected, initial 0,
// computed over the page with its CRC field zeroed.
std::array<uint32_t, 256> CrcTable() {
  // Entry i is the remainder of byte i after eight shifts: for i = 1 the bit reaches the top after
  // seven, and the eighth gives 0x04C11DB7.
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[i] = r;
  }
  return table;
}

uint32_t PageCrc(const std::vector<unsigned char>& page) {
  static const std::array<uint32_t, 256> table = CrcTable();
  uint32_t crc = 0;
  for (unsigned char b : page) crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

// Least significant byte first: 0x424D4154 is stored as 54 41 4D 42.
void PutLittleEndian(unsigned char* at, uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<unsigned char>(v >> (8 * k));
}

// pread may return less than asked, hence the loop; end of file counts as failure, while n = 0
// succeeds (a page without segments).
bool ReadAt(int fd, unsigned char* data, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t got = pread(fd, data, n, at);
    if (got <= 0) return false;
    data += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

bool WriteAt(int fd, const unsigned char* data, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t put = pwrite(fd, data, n, at);
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
    at += put;
  }
  return true;
}

}  // namespace

void SetOggSerial(const std::string& path, uint32_t serial) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) throw RunError("cannot open " + path + ": " + std::strerror(errno));
  const off_t size = lseek(fd, 0, SEEK_END);
  std::vector<unsigned char> page;
  off_t at = 0;
  // An empty file fails here, as does a failed lseek (-1).
  bool ok = size > 0;
  uint32_t original = 0;
  while (ok && at < size) {
    page.resize(kHeaderBytes);
    ok = ReadAt(fd, page.data(), kHeaderBytes, at) && std::memcmp(page.data(), "OggS", 4) == 0;
    if (!ok) break;
    const size_t segments = page[kSegmentsAt];
    page.resize(kHeaderBytes + segments);
    ok = ReadAt(fd, page.data() + kHeaderBytes, segments, at + kHeaderBytes);
    if (!ok) break;
    // At most 255 segments of 255 bytes, so a body never exceeds 65025 bytes.
    size_t body = 0;
    for (size_t s = 0; s < segments; ++s) body += page[kHeaderBytes + s];
    const size_t head = page.size();
    page.resize(head + body);
    ok = ReadAt(fd, page.data() + head, body, at + static_cast<off_t>(head));
    if (!ok) break;
    uint32_t pageSerial = 0;
    for (int k = 3; k >= 0; --k) pageSerial = (pageSerial << 8) | page[kSerialAt + k];
    if (at == 0) original = pageSerial;
    ok = pageSerial == original;  // one logical stream
    if (!ok) break;
    PutLittleEndian(&page[kSerialAt], serial);
    // The field must be zero before PageCrc runs over it.
    PutLittleEndian(&page[kCrcAt], 0);
    PutLittleEndian(&page[kCrcAt], PageCrc(page));
    ok = WriteAt(fd, page.data(), head, at);  // the body is unchanged
    at += static_cast<off_t>(page.size());
  }
  const bool closed = close(fd) == 0;
  if (!ok || !closed) throw RunError("cannot set the Ogg stream serial of " + path);
}

}  // namespace tamborix
