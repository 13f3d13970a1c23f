// The names one tag has in each format: the key of TagLib's property map
// (the Vorbis comment name), the RIFF INFO field, libsndfile's string id,
// and the ID3v2 property where TagLib names it otherwise. The tool carries
// tags between formats by the key; this table is docs/file-fidelity.md's.
#ifndef TAMBORIX_TOOLS_FILE_TAG_NAMES_H
#define TAMBORIX_TOOLS_FILE_TAG_NAMES_H

#include <string>

namespace tamborix {

struct TagName {
  const char* key;    // TagLib's property key, the Vorbis comment name
  const char* info;   // RIFF INFO field ("" when INFO has none)
  int sndfile;        // SF_STR_*, 0 when libsndfile has none
  const char* id3;    // TagLib's ID3v2 property key when it is not `key`
};

// Every tag with a name in more than one format.
const TagName* TagNames();
int TagNameCount();

// The entry for a key, an INFO field (also the ITRK some writers use for
// the track) or a libsndfile string id; null when there is none.
const TagName* TagByKey(const std::string& key);
const TagName* TagByInfo(const std::string& field);
const TagName* TagBySndfile(int id);

// A key as ID3v2 (TagLib's property map of an MP3, an AIFF or a WAV ID3
// chunk) names it, and back.
std::string Id3Key(const std::string& key);
std::string KeyFromId3(const std::string& id3);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_TAG_NAMES_H
