// `tamborix desktop enable|disable|status`; see desktop.h.
#include "tools/desktop/desktop.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "tools/desktop/desktop_files.h"
#include "tools/desktop/desktop_graph.h"
#include "tools/desktop/desktop_live.h"
#include "tools/desktop/desktop_lock.h"
#include "tools/desktop/desktop_lv2.h"
#include "tools/desktop/desktop_pipewire.h"
#include "tools/errors.h"
#include "tools/settings.h"
#include "tools/tech_host.h"

namespace tamborix {

namespace {

// Printed by --help and handed out through DesktopHelp(). The options, values and defaults are
// written here by hand, so a change in Parse or in the default modes has to be made here too.
const char kHelp[] =
    "Usage: tamborix desktop enable [--layout stereo|5.1|7.1] [--microphone] [--mode 0|1|2]\n"
    "                               [--system] [--restart]\n"
    "       tamborix desktop disable [--system] [--restart]\n"
    "       tamborix desktop set [--microphone] [--mode 0|1|2] [--leveling on|off]\n"
    "                            [--bypass on|off] [--system]\n"
    "       tamborix desktop status [--watch] [--system]\n"
    "\n"
    "Levels the desktop's sound through PipeWire's filter-chain and the Tamborix\n"
    "LV2 plugin.\n"
    "\n"
    "enable   writes PipeWire drop-ins for a virtual sink \"Tamborix leveler\"\n"
    "         with the layout's channels, whose leveled sound goes on to the\n"
    "         default output, and with --microphone a virtual source \"Tamborix\n"
    "         leveled microphone\" (mono) fed from the default input. Makes sure\n"
    "         PipeWire finds the LV2 bundle (a link in ~/.lv2 when needed).\n"
    "         Running it again rewrites the files with the new settings.\n"
    "         A file at a drop-in's path that enable did not write is moved into\n"
    "         a backup folder first, and put back by disable.\n"
    "disable  removes exactly what enable wrote, and puts back what it moved.\n"
    "set      changes the running sink (or with --microphone the source) now,\n"
    "         through PipeWire, without a restart; the drop-in is rewritten so\n"
    "         that the change holds at the next start.\n"
    "status   what is installed, the nodes PipeWire has now and their\n"
    "         controls, the latency; --watch: the gain of each group, live.\n"
    "\n"
    "  --layout L     stereo (default), 5.1 or 7.1\n"
    "  --microphone   also the leveled microphone\n"
    "  --mode M       leveling mode: 0 gentle, 1 normal, 2 strong (default: 1 for\n"
    "                 the sink, 2 for the microphone; given to enable, it sets both)\n"
    "  --leveling on|off\n"
    "                 off: the sound passes unleveled (with 270 frames of delay)\n"
    "  --bypass on|off\n"
    "                 the same switch, named as the tech names it: bypass on is\n"
    "                 leveling off\n"
    "  --system       for every user: /etc/pipewire/pipewire.conf.d (as root)\n"
    "  --restart      restart the user's PipeWire services (systemctl --user)\n"
    "                 so that the change takes effect now\n"
    "\n"
    "Nothing is restarted without --restart. See docs/desktop.md.\n";

// The command line as Parse leaves it. The two settings start at -1 for "not given": Enable then
// picks a default for the mode, while Set leaves the recorded value as it is.
struct DesktopOptions {
  std::string action;
  // Parse points this at the stereo layout before it reads the arguments, and Enable dereferences
  // it without a check.
  const DesktopLayout* layout = nullptr;
  bool microphone = false;
  // 0, 1 or 2 once given. One value serves both nodes in enable, but just the chosen one in set.
  int mode = -1;
  int leveling = -1;  // set: -1 unchanged, 0 off, 1 on
  bool system = false;
  bool restart = false;
  bool watch = false;
};

// The option's name comes in as an argument because --leveling and --bypass share this parser and
// the message has to name the one that was typed.
int OnOff(const std::string& option, const std::string& v) {
  if (v == "on") return 1;
  if (v == "off") return 0;
  throw UsageError(option + " takes on or off, not " + v);
}

// Works in two stages. The loop takes the arguments in whatever order they come, and the checks
// after it look at the combination, so "--mode 2 enable" and "enable --mode 2" mean the same.
// Throws UsageError for the first thing that does not fit.
DesktopOptions Parse(const std::vector<std::string>& args, bool* help) {
  DesktopOptions o;
  o.layout = FindDesktopLayout("stereo");
  bool layoutGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop's own index, so the value is not read again as an option. `a` stays bound
    // to the option's string, which keeps the messages right after the step. A value is taken even
    // when it starts with a dash: "--mode --system" fails as a bad mode.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      *help = true;
      // Leaves before the action is checked, so "desktop --help" works with no action. The options
      // are then incomplete, and the caller has to look at `help` first. A wrong argument placed
      // before --help still throws.
      return o;
    } else if (a == "--layout") {
      const std::string v = value();
      o.layout = FindDesktopLayout(v);
      if (o.layout == nullptr) throw UsageError("--layout takes stereo, 5.1 or 7.1, not " + v);
      // The layout is preset to stereo, so the pointer cannot tell a typed "--layout stereo" from
      // the default. The checks below need this flag for that.
      layoutGiven = true;
    } else if (a == "--mode") {
      const std::string v = value();
      // Comparing whole strings turns away values such as "01" or "1x", so the single character
      // left can be turned into its digit below.
      if (v != "0" && v != "1" && v != "2") throw UsageError("--mode takes 0, 1 or 2, not " + v);
      o.mode = v[0] - '0';
    } else if (a == "--leveling" || a == "--bypass") {
      const int on = OnOff(a, value());
      // Both options end up on the leveling scale: "--bypass on" gives on = 1 and so leveling = 0.
      const int leveling = a == "--leveling" ? on : 1 - on;
      // Compares meanings, not spellings: "--leveling on --bypass off" is 1 twice and passes,
      // while "--leveling on --bypass on" is 1 and then 0 and throws. Repeating one option with
      // opposite values is caught in the same way.
      if (o.leveling >= 0 && o.leveling != leveling) throw UsageError("--leveling and --bypass disagree");
      o.leveling = leveling;
    } else if (a == "--watch") {
      o.watch = true;
    } else if (a == "--microphone") {
      o.microphone = true;
    } else if (a == "--system") {
      o.system = true;
    } else if (a == "--restart") {
      o.restart = true;
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError("unknown option " + a + " (see tamborix desktop --help)");
    } else if (o.action.empty()) {
      o.action = a;
    } else {
      throw UsageError("unexpected argument " + a);
    }
  }
  if (o.action != "enable" && o.action != "disable" && o.action != "status" && o.action != "set") {
    throw UsageError(o.action.empty()
                         ? "desktop needs enable, disable, set or status (see tamborix desktop --help)"
                         : "unknown desktop action " + o.action);
  }
  // For set, --microphone chooses which node to change and is no change in itself, so at least one
  // of the mode and leveling options is required beside it.
  if (o.action == "set") {
    if (layoutGiven || o.restart) throw UsageError("set takes --mode, --leveling, --bypass, --microphone");
    if (o.mode < 0 && o.leveling < 0) throw UsageError("set needs --mode, --leveling or --bypass");
  } else if (o.action != "enable" && (layoutGiven || o.microphone || o.mode >= 0)) {
    // Reached for disable and status. --system is not tested, since all four actions accept it.
    throw UsageError("--layout, --microphone and --mode belong to enable and set");
  }
  if (o.leveling >= 0 && o.action != "set") throw UsageError("--leveling and --bypass belong to set");
  if (o.watch && o.action != "status") throw UsageError("--watch belongs to status");
  if (o.action == "status" && o.restart) throw UsageError("--restart belongs to enable and disable");
  return o;
}

