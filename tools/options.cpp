#include "tools/options.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tools/batch.h"
#include "tools/errors.h"

namespace tamborix {

const std::vector<ValueParameter>& ValueParameters() {
  static const std::vector<ValueParameter> table = {
      {"--mode", 6, 0, 2, &LevelSettings::mode, "leveling mode"},
      {"--input-gain", 1, kLowestGainDb, 30, &LevelSettings::inputGain, "input gain"},
      {"--output-gain", 2, kLowestGainDb, 12, &LevelSettings::outputGain, "output gain"},
      {"--bypass-gain", 3, kLowestGainDb, 0, &LevelSettings::bypassGain, "bypass gain"},
      {"--front-trim", 7, -60, 0, &LevelSettings::frontTrim, "front trim"},
      {"--center-trim", 8, -60, 0, &LevelSettings::centerTrim, "centre trim"},
      {"--back-trim", 9, -60, 0, &LevelSettings::backTrim, "back trim"},
      {"--side-trim", 10, -60, 0, &LevelSettings::sideTrim, "side trim"},
  };
  return table;
}

namespace {

// Splits "--name=value" and takes the value of "--name value" from the next
// argument, whatever it looks like (so "--front-trim -6" works).
class ArgumentCursor {
 public:
  explicit ArgumentCursor(const std::vector<std::string>& args) : args_(args) {}
  bool Done() const { return index_ >= args_.size(); }
  // The next argument; an attached "=value" is kept for Value().
  std::string Next() {
    std::string arg = args_[index_++];
    attached_.clear();
    hasAttached_ = false;
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        attached_ = arg.substr(eq + 1);
        hasAttached_ = true;
        arg.resize(eq);
      }
    }
    return arg;
  }
  std::string Value(const std::string& option) {
    if (hasAttached_) {
      hasAttached_ = false;
      return attached_;
    }
    if (Done()) throw UsageError(option + " needs a value");
    return args_[index_++];
  }
  void NoValue(const std::string& option) {
    if (hasAttached_) throw UsageError(option + " takes no value");
  }

 private:
  const std::vector<std::string>& args_;
  size_t index_ = 0;
  std::string attached_;
  bool hasAttached_ = false;
};

std::string RangeText(const ValueParameter& p) {
  if (p.id == 6) return "0, 1 or 2";
  return "whole dB from " + std::to_string(p.lowest) + " to " + std::to_string(p.highest);
}

int32_t ParseParameterValue(const ValueParameter& p, const std::string& text) {
  const std::string accepted = "; accepted: " + RangeText(p);
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0') {
    throw UsageError(std::string(p.option) + " " + text + ": not a whole number" + accepted);
  }
  if (errno == ERANGE || value < p.lowest || value > p.highest) {
    throw UsageError(std::string(p.option) + " " + text + ": out of range" + accepted);
  }
  return static_cast<int32_t>(value);
}

uint32_t ParseBufferFrames(const std::string& text) {
  const std::string accepted = "; accepted: 1 to " + std::to_string(kMaxBufferFrames) + " frames";
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0') {
    throw UsageError("--buffer-frames " + text + ": not a whole number" + accepted);
  }
  if (errno == ERANGE || value < 1 || value > static_cast<long long>(kMaxBufferFrames)) {
    throw UsageError("--buffer-frames " + text + ": out of range" + accepted);
  }
  return static_cast<uint32_t>(value);
}

ReportKind ParseReport(const std::string& text) {
  if (text == "text") return ReportKind::kText;
  if (text == "json") return ReportKind::kJson;
  throw UsageError("--report " + text + ": accepted: text or json");
}

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

