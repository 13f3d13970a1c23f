/*
 * Expands the inputs into a flat list of files, gives each an output path below the output folder,
 * and refuses the whole batch if any output would land on another output or on an input. PlanBatch
 * does this in three passes: collect candidates (folders through WalkFolder), drop repeats and
 * name the outputs, then look for conflicts once every input is known. Files are compared by
 * Identity rather than by spelling, so a link or a second spelling of a path counts as the same
 * file. Nothing is written here; the file system is only listed and asked for file data.
 * LargestFirst gives a processing order over the finished plan without moving its items.
 */
#include "tools/batch/batch_plan.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "tools/errors.h"
#include "tools/file/container_request.h"

namespace tamborix {

namespace fs = std::filesystem;

namespace {

// Collisions named in one refusal before the rest are summed up.
constexpr size_t kNamedConflicts = 10;

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 may be, hence the cast.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string ExtensionOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a folder: "a.b/song" has no extension, while
  // "x/Song.WAV" gives "wav".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(name.substr(dot + 1));
}

// The extensions of the formats libsndfile reads, from libsndfile itself,
// with the other names these files commonly go by. Header-less raw files
// need a format given by hand and are left out.
const std::set<std::string>& SoundExtensions() {
  // Built on the first call and shared from then on; the initialisation of a local static is
  // thread-safe.
  static const std::set<std::string> extensions = [] {
    std::set<std::string> set = {"aif", "aifc", "ogg", "opus", "snd", "mp3", "mp2"};
    // And the containers read through FFmpeg.
    for (const char* ext : kContainerExtensions) set.insert(ext);
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      // libsndfile takes the index in `format` and overwrites it with the format's code, which the
      // RAW test below reads.
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
          info.extension != nullptr && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW) {
        set.insert(Lower(info.extension));
      }
    }
    return set;
  }();
  return extensions;
}

// What makes two paths one file: its device and inode, or for a path that
// names nothing (a dangling link) its absolute spelling.
struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string spelling;
  // Two identities are equal when neither is less than the other, which is how the std::set and
  // the checks in this file compare them. Missing paths sort before existing ones, so the two
  // kinds never match.
  bool operator<(const Identity& o) const {
    if (exists != o.exists) return exists < o.exists;
    if (exists) return std::make_pair(dev, ino) < std::make_pair(o.dev, o.ino);
    return spelling < o.spelling;
  }
};

Identity IdentityOf(const std::string& path) {
  Identity id;
  struct stat s {};
  // stat follows links, so a link has the identity of the file it points to.
  if (stat(path.c_str(), &s) == 0) {
    id.exists = true;
    id.dev = s.st_dev;
    id.ino = s.st_ino;
  } else {
    std::error_code error;
    // In /w, the missing "out/../a.wav" and "a.wav" both become "/w/a.wav".
    id.spelling = fs::absolute(path, error).lexically_normal().string();
  }
  return id;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int64_t SizeOf(const std::string& path) {
  struct stat s {};
  // Anything but a regular file also counts as 0, which puts it last in LargestFirst.
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) ? static_cast<int64_t>(s.st_size) : 0;
}

// The sound files below `root`, sorted by their path below it. Links to
// folders are not followed (a link back up would never end); the output
// folder is not entered.
std::vector<BatchItem> WalkFolder(const std::string& root, const Identity& outDir, bool outExists) {
  std::vector<BatchItem> found;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  const fs::recursive_directory_iterator end;
  // increment(error) ends the loop on a failure instead of throwing; the check after the loop
  // turns it into a RunError, so one unreadable subfolder refuses the whole walk.
  for (; !error && it != end; it.increment(error)) {
    const std::string path = it->path().string();
    std::error_code typeError;
    // This is also true of a link to a folder, so a linked folder named "x.wav" is not taken for a
    // sound file.
    if (it->is_directory(typeError)) {
      if (outExists && !(IdentityOf(path) < outDir) && !(outDir < IdentityOf(path))) {
        // Must come before the next increment, which is what would enter the folder.
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!IsSoundFileName(path)) continue;
    BatchItem item;
    item.input = path;
    // Needs `root` without trailing slashes: "in/a/b.wav" below "in" gives "a/b.wav". "/" already
    // ends in its slash, so only one character is cut.
    item.relative = path.substr(root == "/" ? 1 : root.size() + 1);
    found.push_back(item);
  }
  if (error) throw RunError("cannot read the folder " + root + ": " + error.message());
  std::sort(found.begin(), found.end(),
            [](const BatchItem& a, const BatchItem& b) { return a.relative < b.relative; });
  return found;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < kNamedConflicts; ++i) text += "\n  " + lines[i];
  // With 12 conflicts, ten are listed and then "... and 2 more".
  if (lines.size() > kNamedConflicts) {
    text += "\n  ... and " + std::to_string(lines.size() - kNamedConflicts) + " more";
  }
  return text;
}

}  // namespace