std::string RestartHint(bool system) {
  return std::string("systemctl --user restart pipewire.service wireplumber.service pipewire-pulse.service") +
         (system ? " (each user)" : "") + ", or run this again with --restart";
}

// Where the daemon will find the plugin; links the bundle when it is not on
// the path. Returns the link made, if any.
std::vector<DesktopLink> EnsurePluginOnPath(const DesktopOptions& o, const DesktopRecord& previous,
                                            std::vector<DesktopFolder>* made) {
  const std::string own = OwnLv2Bundle();
  // The search runs over the daemon's folders, not this process's own, since PipeWire is the one
  // that has to load the plugin. The joined `path` serves the messages.
  const std::vector<std::string> folders = DaemonLv2Folders(o.system);
  std::string path;
  for (const std::string& f : folders) path += (path.empty() ? "" : ":") + f;

  // Links of an earlier enable that are still in place are carried into the new record. Without
  // this a second enable would find the plugin through its own link, return early and forget the
  // link, and disable would leave it behind.
  std::vector<DesktopLink> links;
  for (const DesktopLink& l : previous.links) {
    if (LinkInPlace(l)) links.push_back(l);
  }
  const std::string found = FindLeveler(folders);
  if (!found.empty()) {
    // The bundle may be found through a link, so the resolved path is what gets compared with the
    // tool's own bundle. Otherwise a link made by enable would be reported as a foreign copy.
    const std::string real = ResolvedPath(found);
    std::printf("PipeWire finds the LV2 plugin in %s%s%s\n", found.c_str(), real != found ? " -> " : "",
                real != found ? real.c_str() : "");
    if (!own.empty() && real != own) {
      std::printf("  (not the bundle installed with this tool, %s)\n", own.c_str());
    }
    return links;
  }
  // Nothing was found on the path, so a bundle beside the tool is needed as the link's target.
  if (own.empty()) {
    throw RunError("the LV2 bundle tamborix.lv2 is neither on PipeWire's LV2 path (" + path +
                   ") nor installed beside this tool: cmake --install BUILD --component plugins");
  }
  // A link in a folder that is not on the daemon's path would not be found, so this is checked
  // before the link is made. The message names the folder that holds the bundle, cutting the last
  // path component, because an LV2 path lists such folders and not the bundles themselves.
  const std::string folder = LinkFolder(o.system);
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
    throw RunError("PipeWire's LV2 path (LV2_PATH of the systemd user manager: " + path +
                   ") does not have " + own.substr(0, own.rfind('/')) + ": add it there " +
                   "(~/.config/environment.d/) and log in again, or unset LV2_PATH");
  }
  const DesktopLink link{LinkPath(o.system), own};
  // `made` is the folder list of the new record, so folders created for the link are noted there
  // for disable to deal with.
  MakeLink(link, made);
  std::printf("Linked %s -> %s, where PipeWire's LV2 path (%s) finds it\n", link.path.c_str(),
              own.c_str(), path.c_str());
  links.push_back(link);
  return links;
}

