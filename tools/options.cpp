/*
 * Turns the arguments after a subcommand's name into a filled LevelCommand or MeasureCommand, and
 * holds help texts for the tool. A cursor walks the arguments once, from left to right: the loop
 * asks it for the next one, finds the branch that matches, and that branch either pulls a value
 * from the cursor or has it refuse one. Bad input raises UsageError at once, which main turns into
 * a message and kExitUsage. Checks on the number of files and on combinations of options wait
 * until the loop has seen all the arguments.
 */
#include "tools/options.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "DLL_TAMBORIX/tech_host_facts.h"
#include "tools/batch/batch.h"
#include "tools/delivery/delivery_options.h"
#include "tools/errors.h"

namespace tamborix {

namespace {

// Splits "--name=value" and takes the value of "--name value" from the next
// argument, whatever it looks like (so "--front-trim -6" works).
class ArgumentCursor {
 public:
  // Keeps a reference, not a copy: the vector has to outlive the cursor and must not change while
  // it is in use.
  explicit ArgumentCursor(const std::vector<std::string>& args) : args_(args) {}
  bool Done() const { return index_ >= args_.size(); }
  // The next argument; an attached "=value" is kept for Value().
  std::string Next() {
    // There is no bounds check here, so callers test Done() first. The attached value of the
    // argument before is dropped, so that it cannot leak into this one.
    std::string arg = args_[index_++];
    attached_.clear();
    hasAttached_ = false;
    // The size test leaves a bare "--" alone. Short options are not split: "-j=4" stays one word,
    // matches no option and is refused as unknown.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // The first equals sign splits, so a value may hold more of them: "--plot=a=b.svg" gives the
      // name "--plot" and the value "a=b.svg".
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
    // The flag, not the text, decides: "--plot=" has an empty attached value, and that is returned
    // rather than the next argument being swallowed. Clearing the flag means a second call would
    // read on in the list.
    if (hasAttached_) {
      hasAttached_ = false;
      return attached_;
    }
    // Reached when the option is the last argument and has nothing attached, as in "level in.wav
    // out.wav --mode".
    if (Done()) throw UsageError(option + " needs a value");
    return args_[index_++];
  }
  void NoValue(const std::string& option) {
    // Refuses "--off=1" instead of silently ignoring the "=1". Each option that works as a plain
    // switch has to call this itself, since the cursor does not know which options take values.
    if (hasAttached_) throw UsageError(option + " takes no value");
  }

