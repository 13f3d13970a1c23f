#include "tools/file/audio_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tools/errors.h"
#include "tools/file/quantizer.h"
#include "tools/file/channel_layout.h"
#include "tools/file/header_io.h"
#include "tools/file/write_error.h"

namespace tamborix {

// ---------------------------------------------------------------- reading

std::mutex& SndfileOpenLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// libsndfile's text without its "System error : " or "Error : " and its
// full stop.
std::string SndfileReason(const std::string& text) {
  std::string reason = text;
  for (const char* prefix : {"System error : ", "Error : "}) {
    if (reason.rfind(prefix, 0) == 0) reason = reason.substr(std::strlen(prefix));
  }
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return reason;
}

// libsndfile 1.2.0's FLAC decoder loses sync on a pipe (it seeks).
std::string ReadFailure(const std::string& path, const std::string& text) {
  const std::string reason = SndfileReason(text);
  if (path == kStandardStream && reason.find("flac decoder") != std::string::npos) {
    return "cannot read - (standard input): FLAC cannot be read from a pipe (libsndfile's "
           "FLAC decoder loses sync on one: " + reason + "); name the FLAC file, or pipe WAV";
  }
  return "cannot read " + path + ": " + reason;
}

std::string OpenFailure(const std::string& path, const std::string& text) {
  if (path.empty()) return "cannot read INPUT: its name is empty";
  if (path != kStandardStream && !PathExists(path)) {
    return "cannot read " + path + ": there is no such file";
  }
  const std::string failure = ReadFailure(path, text);
  if (path != kStandardStream || failure.find("FLAC") != std::string::npos) return failure;
  return "cannot read - (standard input): " + SndfileReason(text) + "; standard input takes "
         "the formats libsndfile reads but FLAC, and a container (.mkv, .mp4, .m4a, ...) "
         "cannot be read from a pipe: name its file";
}

}  // namespace

SoundFileReader::SoundFileReader(const std::string& path) : path_(path) {
  const std::lock_guard<std::mutex> lock(SndfileOpenLock());
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    // libsndfile calls a folder a format it does not recognise.
    if (IsDirectory(path)) {
      throw RunError("cannot read " + path + ": it is a folder (a folder's files are leveled " +
                     "with --out-dir DIR, measured by naming them)");
    }
    throw RunError(OpenFailure(path, sf_strerror(nullptr)));
  }
  if (info_.channels > 0) {
    std::vector<int> map(static_cast<size_t>(info_.channels));
    if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
      map_ = map;
    } else if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX) {
      maskIsZero_ = true;
    }
  }
}

SoundFileReader::~SoundFileReader() {
  if (file_ != nullptr) sf_close(file_);
}

std::string SoundFileReader::Shortfall() const {
  // libsndfile measures a data chunk against the file and notes the
  // difference in its log as "data : N (should be M)".
  char log[16384] = {};
  sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
  const std::string text = log;
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    const std::string l = text.substr(line, end - line);
    if ((l.rfind("data", 0) == 0 || l.rfind("SSND", 0) == 0) &&
        l.find("(should be") != std::string::npos) {
      const size_t colon = l.find(':');
      const long long announced = std::atoll(l.c_str() + colon + 1);
      const long long held = std::atoll(l.c_str() + l.find("should be") + 9);
      if (held < announced) {
        return "its header announces " + std::to_string(announced) +
               " bytes of sound, the file holds " + std::to_string(held);
      }
    }
    line = end + 1;
  }
  return "";
}