// Called once the files and the record are settled. `change` is a verb phrase that completes
// "restart it to ...". When PipeWire is missing or not running, --restart has nothing to act on
// and the call returns normally. A failed restart throws, but the changed files stay.
void ReportPipeWire(const DesktopOptions& o, const char* change) {
  const PipeWireState state = QueryPipeWire();
  if (state == PipeWireState::kNotInstalled) {
    std::printf("PipeWire is not installed: the change takes effect once it is and runs.\n");
    return;
  }
  if (state == PipeWireState::kNotRunning) {
    std::printf("PipeWire is not running: the change takes effect when it starts.\n");
    return;
  }
  if (!o.restart) {
    std::printf("PipeWire is running: restart it to %s: %s.\n", change, RestartHint(o.system).c_str());
    return;
  }
  std::string why;
  if (!RestartUserPipeWire(&why)) {
    throw RunError("the files are changed, but PipeWire was not restarted: " + why);
  }
  std::printf("Restarted PipeWire.\n");
}

// A record may name a layout that the lookup does not know. The first layout of the table then
// stands in, so a drop-in text can still be built.
const DesktopLayout& LayoutOf(const DesktopRecord& record) {
  const DesktopLayout* layout = FindDesktopLayout(record.layout);
  return layout != nullptr ? *layout : DesktopLayouts().front();
}

// Builds the text from the record rather than from the options, so Enable, Set and the hash made
// up in LoadRecord share one source. A change in the text therefore also changes what LoadRecord
// takes for an older drop-in.
std::string SinkText(const DesktopRecord& r) {
  return SinkDropIn(LayoutOf(r), DesktopControls{r.sinkMode, r.sinkLeveling});
}

// The microphone is mono, so no layout goes in. Callers make sure that microphoneMode is not
// negative.
std::string MicrophoneText(const DesktopRecord& r) {
  return MicrophoneDropIn(DesktopControls{r.microphoneMode, r.microphoneLeveling});
}

