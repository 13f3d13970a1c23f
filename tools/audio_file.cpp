#include "tools/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tools/errors.h"

namespace tamborix {

// ---------------------------------------------------------------- reading

namespace {

// libsndfile keeps the error of a failed open in one global, which another
// thread's open overwrites: files are opened one at a time, each with its
// error read before the next open.
std::mutex g_openLock;

}  // namespace

SoundFileReader::SoundFileReader(const std::string& path) : path_(path) {
  const std::lock_guard<std::mutex> lock(g_openLock);
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    throw RunError("cannot read " + path + ": " + sf_strerror(nullptr));
  }
}

SoundFileReader::~SoundFileReader() {
  if (file_ != nullptr) sf_close(file_);
}

int64_t SoundFileReader::Read(float* interleaved, int64_t frames) {
  const sf_count_t got = sf_readf_float(file_, interleaved, frames);
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
    throw RunError("cannot read " + path_ + ": " + sf_strerror(file_));
  }
  return got;
}

// ----------------------------------------------------------- output format

std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

int OutputFormatFor(const std::string& path, SampleFormat format) {
  struct Container {
    const char* ext;
    int major;
    bool pcm;      // holds pcm16 and pcm24
    bool floats;   // holds float
    bool vorbis;   // lossy, no sample format to choose
  };
  static const Container containers[] = {
      {"wav", SF_FORMAT_WAV, true, true, false},   {"w64", SF_FORMAT_W64, true, true, false},
      {"rf64", SF_FORMAT_RF64, true, true, false}, {"aif", SF_FORMAT_AIFF, true, true, false},
      {"aiff", SF_FORMAT_AIFF, true, true, false}, {"aifc", SF_FORMAT_AIFF, true, true, false},
      {"caf", SF_FORMAT_CAF, true, true, false},   {"au", SF_FORMAT_AU, true, true, false},
      {"snd", SF_FORMAT_AU, true, true, false},    {"flac", SF_FORMAT_FLAC, true, false, false},
      {"ogg", SF_FORMAT_OGG, false, false, true},  {"oga", SF_FORMAT_OGG, false, false, true},
  };
  const std::string ext = Extension(path);
  for (const Container& c : containers) {
    if (ext != c.ext) continue;
    if (c.vorbis) {
      if (format != SampleFormat::kDefault) {
        throw UsageError(path + ": Ogg output is Vorbis; --format does not apply to it");
      }
      return c.major | SF_FORMAT_VORBIS;
    }
    switch (format) {
      case SampleFormat::kDefault:
        return c.major | (c.floats ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
      case SampleFormat::kFloat:
        if (!c.floats) {
          throw UsageError(path + ": ." + ext + " holds pcm16 or pcm24, not float");
        }
        return c.major | SF_FORMAT_FLOAT;
      case SampleFormat::kPcm16:
        return c.major | SF_FORMAT_PCM_16;
      case SampleFormat::kPcm24:
        return c.major | SF_FORMAT_PCM_24;
    }
  }
  throw UsageError(path + ": unsupported output format '." + ext +
                   "' (use .wav, .flac, .aiff, .ogg, .w64, .rf64, .caf or .au)");
}

void CheckOutputFormat(const std::string& path, int format, int channels, uint32_t rate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = static_cast<int>(rate);
  if (!sf_format_check(&info)) {
    throw UsageError(path + ": this format cannot hold " + std::to_string(channels) +
                     " channels at " + std::to_string(rate) + " Hz");
  }
}

// ------------------------------------------------------------ pending files

namespace {

// Temporary files to remove when a signal stops the process: one per file
// a batch has under way (at most kMaxJobs), claimed and released from any
// thread. A slot is taken (kClaimed) before its path is written and
// becomes kReady after; the handler reads only ready slots and calls only
// unlink().
constexpr int kSlots = 256;
constexpr int kFree = 0, kClaimed = 1, kReady = 2;
char g_pendingPaths[kSlots][PATH_MAX];
std::atomic<int> g_pendingUsed[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

void RemovePendingAndReraise(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    if (g_pendingUsed[i].load() == kReady) unlink(g_pendingPaths[i]);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

int ClaimSlot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_pendingUsed[i].compare_exchange_strong(expected, kClaimed)) {
      std::memcpy(g_pendingPaths[i], path.c_str(), path.size() + 1);
      g_pendingUsed[i].store(kReady);
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot >= 0) g_pendingUsed[slot].store(kFree);
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void InstallCleanupHandlers() {
  struct sigaction action {};
  action.sa_handler = RemovePendingAndReraise;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &action, nullptr);
  // A file size limit must end in a reported write error, not in a kill that
  // leaves the temporary file behind.
  signal(SIGXFSZ, SIG_IGN);
}

PendingFile::PendingFile(const std::string& finalPath) : finalPath_(finalPath) {
  const size_t slash = finalPath.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  std::string pattern = dir + "." + base + ".part-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // Block the cleanup signals while the file comes into being, so that it is
  // registered for removal before a signal can find it.
  sigset_t block, previous;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &previous);
  fd_ = mkstemp(buffer.data());
  const int error = errno;
  if (fd_ >= 0) {
    tempPath_ = buffer.data();
    slot_ = ClaimSlot(tempPath_);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) {
    throw RunError("cannot create a file in " + (dir.empty() ? std::string(".") : dir) + ": " +
                   std::strerror(error));
  }
}

PendingFile::~PendingFile() {
  if (!committed_) Discard();
}

void PendingFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  ReleaseSlot(slot_);
  slot_ = -1;
}

