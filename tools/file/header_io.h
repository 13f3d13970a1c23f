// The file interface every output is written through. libsndfile writes
// its header through it, and where that header falls short of what the
// format can say, the header is mended as it is written (each time:
// libsndfile rewrites it when the file is finished), with everything after
// a mended part shifted by the bytes it gained:
// - a float WAV's format chunk gets the 2-byte extension size (0) that
//   every format other than integer PCM carries (libsndfile writes 16
//   bytes; sox warns on that);
// - CAF and AIFF of three channels or more get their channel layout as a
//   bitmap of the channel mask ('chan' / 'CHAN', layout tag
//   UseChannelBitmap): libsndfile writes none for 5.1(side) or 7.1, and
//   for 5.1 the tag MPEG_5_1_A (L R C LFE Ls Rs), whose surrounds ffmpeg
//   and Core Audio take as the side pair;
// - W64 gets a WAVE_FORMAT_EXTENSIBLE format chunk with the mask
//   (libsndfile writes a plain one, which names no speakers).
//
// libsndfile's MP3 writer and some of its error paths lose the reason of a
// failed write, so the first one is kept here (its errno), with the length
// written, for the writer to check before the file is committed.
#ifndef TAMBORIX_TOOLS_HEADER_IO_H
#define TAMBORIX_TOOLS_HEADER_IO_H

#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace tamborix {

class HeaderIo {
 public:
  // `format`: the output's libsndfile format; `channelMask`: its speakers
  // as a WAVE_FORMAT_EXTENSIBLE mask, 0 when it has none to write.
  HeaderIo(int fd, int format, uint32_t channelMask)
      : fd_(fd), format_(format), mask_(channelMask) {}
  // The callbacks to hand sf_open_virtual, with `this` as its user data.
  static SF_VIRTUAL_IO* Callbacks();
  // The errno of the first write that failed, or -1 when none did.
  int Error() const { return error_; }
  // The bytes the file must hold: the end of the furthest write.
  sf_count_t Written() const { return Physical(length_); }

 private:
  static sf_count_t Length(void* self);
  static sf_count_t Seek(sf_count_t offset, int whence, void* self);
  static sf_count_t Read(void* data, sf_count_t count, void* self);
  static sf_count_t Write(const void* data, sf_count_t count, void* self);
  static sf_count_t Tell(void* self);
  sf_count_t Physical(sf_count_t logical) const;
  bool PutAt(sf_count_t physical, const void* data, sf_count_t count);
  // The header mended; sets where bytes are inserted on the first call.
  bool Mend(std::vector<unsigned char>& header);

  int fd_;
  int format_;
  uint32_t mask_;
  sf_count_t position_ = 0;  // as libsndfile sees the file
  sf_count_t length_ = 0;
  bool decided_ = false;     // the first header was seen
  sf_count_t insertAt_ = 0;  // where the mended header gained bytes
  sf_count_t inserted_ = 0;  // how many
  int error_ = -1;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_HEADER_IO_H
