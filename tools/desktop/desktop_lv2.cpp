// The LV2 search path of the PipeWire daemon; see desktop_lv2.h.
#include "tools/desktop/desktop_lv2.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/desktop/desktop_pipewire.h"

#ifndef TAMBORIX_LV2_DIR_FROM_BIN
// Finds LV2 bundles by looking at the file system: the one shipped with this executable, and the
// first one in the daemon's search folders. DaemonLv2Folders builds the list that FindLeveler
// walks in order, while OwnLv2Bundle starts from the executable's folder and tries the relative
// folders defined here, which the build can override. Both accept a folder only if its manifest
// mentions the leveler's URI prefix, and return an empty string when nothing fits.
#define TAMBORIX_LV2_DIR_FROM_BIN "../lib/lv2"
#endif
#ifndef TAMBORIX_LV2_DIR_FROM_BUILD_TOOL
#define TAMBORIX_LV2_DIR_FROM_BUILD_TOOL "../plugins/lv2"
#endif
#ifndef TAMBORIX_LIBRARY_ARCHITECTURE
#define TAMBORIX_LIBRARY_ARCHITECTURE ""
#endif

namespace tamborix {

namespace {

const char kBundleName[] = "tamborix.lv2";
// Every plugin of the bundle has a URI with this prefix.
const char kUriPrefix[] = "urn:tamborix:leveler#";

std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string ExecutableFolder() {
  char path[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  std::string s(path);
  return s.substr(0, s.rfind('/'));
}

// A plain text search, not a Turtle parse. A manifest that cannot be opened leaves the text empty,
// so the answer is false.
bool IsBundle(const std::string& folder) {
  std::ifstream manifest(folder + "/manifest.ttl");
  std::stringstream text;
  text << manifest.rdbuf();
  return text.str().find(kUriPrefix) != std::string::npos;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

}  // namespace

std::string OwnLv2Bundle() {
  const std::string exe = ExecutableFolder();
  if (exe.empty()) return "";
  // With the default folders, /opt/t/bin gives /opt/t/bin/../lib/lv2/tamborix.lv2, which RealPath
  // turns into /opt/t/lib/lv2/tamborix.lv2 if it exists without links.
  for (const char* relative : {TAMBORIX_LV2_DIR_FROM_BIN, TAMBORIX_LV2_DIR_FROM_BUILD_TOOL}) {
    const std::string bundle = RealPath(exe + "/" + relative + "/" + kBundleName);
    if (!bundle.empty() && IsBundle(bundle)) return bundle;
  }
  return "";
}

std::vector<std::string> DaemonLv2Folders(bool system) {
  std::vector<std::string> folders;
  const std::string path = system ? "" : SystemdUserLv2Path();
  if (!path.empty()) {
    std::istringstream in(path);
    std::string folder;
    while (std::getline(in, folder, ':')) {
      // Only the tilde is dropped: with HOME=/home/u, "~/.lv2" becomes "/home/u/.lv2".
      if (folder.rfind("~/", 0) == 0) folder = Home() + folder.substr(1);
      // Skips empty elements, such as the middle one of "/a::/b".
      if (!folder.empty()) folders.push_back(folder);
    }
    return folders;
  }
  // lilv's default search path on Linux.
  if (!system) folders.push_back(Home() + "/.lv2");
  if (*TAMBORIX_LIBRARY_ARCHITECTURE != '\0') {
    folders.push_back(std::string("/usr/lib/") + TAMBORIX_LIBRARY_ARCHITECTURE + "/lv2");
  }
  folders.push_back("/usr/lib/lv2");
  folders.push_back("/usr/local/lib/lv2");
  return folders;
}

std::string FindLeveler(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    // The usual name first, then any other bundle in the folder.
    if (IsBundle(folder + "/" + kBundleName)) return folder + "/" + kBundleName;
    DIR* dir = opendir(folder.c_str());
    // A folder that is missing or unreadable does not end the search.
    if (dir == nullptr) continue;
    std::string found;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (IsBundle(folder + "/" + name)) {
        found = folder + "/" + name;
        // Leaves the loop instead of returning, so that closedir runs on this path too.
        break;
      }
    }
    closedir(dir);
    if (!found.empty()) return found;
  }
  return "";
}

std::string ResolvedPath(const std::string& path) { return RealPath(path); }

std::string LinkFolder(bool system) {
  return system ? "/usr/local/lib/lv2" : Home() + "/.lv2";
}

std::string LinkPath(bool system) { return LinkFolder(system) + "/" + kBundleName; }

}  // namespace tamborix