 private:
  const std::vector<std::string>& args_;
  size_t index_ = 0;
  std::string attached_;
  // Kept beside attached_ because an empty string alone could not tell "--name=" from "--name".
  bool hasAttached_ = false;
};

std::string RangeText(const ValueParameter& p) {
  // The mode is a choice and not a level, so the "whole dB" wording used for the other parameters
  // would mislead in an error message.
  if (p.id == kParamMode) return "0, 1 or 2";
  return "whole dB from " + std::to_string(p.lowest) + " to " + std::to_string(p.highest);
}

int32_t ParseParameterValue(const ValueParameter& p, const std::string& text) {
  const std::string accepted = "; accepted: " + RangeText(p);
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a range error.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The whole text has to be a number. "-6.5" stops at the point and "3dB" at the letter, so both
  // are refused; "-6" and "+6" are read to their end.
  if (text.empty() || end == text.c_str() || *end != '\0') {
    throw UsageError(std::string(p.option) + " " + text + ": not a whole number" + accepted);
  }
  // On overflow strtoll returns the nearest limit of long long and sets ERANGE. The comparison is
  // done in the wide type, before the cast below could cut the value down to one that seems to
  // fit.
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
  // The upper limit is 1u << 20, so 1048576 is accepted and 1048577 is not. Zero is refused too,
  // since a buffer needs at least one frame.
  if (errno == ERANGE || value < 1 || value > static_cast<long long>(kMaxBufferFrames)) {
    throw UsageError("--buffer-frames " + text + ": out of range" + accepted);
  }
  return static_cast<uint32_t>(value);
}

// The match is exact, so "JSON" is refused. ReportKind::kNone cannot be reached from here; the
// level and demo commands set it through --no-report.
ReportKind ParseReport(const std::string& text) {
  if (text == "text") return ReportKind::kText;
  if (text == "json") return ReportKind::kJson;
  if (text == "csv") return ReportKind::kCsv;
  throw UsageError("--report " + text + ": accepted: text, json or csv");
}

// A lone "-" is a file, the name for standard input or output. Anything longer that starts with a
// hyphen counts as an option, so a file called "-take1" has to be given as "./-take1" or after
// "--".
bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

int ParseQuality(const std::string& text) {
  const std::string accepted = "; accepted: 0 (smallest) to " + std::to_string(kHighestQuality) +
                               " (best)";
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test: strtol would return 0 and leave end on the terminating
  // zero, which looks like a valid "0". Other text without digits leaves end on its first
  // character and fails the second test.
  if (text.empty() || *end != '\0' || errno == ERANGE || value < 0 || value > kHighestQuality) {
    throw UsageError("--quality " + text + ": not a whole number in range" + accepted);
  }
  return static_cast<int>(value);
}

// --rate HZ and --channels 1|2: a whole number in [lowest, highest].
long ParseWholeIn(const std::string& option, const std::string& text, long lowest, long highest,
                  const std::string& accepted) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Callers convert the result to a narrower type, which is sound because both of their ranges
  // start above zero and end far below the limits of int. With 8000 to 384000, "7999" and "44.1"
  // are both refused with the same message.
  if (text.empty() || *end != '\0' || errno == ERANGE || value < lowest || value > highest) {
    throw UsageError(option + " " + text + ": accepted: " + accepted);
  }
  return value;
}

// The options that keep the file whole; false for any other.
bool ParseFidelityOption(const std::string& arg, ArgumentCursor& cursor, bool demo,
                         LevelCommand* c) {
  if (arg == "--no-side-pair") {
    cursor.NoValue(arg);
    // Both flags are written because the choice is now explicit: the side pair is off, and the
    // automatic choice must not stay on beside it. --side-pair sets the same two fields, so the
    // later of the two options wins.
    c->settings.sidePair = false;
    c->settings.sidePairAuto = false;
  } else if (arg == "--no-dither") {
    cursor.NoValue(arg);
    c->dither = false;
  } else if ((arg == "--no-overwrite" || arg == "-n") && !demo) {
    cursor.NoValue(arg);
    c->noOverwrite = true;
  } else if (arg == "--rate" && !demo) {
    // The limits are spelled out a second time in the message text, so a change to the constants
    // in options.h has to be made here and in LevelHelp as well.
    c->rate = static_cast<uint32_t>(ParseWholeIn(arg, cursor.Value(arg), kLowestOutputRate,
                                                 kHighestOutputRate, "8000 to 384000 (Hz)"));
  } else if (arg == "--channels" && !demo) {
    c->channels = static_cast<int>(ParseWholeIn(arg, cursor.Value(arg), 1, 2, "1 or 2"));
  } else if (arg == "--quality" && !demo) {
    c->quality = ParseQuality(cursor.Value(arg));
  } else if (arg == "--type" && !demo) {
    // Stored as given; this parser does not check that the type exists or that OUTPUT is "-".
    c->type = cursor.Value(arg);
  } else if (!demo && TakeContainerOption(arg, [&] { return cursor.Value(arg); }, &c->container)) {
    // a container's codec, bit rate or audio stream
  } else {
    // False sends the caller on to the batch and delivery options. In a demo the options guarded
    // by !demo end here too and are then reported as unknown. The cursor has not moved for them,
    // because a value is read only inside a branch that matched.
    return false;
  }
  return true;
}

}  // namespace