// A record of the release before the hashes names its drop-ins without
// one: such a drop-in is that release's while it is, byte for byte, what it
// wrote for the recorded settings (the same text, with no leveling control).
std::string WithoutLevelingControl(std::string text) {
  // The match takes in the closing brace, which the replacement puts back: a block ending in
  // "leveling" = 1 } ends in just } afterwards. The first match is the one replaced, and a text
  // without it, such as one with leveling off, comes back unchanged.
  const std::string control = " \"leveling\" = 1 }";
  const size_t at = text.find(control);
  if (at != std::string::npos) text.replace(at, control.size(), " }");
  return text;
}

// Reads the record and fills in missing hashes in memory, writing nothing. The commands load
// through here instead of calling ReadRecord, so that the ownership checks have a hash to work
// with. Returns false when there is no record to read.
bool LoadRecord(const DesktopPlaces& places, DesktopRecord* record) {
  if (!ReadRecord(places, record)) return false;
  for (DesktopFile& f : record->files) {
    if (!f.hash.empty()) continue;
    if (f.path == places.sinkFile) f.hash = ContentHash(WithoutLevelingControl(SinkText(*record)));
    // A negative mode means the record has no microphone settings, so there is no text to rebuild
    // and the hash stays empty.
    if (f.path == places.microphoneFile && record->microphoneMode >= 0) {
      f.hash = ContentHash(WithoutLevelingControl(MicrophoneText(*record)));
    }
  }
  return true;
}

// Tells whether the record lists the path, not whether the file still exists or is unchanged.
bool Recorded(const DesktopRecord& record, const std::string& path) {
  return std::any_of(record.files.begin(), record.files.end(),
                     [&](const DesktopFile& f) { return f.path == path; });
}

void SayMovedAside(const DesktopBackup& backup) {
  // An empty path is how WriteDropIn says that nothing had to be moved.
  if (backup.path.empty()) return;
  std::printf("Moved %s aside to %s: enable did not write it (disable puts it back)\n",
              backup.path.c_str(), backup.backup.c_str());
}

// Puts back the backups of `path` (all of them: only the first can go back,
// the others stay recorded). False when one stays in the backup folder.
bool RestoreBackups(const std::string& path, DesktopRecord* record) {
  bool all = true;
  // The entries to keep are gathered in a new list that replaces the old one at the end, so
  // nothing is erased while the loop walks it.
  std::vector<DesktopBackup> kept;
  for (const DesktopBackup& b : record->backups) {
    std::string why;
    if (b.path != path) {
      kept.push_back(b);
    } else if (RestoreBackup(b, &why)) {
      std::printf("Put back %s (from %s)\n", b.path.c_str(), b.backup.c_str());
    } else {
      std::printf("Could not put back %s: %s\n", b.path.c_str(), why.c_str());
      // A backup that could not go back stays recorded as long as its copy exists, so a later
      // disable can try again. With the copy gone there is nothing left to restore and the entry
      // is dropped, but the result is still false.
      if (FileExists(b.backup)) kept.push_back(b);
      all = false;
    }
  }
  record->backups = kept;
  return all;
}

// The link (when needed) and the drop-ins, each added to the record as it
// is made.
void WriteEnabledFiles(const DesktopOptions& o, const DesktopPlaces& places,
                       const DesktopRecord& previous, DesktopRecord* record) {
  // Goes first because it throws when the plugin cannot be made available. No drop-in has been
  // written by then, so PipeWire is not left with a configuration whose plugin it cannot load.
  record->links = EnsurePluginOnPath(o, previous, &record->folders);

  SayMovedAside(WriteDropIn(places, previous, places.sinkFile, SinkText(*record), record));
  std::printf("Wrote %s: the sink \"%s\" (%s, mode %d)\n", places.sinkFile.c_str(), kSinkDescription,
              record->layout.c_str(), record->sinkMode);
  if (o.microphone) {
    SayMovedAside(WriteDropIn(places, previous, places.microphoneFile, MicrophoneText(*record), record));
    std::printf("Wrote %s: the source \"%s\" (mono, mode %d)\n", places.microphoneFile.c_str(),
                kMicrophoneDescription, record->microphoneMode);
  } else if (Recorded(previous, places.microphoneFile)) {
    std::string why;
    // Checked against the previous record, since that is the one listing this drop-in; this run
    // did not write it.
    if (RemoveDropIn(places, previous, places.microphoneFile, &why)) {
      std::printf("Removed %s (no --microphone this time)\n", places.microphoneFile.c_str());
      // The user's own file goes back after the drop-in has left its path. A drop-in that is kept
      // leaves its backups recorded for later.
      RestoreBackups(places.microphoneFile, record);
    } else {
      std::printf("Kept %s: %s\n", places.microphoneFile.c_str(), why.c_str());
    }
  }
}