int64_t SoundFileReader::Read(float* interleaved, int64_t frames) {
  const sf_count_t got = sf_readf_float(file_, interleaved, frames);
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
    throw RunError(ReadFailure(path_, sf_strerror(file_)));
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

namespace {

// What a container holds: its 8-bit PCM and whether it has 32-bit PCM,
// float and double; a lossy container has one codec and no choice.
struct Container {
  const char* ext;
  int major;
  int pcm8;     // SF_FORMAT_PCM_U8 or _S8
  bool wide;    // pcm32, float and double
  int codec;    // a lossy container's only subtype, else 0
};

const Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, SF_FORMAT_PCM_U8, true, 0},
    {"w64", SF_FORMAT_W64, SF_FORMAT_PCM_U8, true, 0},
    {"rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_U8, true, 0},
    {"aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, true, 0},
    {"aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, true, 0},
    {"aifc", SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, true, 0},
    {"caf", SF_FORMAT_CAF, SF_FORMAT_PCM_S8, true, 0},
    {"au", SF_FORMAT_AU, SF_FORMAT_PCM_S8, true, 0},
    {"snd", SF_FORMAT_AU, SF_FORMAT_PCM_S8, true, 0},
    {"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_S8, false, 0},
    {"ogg", SF_FORMAT_OGG, 0, false, SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG, 0, false, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, 0, false, SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG, 0, false, SF_FORMAT_MPEG_LAYER_III},
};

// The highest rate libsndfile's FLAC writer takes.
constexpr uint32_t kFlacHighestRate = 655350;

// The data a RIFF, AIFF or AU size field can count, less room for the
// header and the metadata chunks around the sound.
constexpr int64_t kLargest32BitData = INT64_C(0xFFFFFFFF) - (1 << 20);

const Container* FindContainer(const std::string& ext) {
  for (const Container& c : kContainers) {
    if (ext == c.ext) return &c;
  }
  return nullptr;
}

// The input's resolution as a subtype of this container: the same where it
// holds it, the nearest finer one where not; 0 when the input's is lossy or
// not known.
int DefaultSubtype(const Container& c, int inputFormat) {
  switch (inputFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return c.pcm8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_ALAC_16:
      return SF_FORMAT_PCM_16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
      return SF_FORMAT_PCM_24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
      return c.wide ? SF_FORMAT_PCM_32 : SF_FORMAT_PCM_24;
    case SF_FORMAT_FLOAT:
      return c.wide ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24;
    case SF_FORMAT_DOUBLE:
      return c.wide ? SF_FORMAT_DOUBLE : SF_FORMAT_PCM_24;
    default:
      return 0;
  }
}

int BytesPerSample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 4;
  }
}

}  // namespace

int OutputFormatFor(const std::string& path, SampleFormat format, int inputFormat) {
  const std::string ext = Extension(path);
  const Container* c = FindContainer(ext);
  if (ext.empty()) {
    throw UsageError(path + ": the output's format is chosen by its extension, and it has none "
                     "(name it .wav, .w64, .rf64, .aif, .aiff, .aifc, .caf, .au, .snd, .flac, "
                     ".ogg, .oga, .opus or .mp3, or a container FFmpeg writes: .mkv, .mka, .webm, "
                     ".mp4, .m4a, .m4b, .mov, ...)");
  }
  if (c == nullptr) {
    throw UsageError(path + ": unsupported output format '." + ext +
                     "' (use .wav, .w64, .rf64, .aif, .aiff, .aifc, .caf, .au, .snd, .flac, .ogg, .oga, .opus "
                     "or .mp3, or a container FFmpeg writes: .mkv, .mka, .webm, .mp4, .m4a, .m4b, .mov, ...)");
  }
  if (c->codec != 0) return c->major | c->codec;
  const auto wideOnly = [&](const char* name) {
    if (!c->wide) {
      throw UsageError(path + ": ." + ext + " holds pcm16 or pcm24, not " + name);
    }
  };
  switch (format) {
    case SampleFormat::kDefault: {
      const int subtype = DefaultSubtype(*c, inputFormat);
      if (subtype != 0) return c->major | subtype;
      // A lossy input, or none known yet: the container's finest choice.
      return c->major | (c->wide ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    }
    case SampleFormat::kFloat:
      wideOnly("float");
      return c->major | SF_FORMAT_FLOAT;
    case SampleFormat::kDouble:
      wideOnly("double");
      return c->major | SF_FORMAT_DOUBLE;
    case SampleFormat::kPcm32:
      wideOnly("pcm32");
      return c->major | SF_FORMAT_PCM_32;
    case SampleFormat::kPcm16:
      return c->major | SF_FORMAT_PCM_16;
    case SampleFormat::kPcm24:
      return c->major | SF_FORMAT_PCM_24;
  }
  return c->major | SF_FORMAT_FLOAT;
}

const char* SampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::kPcm16: return "pcm16";
    case SampleFormat::kPcm24: return "pcm24";
    case SampleFormat::kPcm32: return "pcm32";
    case SampleFormat::kFloat: return "float";
    case SampleFormat::kDouble: return "double";
    case SampleFormat::kDefault: break;
  }
  return "default";
}

std::string IgnoredFormatNote(SampleFormat format, const std::string& output,
                              const std::string& what) {
  return std::string("--format ") + SampleFormatName(format) + " does not apply to " + output +
         " (" + what + " is lossy, with no sample format to choose); leveled without it";
}

