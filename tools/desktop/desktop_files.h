// The files of `tamborix desktop`: where the drop-ins go, and the record of
// what `enable` wrote, from which `disable` removes exactly that.
#ifndef TAMBORIX_TOOLS_DESKTOP_FILES_H
#define TAMBORIX_TOOLS_DESKTOP_FILES_H

#include <string>
#include <vector>

namespace tamborix {

// The folders of a user's or the system's setup.
struct DesktopPlaces {
  bool system = false;
  std::string dropInFolder;    // .../pipewire/pipewire.conf.d
  std::string sinkFile;        // the sink's drop-in
  std::string microphoneFile;  // the microphone's drop-in
  std::string recordFile;      // the record of what enable wrote
};
// $XDG_CONFIG_HOME (or ~/.config) and $XDG_STATE_HOME (or ~/.local/state)
// for the user; /etc/pipewire and /var/lib/tamborix for --system. Throws
// RunError when the user's home is unknown.
DesktopPlaces Places(bool system);

struct DesktopLink {
  std::string path;
  std::string target;
};

// What enable wrote, and with which settings.
struct DesktopRecord {
  std::string layout;
  int sinkMode = -1;
  int microphoneMode = -1;  // -1: no microphone
  std::vector<std::string> files;
  std::vector<DesktopLink> links;
  std::vector<std::string> folders;  // made by enable, removed by disable when empty
};

// False when there is no record.
bool ReadRecord(const DesktopPlaces& places, DesktopRecord* record);
// Writing the record adds the folders it makes to record->folders.
void WriteRecord(const DesktopPlaces& places, DesktopRecord* record);
// Removes the record and the folders of record.folders that are empty.
void RemoveRecord(const DesktopPlaces& places, const DesktopRecord& record);

// Writes a file whole or not at all (a temporary file renamed over it),
// making its folder (the folders made are added to *made). Throws RunError.
void WriteFileAtomically(const std::string& path, const std::string& text,
                         std::vector<std::string>* made);

// Removes a drop-in enable wrote: only one of the places' drop-in files, and
// only while it starts with the drop-in marker. False, with the reason,
// when it is not removed; a file already gone is no error.
bool RemoveDropIn(const DesktopPlaces& places, const std::string& path, std::string* why);
// Removes a link enable made: only at the link path, only while it is a
// symbolic link to the recorded target.
bool RemoveLink(const DesktopPlaces& places, const DesktopLink& link, std::string* why);

// Makes the link, replacing a dangling link at its path, and its folder
// (added to *made). Throws RunError.
void MakeLink(const DesktopLink& link, std::vector<std::string>* made);
// True while a symbolic link at link.path points at link.target.
bool LinkInPlace(const DesktopLink& link);

bool FileExists(const std::string& path);

// Other drop-ins in the places' folder that load the leveler plugin (the
// example configuration copied by hand, say): they would make a second sink
// of the same name.
std::vector<std::string> OtherLevelerDropIns(const DesktopPlaces& places);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DESKTOP_FILES_H