LevelCommand ParseLevelArguments(const std::vector<std::string>& args, bool demo, bool* help) {
  LevelCommand c;
  *help = false;
  ArgumentCursor cursor(args);
  bool optionsEnded = false;
  while (!cursor.Done()) {
    const std::string arg = cursor.Next();
    if (optionsEnded || !IsOption(arg)) {
      c.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return c;
    }
    bool known = false;
    for (const ValueParameter& p : ValueParameters()) {
      if (arg == p.option) {
        c.settings.*p.field = ParseParameterValue(p, cursor.Value(arg));
        known = true;
        break;
      }
    }
    if (known) continue;
    if (arg == "--off") {
      cursor.NoValue(arg);
      c.settings.leveling = false;
    } else if (arg == "--side-pair") {
      cursor.NoValue(arg);
      c.settings.sidePair = true;
    } else if (arg == "--keep-latency") {
      cursor.NoValue(arg);
      c.settings.keepLatency = true;
    } else if (arg == "--buffer-frames") {
      c.settings.bufferFrames = ParseBufferFrames(cursor.Value(arg));
    } else if (arg == "--format") {
      const std::string v = cursor.Value(arg);
      if (v == "pcm16") {
        c.format = SampleFormat::kPcm16;
      } else if (v == "pcm24") {
        c.format = SampleFormat::kPcm24;
      } else if (v == "float") {
        c.format = SampleFormat::kFloat;
      } else {
        throw UsageError("--format " + v + ": accepted: pcm16, pcm24 or float");
      }
    } else if (arg == "--quiet" || arg == "-q") {
      cursor.NoValue(arg);
      c.quiet = true;
    } else if (arg == "--report") {
      c.report = ParseReport(cursor.Value(arg));
    } else if (arg == "--no-report") {
      cursor.NoValue(arg);
      c.report = ReportKind::kNone;
    } else if (arg == "--plot" && !demo) {
      c.plotPath = cursor.Value(arg);
    } else if (!demo && ParseBatchOption(
                            arg, [&] { return cursor.Value(arg); }, [&] { cursor.NoValue(arg); },
                            &c.batch)) {
      // an option of a batch
    } else {
      throw UsageError("unknown option " + arg + " (see tamborix " +
                       std::string(demo ? "demo" : "level") + " --help)");
    }
  }
  if (demo) {
    if (c.files.size() > 1) throw UsageError("demo takes at most one folder");
    if (c.files.empty()) c.files.push_back("demo");
  } else if (c.batch.AnyGiven()) {
    CheckBatchOptions(c.batch, c.files.size(), !c.plotPath.empty());
  } else if (c.files.size() != 2) {
    throw UsageError("level needs INPUT and OUTPUT, or INPUT... --out-dir DIR (see tamborix level --help)");
  }
  return c;
}

MeasureCommand ParseMeasureArguments(const std::vector<std::string>& args, bool* help) {
  MeasureCommand c;
  *help = false;
  ArgumentCursor cursor(args);
  bool optionsEnded = false;
  while (!cursor.Done()) {
    const std::string arg = cursor.Next();
    if (optionsEnded || !IsOption(arg)) {
      c.files.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      *help = true;
      return c;
    } else if (arg == "--report") {
      c.report = ParseReport(cursor.Value(arg));
    } else if (arg == "--quiet" || arg == "-q") {
      cursor.NoValue(arg);
      c.quiet = true;
    } else if (arg == "--jobs" || arg == "-j") {
      c.jobs = ParseJobs(cursor.Value(arg));
    } else {
      throw UsageError("unknown option " + arg + " (see tamborix measure --help)");
    }
  }
  if (c.files.empty()) throw UsageError("measure needs at least one FILE");
  return c;
}

const char* MainHelp() {
  return R"(Usage: tamborix COMMAND [OPTIONS] ...

Levels the loudness of audio files with the Tamborix leveler, the way it
levels a stream, and measures what it did (EBU R 128 loudness).

Commands:
  level [OPTIONS] INPUT OUTPUT   level INPUT into OUTPUT and report loudness
  level [OPTIONS] INPUT... --out-dir DIR
                                 level many files and folders into DIR
  measure [OPTIONS] FILE...      report the loudness of files
  demo [OPTIONS] [DIR]           synthesize a 60 s program, level it into DIR
                                 (default demo/), report and plot
  help [COMMAND]                 this text, or a command's

Options:
  -h, --help      show help (also after a command: tamborix level --help)
  --version       show the version

Exit status: 0 done; 1 a file could not be read or written; 2 a usage
error (unknown option, value out of range, unsupported format or channel
count). A failed run never leaves OUTPUT behind. A batch (--out-dir) exits
with 4 when some of its files failed, 130 when Ctrl-C stopped it.
)";
}