int ContainerFormat(const std::string& path, int format, int channels, int64_t frames,
                    bool hasMap) {
  const int major = format & SF_FORMAT_TYPEMASK;
  const int subtype = format & SF_FORMAT_SUBMASK;
  const bool unknown = frames < 0 || frames >= kUnknownLength;
  const int64_t bytes = unknown ? 0 : frames * channels * BytesPerSample(format);
  if (major == SF_FORMAT_WAV) {
    if (unknown || bytes > kLargest32BitData) return SF_FORMAT_RF64 | subtype;
    return (hasMap ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | subtype;
  }
  if ((major == SF_FORMAT_AIFF || major == SF_FORMAT_AU) && bytes > kLargest32BitData) {
    throw UsageError(path + ": " + std::to_string(bytes) + " bytes of sound do not fit the " +
                     "4 GiB of ." + Extension(path) + "; write .wav (RF64), .w64, .caf or .flac");
  }
  return format;
}

void CheckOutputFormat(const std::string& path, int format, int channels, uint32_t rate) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  // The encoders' own limits; --rate and --channels convert to them.
  if (subtype == SF_FORMAT_MPEG_LAYER_III) {
    const uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    if (channels > 2 || std::find(std::begin(rates), std::end(rates), rate) == std::end(rates)) {
      throw UsageError(path + ": MP3 holds 1 or 2 channels at 8000 to 48000 Hz (8000, 11025, "
                       "12000, 16000, 22050, 24000, 32000, 44100 or 48000); this is " +
                       std::to_string(channels) + " channels at " + std::to_string(rate) +
                       " Hz (--channels 1|2 downmixes, --rate HZ resamples)");
    }
  }
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && rate > kFlacHighestRate) {
    throw UsageError(path + ": the rate is not supported by FLAC, which holds up to " +
                     std::to_string(kFlacHighestRate) + " Hz; this is " + std::to_string(rate) +
                     " Hz (write .wav, .w64 or .caf)");
  }
  if (subtype == SF_FORMAT_OPUS) {
    const uint32_t rates[] = {8000, 12000, 16000, 24000, 48000};
    if (channels > 8 || std::find(std::begin(rates), std::end(rates), rate) == std::end(rates)) {
      throw UsageError(path + ": Opus holds 1 to 8 channels at 8000, 12000, 16000, 24000 or "
                       "48000 Hz; this is " + std::to_string(channels) + " channels at " +
                       std::to_string(rate) + " Hz (--rate 48000 resamples)");
    }
  }
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = static_cast<int>(rate);
  if (!sf_format_check(&info)) {
    throw UsageError(path + ": this format cannot hold " + std::to_string(channels) +
                     " channels at " + std::to_string(rate) + " Hz");
  }
}

int PcmBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
  }
}

bool HoldsChannelMap(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_W64:
      // Through the header interface, which makes it extensible; libsndfile
      // reads no extensible W64 of doubles ("unimplemented format").
      return (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DOUBLE;
    default:
      return false;
  }
}

bool IsLossy(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS ||
         subtype == SF_FORMAT_MPEG_LAYER_III;
}

std::string LossyCodecName(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS: return "the Vorbis encode";
    case SF_FORMAT_OPUS: return "the Opus encode";
    case SF_FORMAT_MPEG_LAYER_III: return "the MP3 encode";
    default: return "the encode";
  }
}

// ------------------------------------------------------------ pending files

namespace {

// Temporary files to remove when a signal stops the process: the output
// and the plots of each file a batch has under way (at most kMaxJobs, 256),
// claimed and released from any thread. A slot is taken (kClaimed) before
// its path is written and becomes kReady after; the handler reads only
// ready slots and calls only unlink().
constexpr int kSlots = 1024;
constexpr int kFree = 0, kClaimed = 1, kReady = 2;
char g_pendingPaths[kSlots][PATH_MAX];
std::atomic<int> g_pendingUsed[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

constexpr char kPartMark[] = ".part-";
// Appended to a temporary name for the file it replaces, kept until the
// run's outputs are all in place.
constexpr char kBackupMark[] = ".old";
constexpr size_t kRandomChars = 6;  // mkstemp's XXXXXX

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

// The start of the temporary names for `base`: "." base ".part-", with
// `base` cut short where the whole name would not fit a folder entry.
std::string TempPrefix(const std::string& base) {
  const size_t room = NAME_MAX - 1 - (sizeof kPartMark - 1) - kRandomChars;
  return "." + base.substr(0, std::min(base.size(), room)) + kPartMark;
}

// Removes temporary files of this prefix that no process holds locked.
void RemoveStale(const std::string& dir, const std::string& prefix) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + kRandomChars || name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const std::string path = dir + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat s {};
    if (fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink(path.c_str());
    }
    close(fd);
  }
  closedir(d);
}

}  // namespace

