// The files of `tamborix desktop`; see desktop_files.h.
#include "tools/desktop/desktop_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/desktop/desktop_graph.h"
#include "tools/desktop/desktop_lv2.h"
#include "tools/errors.h"
#include "tools/file/audio_file.h"

namespace tamborix {

namespace {

const char kSinkFileName[] = "tamborix-desktop-sink.conf";
const char kMicrophoneFileName[] = "tamborix-desktop-microphone.conf";
const char kRecordFileName[] = "desktop-files.txt";
const char kBackupFolderName[] = "backup";
const char kRecordHeader[] = "# What tamborix desktop enable wrote; read by disable and status.";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// An absolute $XDG_... folder, or the home's default.
std::string XdgFolder(const char* variable, const std::string& home, const char* fallback) {
  const std::string value = Environment(variable);
  if (!value.empty() && value[0] == '/') return value;
  return home + "/" + fallback;
}

// A folder's identity: its device and inode, empty when it is not a folder.
std::string FolderId(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

void MakeFolders(const std::string& folder, std::vector<DesktopFolder>* made) {
  std::string partial;
  std::istringstream in(folder);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty()) continue;
    partial += "/" + part;
    if (mkdir(partial.c_str(), 0755) == 0) {
      made->push_back({partial, FolderId(partial)});
    } else if (errno != EEXIST) {
      throw RunError("cannot make the folder " + partial + ": " + std::strerror(errno));
    }
  }
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// Whether enable may have made `folder`: one of the places' folders or a
// folder on the way to one, below the user's home (for the user) and never
// the root.
bool FolderEnableMakes(const DesktopPlaces& places, const std::string& folder) {
  if (folder.size() < 2 || folder[0] != '/' || folder.back() == '/') return false;
  const std::string home = Environment("HOME");
  if (!places.system && !home.empty() && (home == folder || home.rfind(folder + "/", 0) == 0)) {
    return false;
  }
  for (const std::string& place : {places.dropInFolder, FolderOf(places.recordFile),
                                   places.backupFolder, LinkFolder(places.system)}) {
    if (place == folder || place.rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

std::string ReadLink(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return "";
  target[n] = '\0';
  return target;
}

}  // namespace

DesktopPlaces Places(bool system) {
  DesktopPlaces p;
  p.system = system;
  if (system) {
    p.dropInFolder = "/etc/pipewire/pipewire.conf.d";
    p.recordFile = std::string("/var/lib/tamborix/") + kRecordFileName;
  } else {
    const std::string home = Environment("HOME");
    if (home.empty() || home[0] != '/') throw RunError("HOME is not set: cannot find the user's folders");
    p.dropInFolder = XdgFolder("XDG_CONFIG_HOME", home, ".config") + "/pipewire/pipewire.conf.d";
    p.recordFile = XdgFolder("XDG_STATE_HOME", home, ".local/state") + "/tamborix/" + kRecordFileName;
  }
  p.backupFolder = FolderOf(p.recordFile) + "/" + kBackupFolderName;
  p.sinkFile = p.dropInFolder + "/" + kSinkFileName;
  p.microphoneFile = p.dropInFolder + "/" + kMicrophoneFileName;
  return p;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

bool ReadRecord(const DesktopPlaces& places, DesktopRecord* record) {
  std::ifstream in(places.recordFile);
  if (!in) return false;
  *record = DesktopRecord();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, a, b;
    std::getline(fields, kind, '\t');
    std::getline(fields, a, '\t');
    std::getline(fields, b, '\t');
    if (kind == "layout") record->layout = a;
    if (kind == "sink-mode") record->sinkMode = std::atoi(a.c_str());
    if (kind == "sink-leveling") record->sinkLeveling = a != "0";
    if (kind == "microphone-mode") record->microphoneMode = std::atoi(a.c_str());
    if (kind == "microphone-leveling") record->microphoneLeveling = a != "0";
    if (kind == "file" && !a.empty()) record->files.push_back({a, b});
    if (kind == "backup" && !a.empty() && !b.empty()) record->backups.push_back({a, b});
    if (kind == "link" && !a.empty()) record->links.push_back({a, b});
    if (kind == "folder" && !a.empty()) record->folders.push_back({a, b});
  }
  return true;
}

void WriteRecord(const DesktopPlaces& places, DesktopRecord* written) {
  std::vector<DesktopFolder> made;
  MakeFolders(FolderOf(places.recordFile), &made);
  written->folders.insert(written->folders.end(), made.begin(), made.end());
  const DesktopRecord& record = *written;
  std::ostringstream out;
  out << kRecordHeader << "\n"
      << "layout\t" << record.layout << "\n"
      << "sink-mode\t" << record.sinkMode << "\n"
      << "sink-leveling\t" << (record.sinkLeveling ? 1 : 0) << "\n";
  if (record.microphoneMode >= 0) {
    out << "microphone-mode\t" << record.microphoneMode << "\n"
        << "microphone-leveling\t" << (record.microphoneLeveling ? 1 : 0) << "\n";
  }
  for (const DesktopFile& f : record.files) out << "file\t" << f.path << "\t" << f.hash << "\n";
  for (const DesktopBackup& b : record.backups) out << "backup\t" << b.path << "\t" << b.backup << "\n";
  for (const DesktopLink& l : record.links) out << "link\t" << l.path << "\t" << l.target << "\n";
  for (const DesktopFolder& f : record.folders) out << "folder\t" << f.path << "\t" << f.id << "\n";
  WriteFileAtomically(places.recordFile, out.str(), &made);
}

void RemoveRecord(const DesktopPlaces& places, const DesktopRecord& record) {
  if (std::remove(places.recordFile.c_str()) != 0 && errno != ENOENT) {
    throw RunError("cannot remove " + places.recordFile + ": " + std::strerror(errno));
  }
  // Deepest first; a folder that holds anything else stays, and so does
  // any folder the record names that enable did not make.
  std::vector<DesktopFolder> folders = record.folders;
  std::sort(folders.begin(), folders.end(),
            [](const DesktopFolder& a, const DesktopFolder& b) { return a.path.size() > b.path.size(); });
  for (const DesktopFolder& f : folders) {
    if (FolderEnableMakes(places, f.path) && FolderStillMade(f)) rmdir(f.path.c_str());
  }
}

bool FolderStillMade(const DesktopFolder& folder) {
  return !folder.id.empty() && FolderId(folder.path) == folder.id;
}

std::string ContentHash(const std::string& text) {
  // FNV-1a, 64 bits: enough to tell enable's text from any edit of it.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("fnv1a64:") + hex;
}

bool OwnedFile(const DesktopRecord& record, const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string text;
  if (!ReadWhole(path, &text)) return false;
  const std::string hash = ContentHash(text);
  return std::any_of(record.files.begin(), record.files.end(),
                     [&](const DesktopFile& f) { return f.path == path && f.hash == hash; });
}

DesktopBackup WriteDropIn(const DesktopPlaces& places, const DesktopRecord& previous,
                          const std::string& path, const std::string& text, DesktopRecord* record) {
  DesktopBackup moved;
  if (FileExists(path) && !OwnedFile(previous, path)) {
    MakeFolders(places.backupFolder, &record->folders);
    // A fresh name in the backup folder: name, name.1, name.2, ...
    std::string backup = places.backupFolder + "/" + NameOf(path);
    for (int n = 1; FileExists(backup); ++n) {
      backup = places.backupFolder + "/" + NameOf(path) + "." + std::to_string(n);
    }
    if (rename(path.c_str(), backup.c_str()) != 0) {
      throw RunError(path + " is not the file enable wrote, and it cannot be moved aside to " + backup +
                     ": " + std::strerror(errno) + "; move it away first");
    }
    moved = {path, backup};
    record->backups.push_back(moved);
  }
  WriteFileAtomically(path, text, &record->folders);
  record->files.push_back({path, ContentHash(text)});
  return moved;
}

bool RestoreBackup(const DesktopBackup& backup, std::string* why) {
  if (!FileExists(backup.backup)) {
    *why = "the backup " + backup.backup + " is gone";
    return false;
  }
  if (FileExists(backup.path)) {
    *why = backup.path + " is in the way: the original stays in " + backup.backup;
    return false;
  }
  if (rename(backup.backup.c_str(), backup.path.c_str()) != 0) {
    *why = std::string(std::strerror(errno)) + ": the original stays in " + backup.backup;
    return false;
  }
  return true;
}

void WriteFileAtomically(const std::string& path, const std::string& text,
                         std::vector<DesktopFolder>* made) {
  MakeFolders(FolderOf(path), made);
  // A temporary of the file writer's own naming beside the file (a fresh
  // name, removed on any failure or signal), moved into place when whole.
  PendingFile file(path);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(file.Descriptor(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RunError("cannot write " + path + ": " + std::strerror(errno));
    if (n == 0) throw RunError("cannot write " + path + ": nothing was written");
    done += static_cast<size_t>(n);
  }
  file.Commit();
}

bool RemoveDropIn(const DesktopPlaces& places, const DesktopRecord& record, const std::string& path,
                  std::string* why) {
  if (path != places.sinkFile && path != places.microphoneFile) {
    *why = "not a file enable writes";
    return false;
  }
  if (!FileExists(path)) return true;  // already gone
  if (!OwnedFile(record, path)) {
    *why = "changed since enable wrote it (not the content it wrote): left in place";
    return false;
  }
  if (std::remove(path.c_str()) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

bool LinkInPlace(const DesktopLink& link) {
  struct stat st{};
  return lstat(link.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ReadLink(link.path) == link.target;
}

bool RemoveLink(const DesktopPlaces& places, const DesktopLink& link, std::string* why) {
  if (link.path != LinkPath(places.system)) {
    *why = "not a link enable makes";
    return false;
  }
  if (!FileExists(link.path)) return true;  // already gone
  if (!LinkInPlace(link)) {
    *why = "no longer the link enable made (to " + link.target + "): left in place";
    return false;
  }
  if (unlink(link.path.c_str()) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

void MakeLink(const DesktopLink& link, std::vector<DesktopFolder>* made) {
  MakeFolders(FolderOf(link.path), made);
  struct stat st{};
  if (lstat(link.path.c_str(), &st) == 0) {
    // Only a dangling link is replaced: a bundle on the path would have
    // been found, anything else is not ours.
    struct stat target{};
    if (!S_ISLNK(st.st_mode) || stat(link.path.c_str(), &target) == 0) {
      throw RunError(link.path + " exists and is not the leveler's bundle: move it away first");
    }
    unlink(link.path.c_str());
  }
  if (symlink(link.target.c_str(), link.path.c_str()) != 0) {
    throw RunError("cannot link " + link.path + " to " + link.target + ": " + std::strerror(errno));
  }
}

std::vector<std::string> OtherLevelerDropIns(const DesktopPlaces& places) {
  std::vector<std::string> found;
  DIR* dir = opendir(places.dropInFolder.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string path = places.dropInFolder + "/" + name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".conf") != 0) continue;
    if (path == places.sinkFile || path == places.microphoneFile) continue;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("urn:tamborix:leveler#") != std::string::npos) found.push_back(path);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tamborix
