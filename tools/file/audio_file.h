// Sound files through libsndfile: reading any file it reads, choosing the
// output format from a file name and the input's format, and writing safely
// (a temporary file in the same folder, renamed into place only when
// complete) with the input's sample format, channel map and header kept.
#ifndef TAMBORIX_TOOLS_AUDIO_FILE_H
#define TAMBORIX_TOOLS_AUDIO_FILE_H

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/file/quantizer.h"
#include "tools/settings.h"

namespace tamborix {

class HeaderIo;

// libsndfile keeps the error of a failed open in one global, which any other
// thread's open (a successful one clears it) overwrites: every sf_open of
// the tool holds this lock until it has read that error.
std::mutex& SndfileOpenLock();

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
  int Format() const { return info_.format; }
  const std::string& Path() const { return path_; }
  SNDFILE* Handle() const { return file_; }
  // The speaker of each channel (libsndfile's SF_CHANNEL_MAP_*), empty when
  // the file names none.
  const std::vector<int>& ChannelMap() const { return map_; }
  // A WAVE_FORMAT_EXTENSIBLE file whose channel mask is 0.
  bool MaskIsZero() const { return maskIsZero_; }
  // What libsndfile found short in the file (its data chunk shorter than
  // the header says), or "".
  std::string Shortfall() const;
  // Reads up to `frames` interleaved frames; fewer only at the end.
  // Throws RunError on a read error.
  int64_t Read(float* interleaved, int64_t frames);

 private:
  std::string path_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
  std::vector<int> map_;
  bool maskIsZero_ = false;
};

// libsndfile's frame count of a stream whose length it cannot know.
constexpr int64_t kUnknownLength = INT64_C(0x7FFFFFFFFFFFFFFF) / 2;

// The libsndfile format for `path`'s extension and the requested sample
// format; by default the input's (`inputFormat`, 0 when not known yet) where
// the container holds it. Throws UsageError for an extension or
// combination it cannot write.
// A lossy output (Ogg, Opus, MP3) has no sample format to choose: it is
// written as it always is, and `IgnoredFormatNote` says so.
int OutputFormatFor(const std::string& path, SampleFormat format, int inputFormat = 0);
// --format's name for a sample format ("pcm24", ...).
const char* SampleFormatName(SampleFormat format);
// The note for a --format given for `output`, written as `what` (a lossy
// codec's name), which holds no such sample format.
std::string IgnoredFormatNote(SampleFormat format, const std::string& output,
                              const std::string& what);
// The format the file is written in: a WAV with a channel map to carry is
// WAVE_FORMAT_EXTENSIBLE, one whose data passes 4 GiB (or whose length is
// not known) RF64. Throws UsageError when the container cannot hold that
// much data.
int ContainerFormat(const std::string& path, int format, int channels, int64_t frames,
                    bool hasMap);
// Checks that libsndfile can write that format with these channels and
// rate; throws UsageError, naming the codec's limit, otherwise.
void CheckOutputFormat(const std::string& path, int format, int channels, uint32_t rate);
// PCM bits per sample of a format, 0 for float and lossy formats.
int PcmBits(int format);
// True for formats that can hold a channel map.
bool HoldsChannelMap(int format);
bool IsLossy(int format);
// "the MP3 encode", for the report of delivery's passes.
std::string LossyCodecName(int format);

// The lower-case extension of a path, without the dot ("" when none).
std::string Extension(const std::string& path);

// A file written under a temporary name beside its final path. Commit()
// completes it and renames it into place; destruction without Commit()
// removes it. If the process is stopped by SIGINT, SIGTERM, SIGHUP or
// SIGPIPE meanwhile, the temporary file is removed too. The temporary file
// is locked while it exists; temporary files of the same final path that no
// process holds (left by a killed run) are removed when a new one is made.
class PendingFile {
 public:
  // Throws RunError when the file cannot be created (naming the reason).
  explicit PendingFile(const std::string& finalPath);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& FinalPath() const { return finalPath_; }
  const std::string& TempPath() const { return tempPath_; }
  int Descriptor() const { return fd_; }
  // Flushes to disk, gives the file the mode of the file it replaces (or
  // ordinary permissions) and moves it into place; with `keepExisting`,
  // refuses to replace a file that is there. Throws RunError.
  void Commit(bool keepExisting = false);