// Reads the old record, builds a new one from the options, writes the files and then the record,
// and reports last. The lock is taken before the record is read and held until return, so the
// whole sequence, a restart included, runs under it.
int Enable(const DesktopOptions& o) {
  const DesktopPlaces places = Places(o.system);
  const DesktopLock lock(o.system);
  DesktopRecord previous;
  // The result is not needed: a first enable takes the same path, with nothing to carry over from
  // `previous`.
  LoadRecord(places, &previous);

  // The new record starts from the options, not from the old settings. A sink that set had put in
  // mode 0 goes back to the default mode when enable runs again without --mode.
  DesktopRecord record;
  record.layout = o.layout->option;
  record.sinkMode = o.mode >= 0 ? o.mode : kDefaultSinkMode;
  if (o.microphone) record.microphoneMode = o.mode >= 0 ? o.mode : kDefaultMicrophoneMode;
  // Folders and links of an earlier enable that are still there stay
  // recorded, so that disable removes them. What is made before a failure
  // is recorded too.
  for (const DesktopFolder& f : previous.folders) {
    if (FolderStillMade(f)) record.folders.push_back(f);
  }
  // What earlier enables moved aside still waits to be put back.
  for (const DesktopBackup& b : previous.backups) {
    if (FileExists(b.backup)) record.backups.push_back(b);
  }
  try {
    WriteEnabledFiles(o, places, previous, &record);
  } catch (const std::exception&) {
    try {
      // When neither a file nor a link was recorded, the record on disk is left alone, so a failed
      // second enable does not replace it with an empty one.
      if (!record.files.empty() || !record.links.empty()) WriteRecord(places, &record);
    } catch (const std::exception&) {
    }
    // Rethrows the error of the enable itself. A failure to write the record is swallowed above so
    // that it cannot hide the first cause.
    throw;
  }
  // Written before PipeWire is touched: a failed restart throws from ReportPipeWire, and disable
  // must know the files by then.
  WriteRecord(places, &record);
  // These files are named to the user and not touched, as enable did not write them.
  for (const std::string& other : OtherLevelerDropIns(places)) {
    std::printf("Note: %s loads the leveler too (a copy of the example configuration?): remove it,\n"
                "  or PipeWire makes a second sink of the same name.\n", other.c_str());
  }

  ReportPipeWire(o, "load the leveler");
  std::printf("Then make \"%s\" the default output: choose it in the sound settings, or\n"
              "  wpctl set-default ID   (ID: the number wpctl status shows for it)\n",
              kSinkDescription);
  if (o.microphone) {
    std::printf("and \"%s\" the default input (or choose it in the application).\n",
                kMicrophoneDescription);
  }
  return 0;
}