const char* LevelHelp() {
  return R"(Usage: tamborix level [OPTIONS] INPUT OUTPUT

Reads INPUT (any file libsndfile reads: WAV, FLAC, AIFF, Ogg, ...), runs it
through one Tamborix leveler at the file's own sample rate and writes OUTPUT
in the format its extension names. OUTPUT is aligned with INPUT: same length,
and sample t of OUTPUT belongs to sample t of INPUT.

Leveling (host parameters, in whole dB; defaults in brackets):
  --off                leveling off: OUTPUT is INPUT times the bypass gain
                       (trims and output gain do not apply) [on]
  --mode 0|1|2         how fast and how far quiet passages are raised;
                       front pair gain up to 2, 4 or 8 times [1]
  --input-gain DB      gain in front of the leveler, -144 to 30 [0]
  --output-gain DB     gain behind the leveler, -144 to 12 [0]
  --bypass-gain DB     gain while leveling is off, -144 to 0 [0]
  --front-trim DB      trim of the front pair (channels 1, 2), -60 to 0 [-3]
  --center-trim DB     trim of the centre (channel 3), -60 to 0 [0]
  --back-trim DB       trim of the back pair (channels 5, 6), -60 to 0 [-3]
  --side-trim DB       trim of the side pair (channels 7, 8), -60 to 0 [-3]
  --side-pair          level channels 7 and 8 as the side pair; without it
                       they come out silent [off]
  The gains have no lower bound in the leveler; the tool stops at -144 dB,
  far below the noise floor of 24-bit audio. Channel 4 (LFE) is delayed
  and passed through unleveled. A value out of range is refused (exit 2)
  and nothing is written.

Stream:
  --buffer-frames N    frames per host buffer, 1 to 1048576 [480]
  --keep-latency       write the raw stream: the leveler's delay (284
                       frames while leveling, 270 while off) stays at the
                       start and OUTPUT is that much longer than INPUT

Output:
  --format pcm16|pcm24|float
                       sample format of OUTPUT [float; pcm24 for FLAC].
                       By extension: .wav .w64 .rf64 .aif .aiff .caf .au
                       (all three formats), .flac (pcm16, pcm24), .ogg .oga
                       (Vorbis, no --format). PCM output clips at full scale.
  --plot FILE.svg|FILE.png
                       draw the short-term loudness (3 s) of INPUT and
                       OUTPUT over time
  --report text|json   the loudness report on stdout as a table or as JSON
                       [text]
  --no-report          skip the loudness measurement (it costs more than the
                       leveling itself)
  -q, --quiet          no progress bar (it shows only when stderr is a
                       terminal)

Channels: 1 to 8. A mono file is leveled as a front pair with both channels
equal and written back as mono. File channel k feeds host position k, in the
usual WAV order FL FR FC LFE BL BR SL SR.

Sample rates: every rate is processed at its own rate; the leveler's tables
exist for 32000, 44100 and 48000 Hz, and other rates use the nearest set
(below 38050 Hz: 32000; below 46050 Hz: 44100; else 48000). The tool says so.

OUTPUT is written to a temporary file beside it and renamed into place when
complete; OUTPUT may not be INPUT.
)";
}

const char* MeasureHelp() {
  return R"(Usage: tamborix measure [OPTIONS] FILE...

Reports for each FILE its integrated loudness (LUFS), loudness range (LU),
sample peak (dBFS) and true peak (dBTP), measured with libebur128 after
EBU R 128 / ITU-R BS.1770. Channels are weighted in the WAV order
FL FR FC LFE BL BR SL SR (LFE not counted).

Options:
  --report text|json   a table or JSON on stdout [text]
  -q, --quiet          no progress bar
  --jobs N, -j N       N files measured at once [the cores this process may
                       use]; the report keeps the order of the FILEs
  -h, --help           this text

Exit status 1 if a file could not be read (the others are still reported).
)";
}

const char* DemoHelp() {
  return R"(Usage: tamborix demo [OPTIONS] [DIR]

Synthesizes a built-in 60 s stereo program at 48000 Hz with passages of very
different loudness, levels it and writes into DIR (default demo/, created
when missing):
  demo-input.wav     the program (float WAV)
  demo-leveled.wav   its leveled version
  demo-plot.svg, demo-plot.png
                     short-term loudness of both over time
and prints the loudness report.

The program, by time:
   0 - 12 s   quiet speech-like noise bursts
  12 - 26 s   loud music-like chords
  26 - 32 s   near-silence
  32 - 44 s   quiet speech-like noise bursts
  44 - 45 s   a sudden loud burst
  45 - 52 s   quiet speech-like noise bursts
  52 - 60 s   music-like chords at a moderate level

Options: the leveling, stream and report options of tamborix level
(--off, --mode, --input-gain, ..., --buffer-frames, --report, --no-report,
--quiet).
)";
}

}  // namespace tamborix