bool IsSoundFileName(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  return !ext.empty() && SoundExtensions().count(ext) > 0;
}

std::string WithExtension(const std::string& name, const std::string& ext) {
  const std::string bare = !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
  if (bare.empty()) return name;
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // A dot that starts the file name is not an extension: ".take" with "flac" becomes ".take.flac",
  // while "take.1.wav" becomes "take.1.flac".
  const bool hasExt =
      dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  return (hasExt ? name.substr(0, dot) : name) + "." + bare;
}

BatchPlan PlanBatch(const BatchRequest& request) {
  const std::string outDir = WithoutTrailingSlashes(request.outDir);
  if (outDir.empty()) throw UsageError("--out-dir needs a folder");
  const Identity outId = IdentityOf(outDir);
  const bool outExists = outId.exists;

  std::vector<BatchItem> candidates;
  for (const std::string& given : request.inputs) {
    if (given == "-") {
      throw UsageError("a batch reads files, not the standard input: '-' among the inputs");
    }
    struct stat s {};
    // Only folders are filtered by extension. A path given directly is planned whatever its name,
    // even when it does not exist.
    if (stat(given.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
      const std::string root = WithoutTrailingSlashes(given);
      if (outExists && !(IdentityOf(root) < outId) && !(outId < IdentityOf(root))) {
        throw UsageError("--out-dir " + request.outDir + " is the input folder " + given);
      }
      for (BatchItem& item : WalkFolder(root, outId, outExists)) {
        candidates.push_back(std::move(item));
      }
    } else {
      BatchItem item;
      item.input = given;
      // Only the file name is kept, so "x/a.wav" and "y/a.wav" want the same output and are
      // refused below.
      item.relative = fs::path(given).filename().string();
      candidates.push_back(item);
    }
  }

  BatchPlan plan;
  std::set<Identity> inputs;
  for (BatchItem& item : candidates) {
    // The first spelling of a file is the one planned; later ones are only reported in `repeated`.
    if (!inputs.insert(IdentityOf(item.input)).second) {
      plan.repeated.push_back(item.input);
      continue;
    }
    // The extension is set before the conflict check, which therefore catches "a.wav" and "a.flac"
    // both becoming "a.wav".
    item.relative = WithExtension(item.relative, request.outExt);
    item.output = outDir + "/" + item.relative;
    item.bytes = SizeOf(item.input);
    plan.items.push_back(std::move(item));
  }
  if (plan.items.empty()) throw UsageError("no sound files among the inputs");

  std::vector<std::string> conflicts;
  // Points into plan.items, which must not grow or be reordered while this map is in use.
  std::map<std::string, const BatchItem*> byOutput;
  for (const BatchItem& item : plan.items) {
    const auto placed = byOutput.emplace(fs::path(item.output).lexically_normal().string(), &item);
    if (!placed.second) {
      // The existence test matters: an output not there yet is known only by its spelling, and
      // could match an input that is missing too.
      conflicts.push_back(placed.first->second->input + " and " + item.input + " -> " +
                          item.output);
    } else if (inputs.count(IdentityOf(item.output)) > 0 && IdentityOf(item.output).exists) {
      conflicts.push_back(item.input + " -> " + item.output + ", which is an input");
    }
  }
  if (!conflicts.empty()) {
    throw UsageError("outputs that would overwrite another output or an input:" +
                     Listed(conflicts));
  }
  return plan;
}

std::vector<size_t> LargestFirst(const std::vector<BatchItem>& items) {
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so inputs of equal size keep the plan's order: sizes 5, 9, 5 give the indices 1, 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return items[a].bytes > items[b].bytes; });
  return order;
}

}  // namespace tamborix