// Undoes enable in order: drop-ins, then the files moved aside, whose paths must be free, then
// links, and the record last because the steps before it read from it. Something that cannot be
// undone is reported and the rest goes on. Without a record it succeeds, so running it twice does
// no harm.
int Disable(const DesktopOptions& o) {
  const DesktopPlaces places = Places(o.system);
  const DesktopLock lock(o.system);
  DesktopRecord record;
  if (!LoadRecord(places, &record)) {
    std::printf("Nothing to remove: tamborix desktop is not enabled%s (no %s).\n",
                o.system ? " for the system" : "", places.recordFile.c_str());
    return 0;
  }
  bool allRemoved = true;
  std::string why;
  for (const DesktopFile& f : record.files) {
    if (RemoveDropIn(places, record, f.path, &why)) {
      std::printf("Removed %s\n", f.path.c_str());
    } else {
      std::printf("Kept %s: %s\n", f.path.c_str(), why.c_str());
      allRemoved = false;
    }
  }
  // Gathers the distinct paths first for two reasons: one RestoreBackups call deals with all
  // backups of a path, and it replaces record.backups, which must not happen while a loop is
  // walking that list.
  std::vector<std::string> moved;
  for (const DesktopBackup& b : record.backups) {
    if (std::find(moved.begin(), moved.end(), b.path) == moved.end()) moved.push_back(b.path);
  }
  // The call stands to the left of && so that it runs even after an earlier failure. The other way
  // round, one kept file would stop the remaining backups from going back.
  for (const std::string& path : moved) allRemoved = RestoreBackups(path, &record) && allRemoved;
  for (const DesktopLink& l : record.links) {
    if (RemoveLink(places, l, &why)) {
      std::printf("Removed the link %s\n", l.path.c_str());
    } else {
      std::printf("Kept %s: %s\n", l.path.c_str(), why.c_str());
      allRemoved = false;
    }
  }
  // The backups alone decide whether the record stays. A drop-in or link that was kept does not
  // hold it.
  if (record.backups.empty()) {
    RemoveRecord(places, record);
  } else {
    // The record keeps naming the backups that could not go back.
    record.files.clear();
    record.links.clear();
    WriteRecord(places, &record);
  }
  ReportPipeWire(o, "drop the leveler's nodes");
  // Anything kept gives the failure code, though the rest has been removed.
  return allRemoved ? 0 : kExitFailure;
}

// The controls the running node has now.
void PrintLiveControls(const char* controlNode) {
  // These can differ from the record, for instance when a drop-in was rewritten without a restart.
  // If either control is missing nothing is printed, so callers need not check that the node
  // exists.
  const std::map<std::string, double> live = LiveControls(controlNode);
  const auto mode = live.find("mode");
  const auto leveling = live.find("leveling");
  if (mode == live.end() || leveling == live.end()) return;
  std::printf("    running: mode %.0f, leveling %s\n", mode->second, leveling->second > 0.0 ? "on" : "off");
}

// Changes the running node first and the drop-in second. A failure of the first is printed and
// does not stop the second, so the setting can still hold from the next start.
int Set(const DesktopOptions& o) {
  const DesktopPlaces places = Places(o.system);
  const DesktopLock lock(o.system);
  DesktopRecord record;
  if (!LoadRecord(places, &record)) {
    throw RunError("tamborix desktop is not enabled" + std::string(o.system ? " for the system" : "") +
                   ": run tamborix desktop enable first");
  }
  if (o.microphone && record.microphoneMode < 0) {
    throw RunError("the microphone is not enabled: tamborix desktop enable --microphone");
  }
  // References into the record: assigning through them is what changes the text that SinkText or
  // MicrophoneText builds further down.
  int& mode = o.microphone ? record.microphoneMode : record.sinkMode;
  bool& leveling = o.microphone ? record.microphoneLeveling : record.sinkLeveling;
  // Holds just the settings that were given, so "set --mode 2" sends mode 2.0 and leaves the
  // node's leveling alone.
  std::vector<LiveControl> controls;
  if (o.mode >= 0) {
    mode = o.mode;
    controls.push_back({"mode", static_cast<double>(o.mode)});
  }
  if (o.leveling >= 0) {
    leveling = o.leveling != 0;
    controls.push_back({"leveling", static_cast<double>(o.leveling)});
  }
  // Built after the assignments, so it shows the new values, with the recorded one for a setting
  // that was not given.
  const std::string what = std::string(o.microphone ? "the source" : "the sink") + ": mode " +
                           std::to_string(mode) + ", leveling " + (leveling ? "on" : "off");

  // Now, in the running daemon.
  bool live = false;
  if (QueryPipeWire() == PipeWireState::kRunning) {
    std::string why;
    // The microphone's controls are addressed through kMicrophoneControlNodeName, not the
    // kMicrophoneNodeName that Status looks up among the nodes.
    live = SetLiveControls(o.microphone ? kMicrophoneControlNodeName : kSinkNodeName, controls, &why);
    if (live) {
      std::printf("Changed the running leveler, %s\n", what.c_str());
    } else {
      std::printf("The running leveler is unchanged: %s\n", why.c_str());
    }
  } else {
    std::printf("PipeWire is not running: the change takes effect when it starts.\n");
  }

  // Then the drop-in, for the next start: only while it is enable's own.
  const std::string& file = o.microphone ? places.microphoneFile : places.sinkFile;
  const std::string text = o.microphone ? MicrophoneText(record) : SinkText(record);
  int status = 0;
  // A missing file is written anew and an unchanged one is rewritten. One that somebody edited is
  // left as it is, and the command then ends with the failure code.
  if (!FileExists(file) || OwnedFile(record, file)) {
    // The old entry for this path goes before the new one is added. Otherwise the record would
    // list the file twice, once with a hash that no longer fits.
    std::vector<DesktopFile> files;
    for (const DesktopFile& f : record.files) {
      if (f.path != file) files.push_back(f);
    }
    record.files = files;
    WriteFileAtomically(file, text, &record.folders);
    // The hash has to be that of the text just written, or the next command would take the file
    // for one changed by hand.
    record.files.push_back({file, ContentHash(text)});
    std::printf("Wrote %s: %s at the next start too\n", file.c_str(), what.c_str());
  } else {
    std::printf("Kept %s: changed since enable wrote it, so it is not rewritten; %s\n", file.c_str(),
                live ? "the change holds until PipeWire restarts" : "nothing changed");
    status = kExitFailure;
  }
  WriteRecord(places, &record);
  // The exit code follows the drop-in: 0 when it was written, even if the running node could not
  // be changed, and failure when it was kept, even if the live change worked.
  return live || status == 0 ? status : kExitFailure;
}