void InstallCleanupHandlers() {
  struct sigaction action {};
  action.sa_handler = RemovePendingAndReraise;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // A signal the parent set to be ignored (nohup's SIGHUP, a shell's
    // SIGINT for a background job, a program's SIGPIPE) stays ignored.
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  // A file size limit must end in a reported write error, not in a kill that
  // leaves the temporary file behind.
  signal(SIGXFSZ, SIG_IGN);
}

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

PendingFile::PendingFile(const std::string& finalPath) : finalPath_(finalPath) {
  const size_t slash = finalPath.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  const std::string prefix = TempPrefix(base);
  RemoveStale(dir, prefix);
  std::string pattern = dir + prefix + std::string(kRandomChars, 'X');
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // Block the cleanup signals while the file comes into being, so that it is
  // registered for removal before a signal can find it.
  sigset_t block, previous;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &previous);
  int error = 0;
  for (;;) {
    fd_ = mkostemp(buffer.data(), O_CLOEXEC);
    error = errno;
    if (fd_ < 0) break;
    // Held while the file exists: a run that finds it unlocked may remove it.
    struct stat s {};
    if (flock(fd_, LOCK_EX) == 0 && fstat(fd_, &s) == 0 && s.st_nlink > 0) break;
    close(fd_);  // removed by another run's cleanup before it was locked
    std::copy(pattern.begin(), pattern.end(), buffer.begin());
  }
  if (fd_ >= 0) {
    tempPath_ = buffer.data();
    slot_ = ClaimSlot(tempPath_);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) {
    throw RunError("cannot create " + finalPath + " (a temporary file in " +
                   (dir.empty() ? std::string(".") : dir) + "): " + std::strerror(error));
  }
}

PendingFile::~PendingFile() {
  if (!committed_) Discard();
}

void PendingFile::Discard() {
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  ReleaseSlot(slot_);
  slot_ = -1;
}

void PendingFile::Commit(bool keepExisting) { CommitTogether({this}, keepExisting); }

void PendingFile::Prepare() {
  // An output replaced keeps its mode (never wider) and, where the process
  // may give it, its owner; a new one gets the ordinary mode.
  mode_t mode = 0666 & ~CurrentUmask();
  struct stat existing {};
  if (lstat(finalPath_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
      // Not ours to give: the group alone, if it can be kept; else the file
      // is the caller's and is kept to the owner's own permissions.
      if (fchown(fd_, static_cast<uid_t>(-1), existing.st_gid) != 0) {
        existing.st_mode &= ~static_cast<mode_t>(S_IRWXG | S_IRWXO);
      }
    }
    mode = existing.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  }
  if (fsync(fd_) != 0 || fchmod(fd_, mode) != 0) {
    throw RunError(CannotWrite(finalPath_, errno));
  }
}

void PendingFile::Place(bool keepExisting) {
  const auto fail = [&](int error) {
    throw RunError("cannot write " + finalPath_ + ": " + std::strerror(error));
  };
  if (keepExisting) {
    // A link fails where a file of that name has come meanwhile.
    if (link(tempPath_.c_str(), finalPath_.c_str()) == 0) {
      unlink(tempPath_.c_str());
    } else if (errno == EEXIST) {
      throw UsageError(finalPath_ + " exists (--no-overwrite)");
    } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
      // A file system without hard links: the check and the move in two.
      if (PathExists(finalPath_)) throw UsageError(finalPath_ + " exists (--no-overwrite)");
      if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0) fail(errno);
    } else {
      fail(errno);
    }
    replaced_ = Replaced::kNothing;
  } else {
    // What is there is kept under a second name until every output of the
    // run is in place, so that a later failure can put it back.
    replaced_ = PathExists(finalPath_) ? Replaced::kUnsaved : Replaced::kNothing;
    if (replaced_ == Replaced::kUnsaved) {
      backupPath_ = tempPath_ + kBackupMark;
      unlink(backupPath_.c_str());
      if (link(finalPath_.c_str(), backupPath_.c_str()) == 0) replaced_ = Replaced::kSaved;
    }
    if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
      const int error = errno;
      if (replaced_ == Replaced::kSaved) unlink(backupPath_.c_str());
      fail(error);
    }
  }
  placed_ = true;
}