// Serves both level and demo. The demo flag closes the options that make no sense for its fixed
// set of output files and changes the rule for the positional arguments. The caller has to look at
// *help first: when it is set, the command is only partly filled and its files may be missing.
LevelCommand ParseLevelArguments(const std::vector<std::string>& args, bool demo, bool* help) {
  LevelCommand c;
  *help = false;
  ArgumentCursor cursor(args);
  bool optionsEnded = false;
  while (!cursor.Done()) {
    const std::string arg = cursor.Next();
    // Files and options may be mixed freely; files keep their order, which for a single run makes
    // the first INPUT and the second OUTPUT.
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
      // Leaves before the checks at the end, so "level --help" works without files. Options in
      // front of it have already been parsed, though: "--buffer-frames 0 --help" still throws for
      // the 0.
      return c;
    }
    // The break below leaves only the inner loop; this flag carries the match out of it, so that
    // the option is not tested again and called unknown.
    bool known = false;
    for (const ValueParameter& p : ValueParameters()) {
      if (arg == p.option) {
        // p.field is a pointer to a member of the settings, so a row in the table is enough to
        // parse a parameter. For "--front-trim -6" the cursor hands over "-6" as the value, and it
        // is never looked at as an option.
        c.settings.*p.field = ParseParameterValue(p, cursor.Value(arg));
        known = true;
        break;
      }
    }
    if (known) continue;
    if (arg == "--off") {
      cursor.NoValue(arg);
      // Clears leveling only; gains and trims given beside --off are still parsed, range-checked
      // and stored.
      c.settings.leveling = false;
    } else if (arg == "--side-pair") {
      cursor.NoValue(arg);
      c.settings.sidePair = true;
      c.settings.sidePairAuto = false;
    } else if (arg == "--keep-latency") {
      cursor.NoValue(arg);
      c.settings.keepLatency = true;
    } else if (arg == "--buffer-frames") {
      c.settings.bufferFrames = ParseBufferFrames(cursor.Value(arg));
    } else if (arg == "--format") {
      // Copied into a local because the cursor can give a value only once, while the text is
      // compared several times and named in the error. Without --format the field stays
      // SampleFormat::kDefault.
      const std::string v = cursor.Value(arg);
      if (v == "pcm16") {
        c.format = SampleFormat::kPcm16;
      } else if (v == "pcm24") {
        c.format = SampleFormat::kPcm24;
      } else if (v == "float") {
        c.format = SampleFormat::kFloat;
      } else if (v == "pcm32") {
        c.format = SampleFormat::kPcm32;
      } else if (v == "double") {
        c.format = SampleFormat::kDouble;
      } else {
        throw UsageError("--format " + v + ": accepted: pcm16, pcm24, pcm32, float or double");
      }
    } else if (arg == "--quiet" || arg == "-q") {
      cursor.NoValue(arg);
      c.quiet = true;
    } else if (arg == "--report") {
      c.report = ParseReport(cursor.Value(arg));
    } else if (arg == "--no-report") {
      cursor.NoValue(arg);
      // Shares one field with --report, so the later option wins: "--no-report --report json"
      // gives a JSON report.
      c.report = ReportKind::kNone;
    } else if (arg == "--plot" && !demo) {
      c.plotPath = cursor.Value(arg);
    } else if (ParseFidelityOption(arg, cursor, demo, &c)) {
      // output fidelity: --no-side-pair, --no-dither, --no-overwrite, --quality, --type
    } else if (!demo && ParseBatchOption(
                            arg, [&] { return cursor.Value(arg); }, [&] { cursor.NoValue(arg); },
                            &c.batch)) {
      // an option of a batch
    } else if (!demo && TakeDeliveryOption(
                            arg, false, [&] { return cursor.Value(arg); },
                            [&] { cursor.NoValue(arg); }, &c.delivery)) {
      // a delivery option
    } else {
      // Last in the chain, after each option group has declined the argument. An attached value is
      // already cut off, so "--foo=1" is reported as "--foo". A demo given "--rate" also ends here
      // and is pointed to the demo's own help.
      throw UsageError("unknown option " + arg + " (see tamborix " +
                       std::string(demo ? "demo" : "level") + " --help)");
    }
  }
  if (demo) {
    if (c.files.size() > 1) throw UsageError("demo takes at most one folder");
    // Puts the default folder in, so that after a successful parse a demo has exactly one entry in
    // files.
    if (c.files.empty()) c.files.push_back("demo");
  } else if (c.batch.AnyGiven()) {
    // Once a batch option is given, the rule of exactly two files no longer holds, and the batch
    // check gets the number of files instead. It is also told whether a plot was asked for.
    CheckBatchOptions(c.batch, c.files.size(), !c.plotPath.empty());
  } else if (c.files.size() != 2) {
    throw UsageError(
        "level needs INPUT and OUTPUT, or INPUT... --out-dir DIR (see tamborix level --help)");
  }
  // Runs after the loop so that the order of the options does not matter, for instance a
  // --true-peak in front of its --preset.
  if (!demo) CheckDeliveryRequest(c.delivery);
  return c;
}

