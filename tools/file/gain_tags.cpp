/*
 * Recognises playback gain tags by name, removes them from an FFmpeg dictionary and words the note
 * about it. DropGainTags asks IsGainTag about each entry, and the names it returns are what
 * GainTagsNote lists.
 */
#include "tools/file/gain_tags.h"

#include <algorithm>
#include <cctype>

extern "C" {
#include <libavutil/dict.h>
}

namespace tamborix {

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool IsGainTag(const std::string& key) {
  std::string k = Upper(key);
  // An ID3v2 comment or user text frame is named by its description.
  for (const char* frame : {"COMMENT:", "TXXX:"}) {
    // The wrapper is cut off so that one set of comparisons serves: TXXX:replaygain_track_gain
    // becomes REPLAYGAIN_TRACK_GAIN.
    if (StartsWith(k, frame)) k = k.substr(std::string(frame).size());
  }
  // MP4's freeform atoms as FFmpeg and TagLib name them.
  const std::string itunes = "----:COM.APPLE.ITUNES:";
  if (StartsWith(k, itunes.c_str())) k = k.substr(itunes.size());
  return StartsWith(k, "REPLAYGAIN_") || k == "R128_TRACK_GAIN" || k == "R128_ALBUM_GAIN" ||
         StartsWith(k, "MP3GAIN_") || k == "ITUNNORM";
}

std::vector<std::string> DropGainTags(AVDictionary** tags) {
  std::vector<std::string> names;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(*tags, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    // The names are copied and removal waits for the second loop, because deleting an entry during
    // the walk could leave e pointing at freed or moved memory.
    if (IsGainTag(e->key)) names.push_back(e->key);
  }
  for (const std::string& name : names) av_dict_set(tags, name.c_str(), nullptr, 0);
  return names;
}

// Expects at least one name; an empty list would still give a sentence, in the plural and naming
// no tag.
std::string GainTagsNote(const std::vector<std::string>& names, const std::string& output) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return "the loudness gain tag" + std::string(names.size() == 1 ? " " : "s ") + list +
         " of the input " + (names.size() == 1 ? "is" : "are") + " left out of " + output +
         ": " + (names.size() == 1 ? "it describes" : "they describe") +
         " the audio before leveling, and a player would apply " +
         (names.size() == 1 ? "its" : "their") + " gain to the leveled audio";
}

}  // namespace tamborix