// The gains of the running sink's groups, from the plugin's meter outputs,
// once a second until interrupted; or why they cannot be shown.
int Watch() {
  // Also the order in which the gains appear on the line. The code below relies on the shared
  // "meter_" prefix.
  const char* const meters[] = {"meter_front", "meter_center", "meter_back", "meter_side"};
  if (QueryPipeWire() != PipeWireState::kRunning) {
    std::printf("Gains: PipeWire is not running.\n");
    return kExitFailure;
  }
  for (;;) {
    // Asked afresh each second, so a node that goes away while watching ends the loop with a
    // message.
    const std::map<std::string, double> live = LiveControls(kSinkNodeName);
    if (live.empty()) {
      std::printf("Gains: PipeWire has no node %s (is the leveler loaded?).\n", kSinkNodeName);
      return kExitFailure;
    }
    std::string line;
    for (const char* meter : meters) {
      const auto it = live.find(meter);
      if (it == live.end()) continue;
      char value[64];
      // Skips the six characters of "meter_": a meter_front of -3.2 prints as "front -3.2 dB". The
      // comma is put in front of a group once the line has something on it, so a group without a
      // meter leaves no gap.
      std::snprintf(value, sizeof value, "%s%s %+.1f dB", line.empty() ? "" : ", ", meter + 6, it->second);
      line += value;
    }
    // The node exists but publishes no meters, which is a different case from the missing node
    // above.
    if (line.empty()) {
      std::printf("Gains: not available. PipeWire's filter-chain (this PipeWire: %s) publishes only the\n"
                  "  plugin's input controls in the node's Props; the meter outputs (meter_front, ...)\n"
                  "  stay inside the daemon, and no tool can read them. The running controls:\n",
                  PipeWireVersion().c_str());
      PrintLiveControls(kSinkNodeName);
      return kExitFailure;
    }
    std::printf("Gains: %s\n", line.c_str());
    // Output to a pipe or file is buffered in blocks, so without the flush the lines would arrive
    // late and in bunches.
    std::fflush(stdout);
    sleep(1);
  }
}

