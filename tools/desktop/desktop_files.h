// The files of `tamborix desktop`: where the drop-ins go, and the record of
// what `enable` wrote, from which `disable` removes exactly that.
//
// Ownership: a file is enable's only while the record proves it, by the
// hash of the content enable wrote; a folder only while it is the folder
// enable made (its device and inode as recorded) on the way to one of the
// places. Anything else at a drop-in's path (a user's own file, a link to
// their dotfiles, a drop-in edited since) is moved aside into a backup
// folder under the user's state folder before enable writes, and put back
// by disable.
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
  std::string backupFolder;    // where files that were in the way are kept
};
// $XDG_CONFIG_HOME (or ~/.config) and $XDG_STATE_HOME (or ~/.local/state)
// for the user; /etc/pipewire and /var/lib/tamborix for --system. Throws
// RunError when the user's home is unknown.
DesktopPlaces Places(bool system);

struct DesktopLink {
  std::string path;
  std::string target;
};

// A file enable wrote, with the hash of what it wrote.
struct DesktopFile {
  std::string path;
  std::string hash;
};
// A file that was in enable's way, and where it is kept.
struct DesktopBackup {
  std::string path;
  std::string backup;
};
// A folder enable made, with its identity (device and inode) then.
struct DesktopFolder {
  std::string path;
  std::string id;
};

// What enable wrote, and with which settings.
struct DesktopRecord {
  std::string layout;
  int sinkMode = -1;
  bool sinkLeveling = true;
  int microphoneMode = -1;  // -1: no microphone
  bool microphoneLeveling = true;
  std::vector<DesktopFile> files;
  std::vector<DesktopBackup> backups;
  std::vector<DesktopLink> links;
  std::vector<DesktopFolder> folders;  // made by enable, removed by disable when empty
};

// False when there is no record.
bool ReadRecord(const DesktopPlaces& places, DesktopRecord* record);
// Writing the record adds the folders it makes to record->folders.
void WriteRecord(const DesktopPlaces& places, DesktopRecord* record);
// Removes the record and those of record.folders that enable made (the same
// folder still, on the way to one of the places) and that are empty.
void RemoveRecord(const DesktopPlaces& places, const DesktopRecord& record);
// Whether a recorded folder is still the one enable made.
bool FolderStillMade(const DesktopFolder& folder);

// The hash of a drop-in's content, as the record keeps it.
std::string ContentHash(const std::string& text);

// Writes a file whole or not at all (a temporary file renamed over it),
// making its folder (the folders made are added to *made). Throws RunError.
void WriteFileAtomically(const std::string& path, const std::string& text,
                         std::vector<DesktopFolder>* made);

// Whether the file at `path` is the one `record` says enable wrote: a
// regular file with the recorded content hash.
bool OwnedFile(const DesktopRecord& record, const std::string& path);

// Writes one of the places' drop-ins, after moving whatever is at its path
// and is not owned by `previous` into the backup folder (added to
// record->backups, with the folders made). Adds the file to record->files.
// Returns the backup made, or an empty one. Throws RunError.
DesktopBackup WriteDropIn(const DesktopPlaces& places, const DesktopRecord& previous,
                          const std::string& path, const std::string& text, DesktopRecord* record);

// Removes a drop-in enable wrote: only one of the places' drop-in files, and
// only while `record` owns it. False, with the reason, when it is not
// removed; a file already gone is no error.
bool RemoveDropIn(const DesktopPlaces& places, const DesktopRecord& record, const std::string& path,
                  std::string* why);
// Puts a backup back at its path, while nothing is there. False, with the
// reason, when it stays in the backup folder.
bool RestoreBackup(const DesktopBackup& backup, std::string* why);
// Removes a link enable made: only at the link path, only while it is a
// symbolic link to the recorded target.
bool RemoveLink(const DesktopPlaces& places, const DesktopLink& link, std::string* why);

// Makes the link, replacing a dangling link at its path, and its folder
// (added to *made). Throws RunError.
void MakeLink(const DesktopLink& link, std::vector<DesktopFolder>* made);
// True while a symbolic link at link.path points at link.target.
bool LinkInPlace(const DesktopLink& link);

bool FileExists(const std::string& path);

// Other drop-ins in the places' folder that load the leveler plugin (the
// example configuration copied by hand, say): they would make a second sink
// of the same name.
std::vector<std::string> OtherLevelerDropIns(const DesktopPlaces& places);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DESKTOP_FILES_H