// Same walk as ParseLevelArguments, written as one chain without continue. It knows far fewer
// options, so leveling options such as --mode are refused here. As there, *help has to be tested
// before the result is used.
MeasureCommand ParseMeasureArguments(const std::vector<std::string>& args, bool* help) {
  MeasureCommand c;
  *help = false;
  ArgumentCursor cursor(args);
  bool optionsEnded = false;
  while (!cursor.Done()) {
    const std::string arg = cursor.Next();
    if (optionsEnded || !IsOption(arg)) {
      // Each positional argument is a file to measure. Repeats are kept, so a file named twice is
      // listed twice.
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
      // Left at 0 when the option is absent, which stands for the usable cores.
      c.jobs = ParseJobs(cursor.Value(arg));
    } else if (TakeDeliveryOption(
                   arg, true, [&] { return cursor.Value(arg); }, [&] { cursor.NoValue(arg); },
                   &c.delivery)) {
      // a delivery requirement
    } else {
      // TakeDeliveryOption was asked with true as its second argument, where ParseLevelArguments
      // passes false; what it declines for this command ends here.
      throw UsageError("unknown option " + arg + " (see tamborix measure --help)");
    }
  }
  // Skipped when --help was seen, since that returns from inside the loop.
  if (c.files.empty()) throw UsageError("measure needs at least one FILE");
  CheckDeliveryRequest(c.delivery);
  return c;
}

// The help functions return string literals, which live as long as the program and must not be
// freed. The raw strings are printed as they stand, so line breaks and indentation here are the
// layout on the terminal. main prints them with fputs and not printf, so a percent sign would need
// no escape.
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
  desktop enable|disable|status  level the desktop's sound in PipeWire
  help [COMMAND]                 this text, or a command's

Options:
  -h, --help      show help (also after a command: tamborix level --help)
  --version       show the version

Exit status: 0 done; 1 a file could not be read or written; 2 a usage
error (unknown option, value out of range, unsupported format or channel
count). A failed run never leaves OUTPUT behind. A batch (--out-dir) exits
with 4 when some of its files failed, 130 when Ctrl-C stopped it. With
delivery options: 3 a target or ceiling missed (level --strict; measure: a
file failed a requirement), 4 a file could not be measured (measure); the
highest applies.
)";
}

// Repeats limits that the code enforces elsewhere: 1048576 is kMaxBufferFrames, 8000-384000 are
// the output rate constants, and 0-10 is the quality range. Keep them in step by hand, since
// nothing ties the text to the constants. For "help level" main prints the container and batch
// texts right after this one.
const char* LevelHelp() {
  return R"(Usage: tamborix level [OPTIONS] INPUT OUTPUT

Reads INPUT (any file libsndfile reads: WAV, FLAC, AIFF, Ogg, MP3, ...; - for
standard input; any other file with audio FFmpeg reads: MP4, M4A, MKV, ...),
runs it through one Tamborix leveler at the file's own
sample rate and writes OUTPUT in the format its extension names, with
INPUT's sample format, channel map and tags (--rate and --channels convert
the leveled stream). OUTPUT is aligned with INPUT:
same length, and sample t of OUTPUT belongs to sample t of INPUT (but AAC,
AC-3 or MP3 into Matroska, ADTS or raw AC-3, which cannot mark the encoder's
priming: there everything starts it later, in sync, with a warning).