void PendingFile::Undo() {
  if (!placed_) return;
  if (replaced_ == Replaced::kSaved) {
    rename(backupPath_.c_str(), finalPath_.c_str());
  } else if (replaced_ == Replaced::kNothing) {
    unlink(finalPath_.c_str());
  }
  placed_ = false;
}

void PendingFile::Finish() {
  if (replaced_ == Replaced::kSaved) unlink(backupPath_.c_str());
  committed_ = true;
  ReleaseSlot(slot_);
  slot_ = -1;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw RunError(CannotWrite(finalPath_, errno));
}

void CommitTogether(const std::vector<PendingFile*>& files, bool keepFirst) {
  for (PendingFile* f : files) f->Prepare();
  size_t placed = 0;
  try {
    for (; placed < files.size(); ++placed) files[placed]->Place(keepFirst && placed == 0);
  } catch (...) {
    while (placed-- > 0) files[placed]->Undo();
    throw;
  }
  for (PendingFile* f : files) f->Finish();
}

// ----------------------------------------------------------------- writing

namespace {

// The mask the header interface writes into a CAF, AIFF or W64 header of
// three channels or more, whose layout libsndfile writes wrongly or not at
// all; 0 for the others.
uint32_t HeaderMask(int format, int channels, const std::vector<int>& map) {
  const int major = format & SF_FORMAT_TYPEMASK;
  if (channels < 3 || map.empty()) return 0;
  if (major != SF_FORMAT_CAF && major != SF_FORMAT_AIFF && major != SF_FORMAT_W64) return 0;
  if (!HoldsChannelMap(format)) return 0;
  return ChannelMask(map);
}

// The speakers of channels taken in file order (FL FR FC LFE BL BR SL SR).
std::vector<int> FileOrderSpeakers(int channels) {
  static const int kOrder[] = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                               SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                               SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                               SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
  return std::vector<int>(kOrder, kOrder + std::min<int>(channels, 8));
}

}  // namespace

namespace {

// The most an encoder of a lossy format is handed: +36 dBFS, far above any
// program and far below the values on which LAME's assertions stop the
// process (a float file of 24-bit integer values, around 8e6).
constexpr float kEncoderPeak = 64.0f;

// The descriptor a stream output is written to: standard output, or the
// FIFO or device OUTPUT names, opened for writing.
int OpenStream(const std::string& path) {
  if (path == kStandardStream) return STDOUT_FILENO;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw RunError("cannot write " + path + ": " + std::strerror(errno));
  return fd;
}

std::string StreamName(const std::string& path) {
  return path == kStandardStream ? std::string("standard output") : path;
}

}  // namespace

bool IsStreamOutput(const std::string& path) {
  if (path == kStandardStream) return true;
  struct stat s {};
  return stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode);
}

