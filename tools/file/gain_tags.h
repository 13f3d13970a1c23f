// The tags that state a playback gain for the audio as it was: ReplayGain
// (REPLAYGAIN_*), Opus's R128_TRACK_GAIN and R128_ALBUM_GAIN, MP3Gain's
// undo records and iTunes' iTunNORM. Leveling changes the audio they
// describe, so a leveled file does not carry them over: a player would
// apply the old gain to the new loudness. An album's gain cannot be known
// from one file; a track's could be measured again, but no gain tag is the
// safe answer (a player then plays the file as it is, at its target).
#ifndef TAMBORIX_TOOLS_FILE_GAIN_TAGS_H
#define TAMBORIX_TOOLS_FILE_GAIN_TAGS_H

#include <string>
#include <vector>

struct AVDictionary;

namespace tamborix {

// True for such a tag's name, in any letter case and under the names
// TagLib and FFmpeg give it (an ID3v2 comment "COMMENT:ITUNNORM" too).
bool IsGainTag(const std::string& key);

// Takes the gain tags out of an FFmpeg dictionary; returns their names.
std::vector<std::string> DropGainTags(AVDictionary** tags);

// The note that names the tags left out of `output`.
std::string GainTagsNote(const std::vector<std::string>& names, const std::string& output);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_GAIN_TAGS_H