Leveling (host parameters, in whole dB; defaults in brackets):
  --off                leveling off: OUTPUT is INPUT times the bypass gain
                       (trims and output gain do not apply) [on]
  --mode 0|1|2         how fast and how far quiet passages are raised: the
                       front pair's leveling gain goes up to 2, 4 or 8 times,
                       behind the normalizer's up to 32 times (a tone at
                       -50 dBFS RMS comes out about 30, 33 or 34 dB louder) [1]
  --input-gain DB      gain in front of the leveler, -144 to 30 [0]
  --output-gain DB     gain behind the leveler, -144 to 12 [0]
  --bypass-gain DB     gain while leveling is off, -144 to 0 [0]
  --front-trim DB      trim of the front pair (FL FR), -60 to 0 [-3]
  --center-trim DB     trim of the centre (FC), -60 to 0 [0]
  --back-trim DB       trim of the back pair (BL BR), -60 to 0 [-3]
  --side-trim DB       trim of the side pair (SL SR), -60 to 0 [-3]
  --side-pair          level SL and SR as the side pair [on when the file
                       has them: channel 7 or 8, or a map naming SL SR
                       beside BL BR]
  --no-side-pair       the leveler's own default: SL and SR come out silent
                       (the tool says so)
  The gains have no lower bound in the leveler; the tool stops at -144 dB,
  far below the noise floor of 24-bit audio. The LFE is delayed and passed
  through unleveled. Each group (front, centre, back, side) is leveled on
  its own, so a surround mix's balance changes. A value out of range is
  refused (exit 2) and nothing is written.

Stream:
  --buffer-frames N    frames per host buffer, 1 to 1048576 [480]
  --keep-latency       write the raw stream: the leveler's delay (284
                       frames while leveling, 270 while off) stays at the
                       start and OUTPUT is that much longer than INPUT

