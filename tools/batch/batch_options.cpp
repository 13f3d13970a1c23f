/*
 * Reads the batch options of the command line one at a time into BatchOptions, then checks that
 * they fit together. ParseBatchOption handles a single argument, drawing its value through a
 * callback; CheckBatchOptions needs the finished set, so it belongs after the last argument. The
 * help text stands beside them.
 */
#include "tools/batch/batch_options.h"

#include "tools/batch/batch.h"
#include "tools/batch/summary.h"
#include "tools/errors.h"

namespace tamborix {

// Returns false for an argument that is not a batch option, without having called value() or
// noValue(), so the caller can still try it elsewhere.
bool ParseBatchOption(const std::string& arg, const std::function<std::string()>& value,
                      const std::function<void()>& noValue, BatchOptions* options) {
  const auto needed = [&](const std::string& v) {
    if (v.empty()) throw UsageError(arg + " needs a value");
    return v;
  };
  if (arg == "--out-dir") {
    options->outDir = needed(value());
  } else if (arg == "--out-ext") {
    options->outExt = needed(value());
    // One leading dot is dropped, so ".flac" and "flac" mean the same, and "." alone ends up empty
    // and is refused. A slash would turn the extension into a path.
    if (options->outExt[0] == '.') options->outExt.erase(0, 1);
    if (options->outExt.empty() || options->outExt.find('/') != std::string::npos) {
      throw UsageError("--out-ext " + options->outExt + ": an extension such as flac");
    }
  } else if (arg == "--jobs" || arg == "-j") {
    options->jobs = ParseJobs(value());
  } else if (arg == "--skip-existing") {
    noValue();
    options->skipExisting = true;
  } else if (arg == "--summary") {
    options->summaryPath = needed(value());
    // The result is not used; the call only has the file name examined while options are being
    // read, before any file is leveled.
    SummaryFormatFor(options->summaryPath);
  } else if (arg == "--plot-dir") {
    options->plotDir = needed(value());
  } else {
    return false;
  }
  return true;
}

void CheckBatchOptions(const BatchOptions& options, size_t files, bool plot) {
  // Without an active batch, options that only a batch understands are refused rather than
  // silently ignored.
  if (!options.Active()) {
    if (options.AnyGiven()) {
      throw UsageError(
          "--out-ext, --jobs, --skip-existing, --summary and --plot-dir belong to "
          "a batch: tamborix level [OPTIONS] INPUT... --out-dir DIR");
    }
    return;
  }
  if (files == 0) throw UsageError("a batch needs at least one INPUT (see tamborix level --help)");
  if (plot) throw UsageError("--plot names one file; a batch takes --plot-dir DIR");
}

const char* BatchHelp() {
  return R"(
Many files (a batch): tamborix level [OPTIONS] INPUT... --out-dir DIR
  Every INPUT is leveled into DIR with the options above; a folder among
  the inputs is walked for the sound files below it, whose paths below it
  are kept under DIR.
  --out-dir DIR        the output folder (created when missing)
  --out-ext EXT        write every output as EXT (flac, wav, ...) [the
                       input's own]
  --jobs N, -j N       N files at once [the cores this process may use]
  --skip-existing      leave outputs that are already there (outputs appear
                       only complete, so a re-run does only what is left)
  --summary FILE       append one row per input to FILE.csv or FILE.jsonl
                       as each file finishes
  --plot-dir DIR       a loudness plot per file (PNG) under DIR
  A file that cannot be read is reported and the others go on. Ctrl-C
  starts no further file and finishes those under way; a second Ctrl-C
  stops at once (no partial output is left). Exit status: 0 all leveled
  (or skipped), 4 some failed, 130 interrupted, 1 or 2 nothing started.
  See docs/batch.md.
)";
}

}  // namespace tamborix