void PendingFile::Commit() {
  if (fsync(fd_) != 0 || fchmod(fd_, 0666 & ~CurrentUmask()) != 0) {
    throw RunError("cannot write " + finalPath_ + ": " + std::strerror(errno));
  }
  if (close(fd_) != 0) {
    fd_ = -1;
    throw RunError("cannot write " + finalPath_ + ": " + std::strerror(errno));
  }
  fd_ = -1;
  if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    throw RunError("cannot write " + finalPath_ + ": " + std::strerror(errno));
  }
  committed_ = true;
  ReleaseSlot(slot_);
  slot_ = -1;
}

// ----------------------------------------------------------------- writing

SoundFileWriter::SoundFileWriter(const std::string& path, int format, int channels,
                                 uint32_t rate)
    : path_(path), pending_(path), channels_(channels) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = static_cast<int>(rate);
  const int subtype = format & SF_FORMAT_SUBMASK;
  pcm_ = subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24;
  const std::lock_guard<std::mutex> lock(g_openLock);
  file_ = sf_open_fd(pending_.Descriptor(), SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) {
    throw RunError("cannot write " + path + ": " + sf_strerror(nullptr));
  }
  // Samples beyond full scale clip instead of wrapping around.
  if (pcm_) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No PEAK chunk in float files: it carries the time of writing, and the
  // same input leveled the same way must give the same bytes whenever and
  // wherever it runs (a batch resumed, split across hosts).
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

SoundFileWriter::~SoundFileWriter() {
  if (file_ != nullptr) sf_close(file_);
}

void SoundFileWriter::Write(const float* interleaved, int64_t frames) {
  if (frames <= 0) return;
  if (pcm_) {
    const int64_t n = frames * channels_;
    for (int64_t i = 0; i < n; ++i) {
      if (interleaved[i] > 1.0f || interleaved[i] < -1.0f) ++clipped_;
    }
  }
  const sf_count_t put = sf_writef_float(file_, interleaved, frames);
  if (put != frames) {
    throw RunError("cannot write " + path_ + ": " + sf_strerror(file_));
  }
}

void SoundFileWriter::Commit() {
  const int error = sf_close(file_);
  file_ = nullptr;
  if (error != 0) {
    throw RunError("cannot write " + path_ + ": " + sf_error_number(error));
  }
  pending_.Commit();
}

// ------------------------------------------------------------------- paths

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsDirectory(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

}  // namespace tamborix
