/*
 * Reads a finished file back and throws unless it yields exactly the expected number of frames.
 * The count comes from a full decode or from the header, depending on the format.
 */
#include "tools/file/output_check.h"

#include <sndfile.h>

#include <vector>

#include "tools/file/audio_file.h"
#include "tools/errors.h"

namespace tamborix {

namespace {

constexpr int64_t kCheckFrames = 65536;

bool MustDecode(int format) {
  return IsLossy(format) || (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
}

// A read that returns zero or less ends the count, so a file that breaks off gives a smaller
// total, not an error.
int64_t DecodedFrames(SoundFileReader& reader) {
  std::vector<float> buffer(static_cast<size_t>(kCheckFrames * reader.Channels()));
  int64_t total = 0;
  for (;;) {
    const int64_t got = reader.Read(buffer.data(), kCheckFrames);
    if (got <= 0) return total;
    total += got;
  }
}

}  // namespace

void CheckWrittenFile(const std::string& path, const std::string& shown, int format,
                      int64_t frames) {
  const std::string failed = "cannot write " + shown + ": the file written ";
  int64_t held = 0;
  try {
    SoundFileReader reader(path);
    if (MustDecode(format)) {
      held = DecodedFrames(reader);
    } else {
      // -1 can equal no real frame count, so a shortfall always fails the comparison below and is
      // worded as "fewer".
      held = reader.Shortfall().empty() ? reader.Frames() : -1;
    }
  } catch (const RunError& e) {
    // Some writers (FLAC, MP3, Opus) leave nothing readable for no frames.
    if (frames == 0) {
      throw RunError("cannot write " + shown + ": the input has no samples, and this format's "
                     "writer leaves no file that can be read back for none (" + e.what() + ")");
    }
    throw RunError(failed + "cannot be read back (the disk may be full): " + e.what());
  }
  // Extra frames fail too; zero expected and zero held passes.
  if (held != frames) {
    throw RunError(failed + "gives " + (held < 0 ? std::string("fewer") : std::to_string(held)) +
                   " frames back of the " + std::to_string(frames) +
                   " written (the disk may be full)");
  }
}

}  // namespace tamborix