Output:
  --format pcm16|pcm24|pcm32|float|double
                       sample format of OUTPUT [INPUT's, where the extension
                       holds it: pcm24 in FLAC for a float or 32-bit input;
                       float (pcm24 in FLAC) for a lossy input]. By
                       extension: .wav .w64 .rf64 .aif .aiff .caf .au (all),
                       .flac (pcm16, pcm24); lossy (--format a note, not
                       applied): .ogg .oga (Vorbis), .opus (Opus: 8, 12, 16,
                       24 or 48 kHz), .mp3 (1 or 2 channels, 8 to 48 kHz).
                       Containers: FLAC and ALAC pcm16 or pcm24, PCM's
                       codec; lossy codecs a note. A WAV past 4 GiB is
                       written as RF64. PCM output clips at full scale.
  --no-dither          no TPDF dither at 16 bits or fewer [dither; a sample
                       already on the output's grid is never dithered]
  --quality 0-10       lossy output: 0 smallest, 10 best [the encoder's own]
  --rate HZ            resample OUTPUT to HZ after the leveling (8000-384000) [INPUT's]
  --channels 1|2       downmix OUTPUT to mono or stereo after the leveling (ITU-R BS.775)
  -n, --no-overwrite   refuse an OUTPUT that exists (exit 2)
  --type TYPE          the type of OUTPUT - (standard output), which takes
                       the types that stream: flac, ogg, opus, mp3, au
                       [INPUT's type, if it is one]; the report then goes
                       to stderr
  --plot FILE.svg|FILE.png
                       draw the short-term loudness (3 s) of INPUT and
                       OUTPUT over time
  --report text|json|csv
                       the loudness report on stdout as a table, as JSON or
                       as CSV (a header and one row) [text]; OUTPUT is
                       measured as written (after its dither, rounding and
                       clipping)
  --no-report          skip the loudness measurement (it costs more than the
                       leveling itself)
  -q, --quiet          no progress bar (it shows only when stderr is a
                       terminal)

Delivery (one gain for the whole file after the leveling, then a true-peak
limiter; the numbers and their sources in docs/delivery.md):
  --preset NAME        target, ceiling and tolerance at once:
                       podcast    -16 LUFS, -1 dBTP, +-1 LU
                       streaming  -14 LUFS, -1 dBTP, +-1 LU
                       ebu-r128   -23 LUFS, -1 dBTP, +-0.5 LU
                       ebu-r128-s1  as ebu-r128, and its short-term
                                  verdict: at most -18 LUFS (reported,
                                  not chased)
                       atsc-a85   -24 LKFS, -2 dBTP, +-2 LU
  --target LUFS        integrated loudness of OUTPUT, -70 to 0 (over a
                       preset's; tolerance +-1 LU without a preset)
  --true-peak DBTP     ceiling on OUTPUT's true peak, -20 to 0 (over a
                       preset's) [-1.0 with a target]
  --no-limit           the gain alone, no limiter: where the ceiling forbids
                       the target, the gain that meets the ceiling, and the
                       report says by how many LU the target was missed
  --strict             exit 3 when the target or the ceiling was missed
                       (OUTPUT is written all the same)
  --warm-start SECONDS feed the first SECONDS (0 to 60) through the leveler
                       and discard them, then the file from its start: the
                       opening is leveled like the rest [off]
  With a target, a ceiling or a preset INPUT is leveled twice: once to
  measure, once to write (between them once more to try the limiter, when
  the gain puts peaks over the ceiling); INPUT must be a regular file.

Channels: 1 to 8. Each channel feeds the leveler's place for the speaker the
file's channel map names (FL FR FC LFE BL BR SL SR; a side pair without a
back pair as the back pair), and is written back in its own place with the
same map. Without a map the channels are taken in that order. A speaker the
leveler has no place for (back centre, top, wide, ...) is refused. A mono
file is leveled as a front pair with both channels equal and written back
as mono.

Sample rates: every rate is processed at its own rate; the leveler's tables
exist for 32000, 44100 and 48000 Hz, and other rates use the nearest set
(below 38050 Hz: 32000; below 46050 Hz: 44100; else 48000). The tool says so.

OUTPUT and the plot are written to temporary files beside them and moved
into place only when all of them, and the report, are complete; no output
may be INPUT (through links included).
)";
}

// The presets and options named here have to match what ParseMeasureArguments accepts through
// TakeDeliveryOption. The default of --jobs appears in the code as 0.
const char* MeasureHelp() {
  return R"(Usage: tamborix measure [OPTIONS] FILE...

Reports for each FILE its integrated loudness (LUFS), loudness range (LU),
sample peak (dBFS) and true peak (dBTP), measured with libebur128 after
EBU R 128 / ITU-R BS.1770. Channels are weighted in the WAV order
FL FR FC LFE BL BR SL SR (LFE not counted).

Options:
  --report text|json|csv
                       a table, JSON or CSV (a header, a row per file) [text]
  --preset NAME        check each file against a preset (podcast, streaming,
                       ebu-r128, ebu-r128-s1, atsc-a85): a verdict, pass or
                       fail with the margin, on the integrated loudness and
                       the true peak (and the short-term maximum for
                       ebu-r128-s1)
  --target LUFS, --true-peak DBTP
                       check against these (over a preset's)
  -q, --quiet          no progress bar
  --jobs N, -j N       N files measured at once [the cores this process may
                       use]; the report keeps the order of the FILEs
  -h, --help           this text

Exit status 1 if a file could not be read (the others are still reported).
With requirements: 0 every file passes, 3 some file fails one, 4 some file
could not be read; the highest applies. A file under 400 ms (or all below
-70 LUFS) has no integrated loudness and fails a target.
)";
}

// Lists only options that ParseLevelArguments lets through when demo is true. An option newly
// closed to the demo, or opened to it, needs a change here too.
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
--quiet). The four files are written all together or not at all.
)";
}

}  // namespace tamborix
