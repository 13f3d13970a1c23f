// Sound files through libsndfile: reading any file it reads, choosing the
// output format from a file name, and writing safely (a temporary file in
// the same folder, renamed into place only when complete).
#ifndef TAMBORIX_TOOLS_AUDIO_FILE_H
#define TAMBORIX_TOOLS_AUDIO_FILE_H

#include <sndfile.h>

#include <cstdint>
#include <string>

#include "tools/options.h"

namespace tamborix {

class SoundFileReader {
 public:
  // Throws RunError when the file cannot be opened or read as sound.
  explicit SoundFileReader(const std::string& path);
  ~SoundFileReader();
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  int Channels() const { return info_.channels; }
  uint32_t Rate() const { return static_cast<uint32_t>(info_.samplerate); }
  int64_t Frames() const { return info_.frames; }  // as the header says
  // Reads up to `frames` interleaved frames; fewer only at the end.
  // Throws RunError on a read error.
  int64_t Read(float* interleaved, int64_t frames);

 private:
  std::string path_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

// The libsndfile format for `path`'s extension and the requested sample
// format. Throws UsageError for an extension or combination it cannot
// write.
int OutputFormatFor(const std::string& path, SampleFormat format);
// Checks that libsndfile can write that format with these channels and
// rate; throws UsageError otherwise.
void CheckOutputFormat(const std::string& path, int format, int channels, uint32_t rate);

// The lower-case extension of a path, without the dot ("" when none).
std::string Extension(const std::string& path);

// A file written under a temporary name beside its final path. Commit()
// completes it and renames it into place; destruction without Commit()
// removes it. If the process is stopped by SIGINT, SIGTERM, SIGHUP or
// SIGPIPE meanwhile, the temporary file is removed too.
class PendingFile {
 public:
  explicit PendingFile(const std::string& finalPath);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& TempPath() const { return tempPath_; }
  int Descriptor() const { return fd_; }
  // Flushes to disk, gives the file ordinary permissions and renames it.
  // Throws RunError.
  void Commit();

 private:
  void Discard();
  std::string finalPath_;
  std::string tempPath_;
  int fd_ = -1;
  int slot_ = -1;
  bool committed_ = false;
};

class SoundFileWriter {
 public:
  SoundFileWriter(const std::string& path, int format, int channels, uint32_t rate);
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // Throws RunError when not all frames could be written.
  void Write(const float* interleaved, int64_t frames);
  // Finishes the file and moves it into place. Throws RunError.
  void Commit();
  // Samples beyond full scale that PCM output clipped.
  int64_t Clipped() const { return clipped_; }

 private:
  std::string path_;
  PendingFile pending_;
  SNDFILE* file_ = nullptr;
  int channels_;
  bool pcm_;
  int64_t clipped_ = 0;
};

// Installs the signal handlers that remove pending files; call once.
void InstallCleanupHandlers();

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_AUDIO_FILE_H