SoundFileWriter::SoundFileWriter(const std::string& path, int format, int channels,
                                 uint32_t rate, const WriteOptions& options)
    : path_(path),
      pending_(IsStreamOutput(path) ? nullptr : std::make_unique<PendingFile>(path)),
      format_(format),
      channels_(channels),
      bits_(PcmBits(format)),
      quantizer_(PcmBits(format), options.dither) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = static_cast<int>(rate);
  const int major = format & SF_FORMAT_TYPEMASK;
  if (!pending_) streamFd_ = OpenStream(path);
  std::unique_lock<std::mutex> lock(SndfileOpenLock());
  if (pending_) {
    // Every file through the checked interface: the write errors are the
    // tool's to see, whatever the format's writer does with them.
    headerIo_ = std::make_unique<HeaderIo>(pending_->Descriptor(), format,
                                           HeaderMask(format, channels, options.channelMap));
    file_ = sf_open_virtual(HeaderIo::Callbacks(), SFM_WRITE, &info, headerIo_.get());
  } else {
    errno = 0;
    file_ = sf_open_fd(streamFd_, SFM_WRITE, &info, SF_FALSE);
  }
  if (file_ == nullptr) {
    const int error = IoError();
    throw RunError(error >= 0 ? CannotWrite(Shown(), error)
                              : "cannot write " + Shown() + ": " + sf_strerror(nullptr));
  }
  lock.unlock();
  // The PEAK chunk carries the time of writing; without it the same run
  // gives the same bytes.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // A WAV made RF64 for its size (or a length not known) stays a WAV when
  // it turns out small; one asked for as .rf64 stays RF64.
  if (major == SF_FORMAT_RF64 && Extension(path) != "rf64") {
    sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  // RF64 always carries a channel mask; without a map of the input's it is
  // the file order the tool assumed, not libsndfile's default for the count.
  std::vector<int> map = options.channelMap;
  if (map.empty() && major == SF_FORMAT_RF64 && channels > 1) map = FileOrderSpeakers(channels);
  // AIFF's and W64's layouts are the header interface's alone: libsndfile
  // writes AIFF's after the first header, which would then have two.
  const bool headerOnly = pending_ && (major == SF_FORMAT_AIFF || major == SF_FORMAT_W64) &&
                          HeaderMask(format, channels, map) != 0;
  if (!map.empty() && HoldsChannelMap(format) && !headerOnly) {
    sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
  }
  if (IsLossy(format) && options.quality >= 0) {
    double level = 1.0 - static_cast<double>(options.quality) / kHighestQuality;
    sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
}

SoundFileWriter::~SoundFileWriter() {
  if (file_ != nullptr) sf_close(file_);
  if (streamFd_ > STDERR_FILENO) close(streamFd_);
}

std::string SoundFileWriter::Shown() const { return StreamName(path_); }

int SoundFileWriter::IoError() const {
  if (headerIo_) return headerIo_->Error();
  // A stream is written by libsndfile itself: the system's reason, if the
  // failed call left one.
  return errno != 0 ? errno : -1;
}

void SoundFileWriter::Prepare(float* interleaved, int64_t frames) {
  if (frames <= 0) return;
  if (bits_ == 0 && IsLossy(format_)) {
    for (int64_t i = 0; i < frames * channels_; ++i) {
      float& v = interleaved[i];
      if (!(std::fabs(v) <= kEncoderPeak)) {
        v = v > 0 ? kEncoderPeak : -kEncoderPeak;
        ++encoderClipped_;
      }
    }
    return;
  }
  quantizer_.Apply(interleaved, frames * channels_);
}

void SoundFileWriter::Write(const float* interleaved, int64_t frames) {
  if (frames <= 0) return;
  sf_count_t put = 0;
  errno = 0;
  if (bits_ > 0) {
    ints_.resize(static_cast<size_t>(frames * channels_));
    ToPcm32(interleaved, ints_.data(), frames * channels_);
    put = sf_writef_int(file_, ints_.data(), frames);
  } else {
    put = sf_writef_float(file_, interleaved, frames);
  }
  const int error = IoError();
  if (put > 0) frames_ += put;
  // libsndfile's MP3 writer does not count its own failed writes in what it
  // returns; they show as the handle's error.
  if (put != frames || (headerIo_ && error >= 0) || sf_error(file_) != SF_ERR_NO_ERROR) {
    throw RunError(error >= 0 ? CannotWrite(Shown(), error)
                              : "cannot write " + Shown() + ": " + sf_strerror(file_));
  }
}

void SoundFileWriter::Close() {
  if (file_ == nullptr) return;
  errno = 0;
  const int result = sf_close(file_);
  file_ = nullptr;
  const int error = IoError();
  if (error >= 0 && (headerIo_ || result != 0)) {
    throw RunError(CannotWrite(Shown(), error));
  }
  if (result != 0) throw RunError("cannot write " + Shown() + ": " + sf_error_number(result));
  if (headerIo_) {
    // The bytes on disk against those written.
    struct stat s {};
    if (fstat(pending_->Descriptor(), &s) != 0 || s.st_size < headerIo_->Written()) {
      throw RunError(CannotWrite(Shown(), 0));
    }
  }
}

void SoundFileWriter::Commit(bool keepExisting) {
  Close();
  if (pending_) pending_->Commit(keepExisting);
}

const std::string& SoundFileWriter::TempPath() const {
  static const std::string kNone;
  return pending_ ? pending_->TempPath() : kNone;
}

bool Streams(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG ||
         major == SF_FORMAT_AU;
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

bool PathExists(const std::string& path) {
  struct stat s {};
  return lstat(path.c_str(), &s) == 0;
}

}  // namespace tamborix