// Takes no lock, writes nothing and returns 0 even when nothing is enabled. With --watch, Watch
// takes over and its result is returned.
int Status(const DesktopOptions& o) {
  if (o.watch) return Watch();
  const DesktopPlaces places = Places(o.system);
  DesktopRecord record;
  const bool enabled = LoadRecord(places, &record);
  std::printf("tamborix desktop (%s): %s\n", o.system ? "system" : "user",
              enabled ? "enabled" : "not enabled");
  if (enabled) {
    std::printf("  sink \"%s\": %s, mode %d, leveling %s\n", kSinkDescription, record.layout.c_str(),
                record.sinkMode, record.sinkLeveling ? "on" : "off");
    if (record.microphoneMode >= 0) {
      std::printf("  source \"%s\": mono, mode %d, leveling %s\n", kMicrophoneDescription,
                  record.microphoneMode, record.microphoneLeveling ? "on" : "off");
    }
    for (const DesktopFile& f : record.files) {
      std::printf("  file %s%s\n", f.path.c_str(),
                  !FileExists(f.path) ? " (missing)" : OwnedFile(record, f.path) ? "" : " (changed since)");
    }
    for (const DesktopBackup& b : record.backups) {
      std::printf("  moved aside: %s, kept as %s\n", b.path.c_str(), b.backup.c_str());
    }
    for (const DesktopLink& l : record.links) {
      std::printf("  link %s -> %s%s\n", l.path.c_str(), l.target.c_str(),
                  LinkInPlace(l) ? "" : " (changed or missing)");
    }
  }
  const std::string found = FindLeveler(DaemonLv2Folders(o.system));
  std::printf("LV2 plugin on PipeWire's path: %s\n", found.empty() ? "none" : found.c_str());

  const PipeWireState state = QueryPipeWire();
  if (state != PipeWireState::kRunning) {
    std::printf("PipeWire: %s\n", state == PipeWireState::kNotInstalled ? "not installed" : "not running");
  } else {
    std::printf("PipeWire: running\n");
    const std::vector<PipeWireNode> nodes = FindNodes({kSinkNodeName, kMicrophoneNodeName});
    // Walks the two expected names rather than the nodes found, so an absent node gets a line too.
    for (const char* name : {kSinkNodeName, kMicrophoneNodeName}) {
      const auto it = std::find_if(nodes.begin(), nodes.end(),
                                   [&](const PipeWireNode& n) { return n.name == name; });
      if (it == nodes.end()) {
        // Converting to std::string compares the text and not the pointers. The restart hint is
        // for nodes the record says should exist: the sink when enabled, the microphone when its
        // mode is recorded.
        const bool expected = enabled && (name == std::string(kSinkNodeName) || record.microphoneMode >= 0);
        std::printf("  node %s: not present%s\n", name,
                    expected ? " (restart PipeWire to load it)" : "");
      } else {
        std::printf("  node %s: %s, channels %s, %s\n", name, it->mediaClass.c_str(),
                    it->positions.c_str(), it->state.c_str());
        PrintLiveControls(name == std::string(kSinkNodeName) ? kSinkNodeName : kMicrophoneControlNodeName);
      }
    }
  }

  // The filter-chain reports no latency of the plugin's own; the leveler's
  // fixed delay comes on top of the graph's buffering.
  LevelSettings sink;
  // Without a record the delay is given for a sink with leveling on.
  sink.leveling = !enabled || record.sinkLeveling;  // 270 frames while leveling is off
  const uint32_t delay = StreamDelay(sink);
  const GraphClock clock = QueryGraphClock();
  // When the graph's rate is unknown, 48000 stands in so that the division works: 270 frames then
  // read as 5.6 ms.
  const long rate = clock.rate > 0 ? clock.rate : 48000;
  std::printf("Latency: the leveler %u frames (%.1f ms at %ld Hz)", delay, 1000.0 * delay / rate, rate);
  if (clock.quantum > 0) {
    // A forced quantum takes the place of the normal one: 1024 frames at 48000 Hz come to 21.3 ms.
    const long quantum = clock.forceQuantum > 0 ? clock.forceQuantum : clock.quantum;
    std::printf(", plus PipeWire's quantum %ld frames (%.1f ms%s)", quantum, 1000.0 * quantum / rate,
                clock.forceQuantum > 0 ? ", forced" : ", less when a stream asks for less");
  }
  std::printf("\n");
  return 0;
}

}  // namespace

const char* DesktopHelp() { return kHelp; }

// Errors are not caught here: UsageError from Parse and RunError from the actions go on to the
// caller.
int DesktopCommandMain(const std::vector<std::string>& args) {
  bool help = false;
  const DesktopOptions o = Parse(args, &help);
  // Comes before the action is looked at, because after --help it may be empty.
  if (help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (o.action == "enable") return Enable(o);
  if (o.action == "disable") return Disable(o);
  if (o.action == "set") return Set(o);
  // Parse lets four actions through, so what remains here is status. A new action needs a line
  // above this one, or it would end up here.
  return Status(o);
}

}  // namespace tamborix
