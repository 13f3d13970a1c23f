/*
 * Finds tags by scanning one constant table from its start, so the first matching row wins. The
 * pointers handed out lead into that static table: they stay valid for the whole run and are not
 * the caller's to free. The two ID3 translations give back the name they were passed when no row
 * matches.
 */
#include "tools/file/tag_names.h"

#include <sndfile.h>

namespace tamborix {

namespace {

const TagName kNames[] = {
    {"TITLE", "INAM", SF_STR_TITLE, ""},
    {"ARTIST", "IART", SF_STR_ARTIST, ""},
    {"ALBUM", "IPRD", SF_STR_ALBUM, ""},
    {"DATE", "ICRD", SF_STR_DATE, ""},
    {"COMMENT", "ICMT", SF_STR_COMMENT, ""},
    {"COPYRIGHT", "ICOP", SF_STR_COPYRIGHT, ""},
    {"ENCODER", "ISFT", SF_STR_SOFTWARE, "ENCODING"},  // the software (ID3v2 TSSE)
    {"GENRE", "IGNR", SF_STR_GENRE, ""},
    {"TRACKNUMBER", "IPRT", SF_STR_TRACKNUMBER, ""},
    {"LICENSE", "", SF_STR_LICENSE, ""},
    {"LANGUAGE", "ILNG", 0, ""},
    {"ENCODEDBY", "ITCH", 0, ""},  // the person or body (ID3v2 TENC)
};

}  // namespace

const TagName* TagNames() { return kNames; }
int TagNameCount() { return static_cast<int>(sizeof kNames / sizeof kNames[0]); }

const TagName* TagByKey(const std::string& key) {
  for (const TagName& t : kNames) {
    if (key == t.key) return &t;
  }
  return nullptr;
}

const TagName* TagByInfo(const std::string& field) {
  if (field == "ITRK") return TagByKey("TRACKNUMBER");  // libsndfile's own
  for (const TagName& t : kNames) {
    // LICENSE has no INFO name; without the first test an empty `field` would match its row.
    if (*t.info != '\0' && field == t.info) return &t;
  }
  return nullptr;
}

const TagName* TagBySndfile(int id) {
  for (const TagName& t : kNames) {
    if (t.sndfile == id) return &t;
  }
  return nullptr;
}

std::string Id3Key(const std::string& key) {
  const TagName* t = TagByKey(key);
  // "ENCODER" becomes "ENCODING", while "TITLE", whose id3 is empty, stays "TITLE".
  return t != nullptr && *t->id3 != '\0' ? t->id3 : key;
}

std::string KeyFromId3(const std::string& id3) {
  for (const TagName& t : kNames) {
    if (*t.id3 != '\0' && id3 == t.id3) return t.key;
  }
  return id3;
}

}  // namespace tamborix