 private:
  friend void CommitTogether(const std::vector<PendingFile*>& files, bool keepFirst);
  enum class Replaced { kNothing, kSaved, kUnsaved };
  void Discard();
  void Prepare();                // flushed, its mode and owner set
  void Place(bool keepExisting); // in place, what it replaced kept aside
  void Undo();                   // what it replaced put back
  void Finish();                 // what it replaced let go
  std::string finalPath_;
  std::string tempPath_;
  std::string backupPath_;
  int fd_ = -1;
  int slot_ = -1;
  bool committed_ = false;
  bool placed_ = false;
  Replaced replaced_ = Replaced::kNothing;
};

// Commits the files of one run together: all are moved into place, or, when
// one cannot be, those moved already are put back as they were (the file
// each replaced restored) and the error is thrown. `keepFirst` is the first
// file's `keepExisting`.
void CommitTogether(const std::vector<PendingFile*>& files, bool keepFirst);

struct WriteOptions {
  std::vector<int> channelMap;  // written where the format holds one
  int quality = -1;             // lossy encoders, 0 to 10; -1 their default
  bool dither = true;           // at 16 bits or fewer
};

// The OUTPUT name that means standard output, and the types that can be
// written there (the others need to go back and complete their header).
constexpr char kStandardStream[] = "-";
constexpr char kStreamableTypes[] = "flac, ogg, opus, mp3, au";
bool Streams(int format);

class SoundFileWriter {
 public:
  // `format` as ContainerFormat() gives it; `path` "-" writes to standard
  // output, a FIFO or device is written as a stream. Throws RunError.
  SoundFileWriter(const std::string& path, int format, int channels, uint32_t rate,
                  const WriteOptions& options = {});
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  SNDFILE* Handle() const { return file_; }
  // The file being written ("" for a stream).
  const std::string& TempPath() const;
  // Written as a stream: to standard output, a FIFO or a device.
  bool ToStandardOutput() const { return pending_ == nullptr; }
  // The temporary file, committed by the caller (CommitTogether); null for
  // a stream.
  PendingFile* Pending() const { return pending_.get(); }
  // Frames handed to the file so far.
  int64_t Frames() const { return frames_; }
  int Format() const { return format_; }
  // Puts samples on the file's grid in place (dither, rounding, clipping):
  // they then hold what a reader of the file gets back. Call on every
  // sample, in order, before Write().
  void Prepare(float* interleaved, int64_t frames);
  // Throws RunError when not all frames could be written.
  void Write(const float* interleaved, int64_t frames);
  // Completes the file under its temporary name. Throws RunError.
  void Close();
  // Moves it into place (closing it first if need be). Throws RunError.
  void Commit(bool keepExisting = false);
  // Samples beyond full scale that PCM output clipped.
  int64_t Clipped() const { return quantizer_.Clipped(); }
  // Samples beyond what a lossy encoder is handed (+36 dBFS) that were
  // clipped to it.
  int64_t EncoderClipped() const { return encoderClipped_; }

 private:
  std::string Shown() const;
  int IoError() const;  // the errno of the failed write, -1 when not known
  std::string path_;
  std::unique_ptr<PendingFile> pending_;  // none for standard output
  std::unique_ptr<HeaderIo> headerIo_;
  SNDFILE* file_ = nullptr;
  int format_;
  int channels_;
  int bits_;
  Quantizer quantizer_;
  std::vector<int32_t> ints_;  // PCM samples for libsndfile, on the writing thread
  int streamFd_ = -1;
  int64_t frames_ = 0;
  int64_t encoderClipped_ = 0;
};

// True for an OUTPUT written as a stream: "-", or an existing FIFO, device
// or socket (renaming a file over it would take it away from its reader).
bool IsStreamOutput(const std::string& path);

// Installs the signal handlers that remove pending files; call once.
void InstallCleanupHandlers();
// A standard stream that is closed is opened on /dev/null for reading, so
// that no file the tool opens takes its place and writes to it fail.
void KeepStandardStreamsOpen();

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool PathExists(const std::string& path);  // a file, folder or link, even dangling

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_AUDIO_FILE_H
