// libsndfile writes a float WAV's format chunk in 16 bytes, without the
// 2-byte extension size that every format other than integer PCM carries
// (WAVEFORMATEX); sox then warns that the header misses it. This file
// interface lets libsndfile write through it and adds the field, 0, to the
// format chunk, shifting everything after it by two bytes, so the file has
// the 18-byte float header that sox, ffmpeg and libsndfile read silently.
//
// Every output file is written through it (with the field added only for a
// float WAV): libsndfile's MP3 writer and some of its error paths lose the
// reason of a failed write, so the first one is kept here (its errno), with
// the length written, for the writer to check before the file is committed.
#ifndef TAMBORIX_TOOLS_WAV_FLOAT_HEADER_H
#define TAMBORIX_TOOLS_WAV_FLOAT_HEADER_H

#include <sndfile.h>

#include <cstdint>

namespace tamborix {

class FloatWavHeaderIo {
 public:
  // `floatWav`: the output is a float WAV, whose header gets the field.
  FloatWavHeaderIo(int fd, bool floatWav) : fd_(fd), floatWav_(floatWav) {}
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

  int fd_;
  sf_count_t position_ = 0;  // as libsndfile sees the file
  sf_count_t length_ = 0;
  bool floatWav_;
  bool extended_ = false;    // the header was a plain float one
  int error_ = -1;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_WAV_FLOAT_HEADER_H
