#include "tools/file/metadata.h"

#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/tfilestream.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/errors.h"
#include "tools/file/audio_file.h"
#include "tools/file/gain_tags.h"
#include "tools/file/tag_names.h"
#include "tools/file/text_encoding.h"

namespace tamborix {

namespace {

// The tag by which FLAC and Ogg files name their speakers.
const char kMaskTag[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

// The cue points a file may hold, as libsndfile passes them.
constexpr int kMostCues = 1000;
// Room for a bext chunk's coding history.
constexpr int kCodingHistory = 16384;

typedef SF_BROADCAST_INFO_VAR(kCodingHistory) BroadcastInfo;
typedef SF_CART_INFO_VAR(kCodingHistory) CartInfo;
typedef SF_CUES_VAR(kMostCues) CueList;

std::string In(const std::string& outPath) { return " is not kept in " + outPath; }

// The formats whose tags TagLib writes into the finished file (the others
// keep the strings libsndfile writes as it starts the file).
bool TagLibWrites(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
      return true;
    default:
      return false;
  }
}

// The strings libsndfile still writes into a file whose tags TagLib writes:
// AIFF's own text chunks (NAME, AUTH, (c), ANNO), which readers without ID3
// support take. Its software string is not one: libsndfile appends its own
// name to it.
bool SndfileAlsoWrites(int format, int id) {
  return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF &&
         (id == SF_STR_TITLE || id == SF_STR_ARTIST || id == SF_STR_COPYRIGHT ||
          id == SF_STR_COMMENT);
}

}  // namespace

std::vector<std::string> CopySoundFileMetadata(const SoundFileReader& in, SoundFileWriter& out,
                                               const std::string& outPath) {
  std::vector<std::string> lost;
  SNDFILE* from = in.Handle();
  SNDFILE* to = out.Handle();
  // A stream keeps what libsndfile writes at its start: TagLib cannot go
  // back to it.
  const bool tagLib = TagLibWrites(out.Format()) && !out.ToStandardOutput();
  for (int i = 0; i < TagNameCount(); ++i) {
    const TagName& t = TagNames()[i];
    if (t.sndfile == 0 || (tagLib && !SndfileAlsoWrites(out.Format(), t.sndfile))) continue;
    const char* value = sf_get_string(from, t.sndfile);
    if (value == nullptr || *value == '\0') continue;
    sf_set_string(to, t.sndfile, TagTextToUtf8(value).c_str());
  }
  // libsndfile takes a bext or cart record of the size its text needs.
  auto bext = std::make_unique<BroadcastInfo>();
  if (sf_command(from, SFC_GET_BROADCAST_INFO, bext.get(), sizeof *bext) == SF_TRUE) {
    const size_t size = std::max(sizeof(SF_BROADCAST_INFO),
                                 offsetof(BroadcastInfo, coding_history) + bext->coding_history_size);
    if (sf_command(to, SFC_SET_BROADCAST_INFO, bext.get(), static_cast<int>(size)) != SF_TRUE) {
      lost.push_back("the bext chunk (broadcast wave)" + In(outPath));
    }
  }
  auto cart = std::make_unique<CartInfo>();
  if (sf_command(from, SFC_GET_CART_INFO, cart.get(), sizeof *cart) == SF_TRUE) {
    const size_t size = std::max(sizeof(SF_CART_INFO),
                                 offsetof(CartInfo, tag_text) + cart->tag_text_size);
    if (sf_command(to, SFC_SET_CART_INFO, cart.get(), static_cast<int>(size)) != SF_TRUE) {
      lost.push_back("the cart chunk" + In(outPath));
    }
  }
  uint32_t cues = 0;
  if (sf_command(from, SFC_GET_CUE_COUNT, &cues, sizeof cues) == SF_TRUE && cues > 0) {
    auto list = std::make_unique<CueList>();
    const bool got = sf_command(from, SFC_GET_CUE, list.get(), sizeof *list) == SF_TRUE;
    // libsndfile takes cues for every format and writes them in WAV and
    // AIFF only (RF64 included: it is written without a cue chunk).
    const int major = out.Format() & SF_FORMAT_TYPEMASK;
    const bool holds = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF;
    if (!got || !holds || sf_command(to, SFC_SET_CUE, list.get(), sizeof *list) != SF_TRUE) {
      lost.push_back(std::to_string(cues) + " cue points or markers" + In(outPath) +
                     (major == SF_FORMAT_RF64 ? " (RF64 is written without a cue chunk)" : ""));
    }
  }
  SF_INSTRUMENT instrument{};
  if (sf_command(from, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE &&
      sf_command(to, SFC_SET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE) {
    lost.push_back("the instrument chunk (loops, base note)" + In(outPath));
  }
  return lost;
}

namespace {

using TagLib::ByteVector;
using TagLib::String;

struct Picture {
  ByteVector data;
  String mime, description;
  int type;
  int width = 0, height = 0, depth = 0, colors = 0;
};

struct Tags {
  TagLib::PropertyMap properties;
  std::vector<Picture> pictures;
};

Picture FromFlac(const TagLib::FLAC::Picture& p) {
  return {p.data(), p.mimeType(), p.description(), p.type(), p.width(), p.height(),
          p.colorDepth(), p.numColors()};
}

TagLib::FLAC::Picture* ToFlac(const Picture& p) {
  auto* f = new TagLib::FLAC::Picture;
  f->setData(p.data);
  f->setMimeType(p.mime);
  f->setDescription(p.description);
  f->setType(static_cast<TagLib::FLAC::Picture::Type>(p.type));
  f->setWidth(p.width);
  f->setHeight(p.height);
  f->setColorDepth(p.depth);
  f->setNumColors(p.colors);
  return f;
}

void ReadId3Pictures(TagLib::ID3v2::Tag* tag, Tags* tags) {
  if (tag == nullptr) return;
  for (TagLib::ID3v2::Frame* frame : tag->frameListMap()["APIC"]) {
    const auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (apic == nullptr) continue;
    tags->pictures.push_back({apic->picture(), apic->mimeType(), apic->description(),
                              static_cast<int>(apic->type())});
  }
}

void AddId3Pictures(TagLib::ID3v2::Tag* tag, const Tags& tags) {
  for (const Picture& p : tags.pictures) {
    auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
    apic->setPicture(p.data);
    apic->setMimeType(p.mime);
    apic->setDescription(p.description);
    apic->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p.type));
    tag->addFrame(apic);
  }
}

void ReadXiphPictures(TagLib::Ogg::XiphComment* comment, Tags* tags) {
  if (comment == nullptr) return;
  for (TagLib::FLAC::Picture* p : comment->pictureList()) tags->pictures.push_back(FromFlac(*p));
}

// RIFF INFO text as written: UTF-8 where it is, else Latin-1 (what Windows
// tools write), never dropped for not being UTF-8.
class InfoText : public TagLib::RIFF::Info::StringHandler {
 public:
  String parse(const ByteVector& data) const override {
    std::string bytes(data.data(), data.size());
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return String(TagTextToUtf8(bytes), String::UTF8);
  }
};

// An INFO field the table does not name is carried under its own name.
bool IsInfoField(const std::string& key) {
  if (key.size() != 4 || key[0] != 'I') return false;
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

void Put(TagLib::PropertyMap* map, const std::string& key, const String& value) {
  if (value.isEmpty()) return;
  (*map)[String(key, String::UTF8)] = TagLib::StringList(value);
}

// ID3v2 properties under the table's keys.
void AddId3(const TagLib::PropertyMap& id3, TagLib::PropertyMap* map) {
  for (const auto& entry : id3) (*map)[String(KeyFromId3(entry.first.to8Bit(true)), String::UTF8)] = entry.second;
}

TagLib::PropertyMap ToId3(const TagLib::PropertyMap& map) {
  TagLib::PropertyMap id3;
  for (const auto& entry : map) id3[String(Id3Key(entry.first.to8Bit(true)), String::UTF8)] = entry.second;
  return id3;
}

void AddInfo(const TagLib::RIFF::Info::Tag* info, TagLib::PropertyMap* map) {
  if (info == nullptr) return;
  for (const auto& field : info->fieldListMap()) {
    const std::string id(field.first.data(), field.first.size());
    const TagName* t = TagByInfo(id);
    Put(map, t != nullptr ? t->key : id, field.second);
  }
}

// What TagLib reads from the input, under the table's keys; nothing for a
// format it does not read. The input is opened read-only (TagLib's own open
// is read-write, which a file watcher sees as a change, and which holds a
// FIFO open for writing); a stream that is not a regular file is not opened
// again at all: it could not be read twice.
Tags ReadTags(const std::string& path, int format) {
  static const InfoText kInfoText;
  TagLib::RIFF::Info::Tag::setStringHandler(&kInfoText);
  Tags tags;
  if (path == kStandardStream || !IsRegularFile(path)) return tags;
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) return tags;
  TagLib::ID3v2::FrameFactory* frames = TagLib::ID3v2::FrameFactory::instance();
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC: {
      TagLib::FLAC::File f(&stream, frames);
      if (!f.isValid()) break;
      tags.properties = f.properties();
      for (TagLib::FLAC::Picture* p : f.pictureList()) tags.pictures.push_back(FromFlac(*p));
      break;
    }
    case SF_FORMAT_OGG: {
      if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        TagLib::Ogg::Opus::File f(&stream);
        if (!f.isValid()) break;
        tags.properties = f.properties();
        ReadXiphPictures(f.tag(), &tags);
      } else {
        TagLib::Ogg::Vorbis::File f(&stream);
        if (!f.isValid()) break;
        tags.properties = f.properties();
        ReadXiphPictures(f.tag(), &tags);
      }
      break;
    }
    case SF_FORMAT_MPEG: {
      TagLib::MPEG::File f(&stream, frames);
      if (!f.isValid()) break;
      AddId3(f.properties(), &tags.properties);
      ReadId3Pictures(f.ID3v2Tag(), &tags);
      break;
    }
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64: {
      TagLib::RIFF::WAV::File f(&stream);
      if (!f.isValid()) break;
      if (f.hasInfoTag()) AddInfo(f.InfoTag(), &tags.properties);
      if (f.hasID3v2Tag()) {
        AddId3(f.ID3v2Tag()->properties(), &tags.properties);
        ReadId3Pictures(f.ID3v2Tag(), &tags);
      }
      break;
    }
    case SF_FORMAT_AIFF: {
      TagLib::RIFF::AIFF::File f(&stream);
      if (!f.isValid()) break;
      if (f.hasID3v2Tag()) {
        AddId3(f.tag()->properties(), &tags.properties);
        ReadId3Pictures(f.tag(), &tags);
      }
      break;
    }
    default:
      break;
  }
  return tags;
}

// Every tag of the input: libsndfile's strings (which are all there is of
// AIFF's text chunks and of formats TagLib does not read), then what TagLib
// reads over them.
Tags ReadInputTags(const SoundFileReader& in) {
  Tags tags;
  for (int i = 0; i < TagNameCount(); ++i) {
    const TagName& t = TagNames()[i];
    const char* value = t.sndfile != 0 ? sf_get_string(in.Handle(), t.sndfile) : nullptr;
    if (value != nullptr) Put(&tags.properties, t.key, String(TagTextToUtf8(value), String::UTF8));
  }
  Tags read = ReadTags(in.Path(), in.Format());
  for (const auto& entry : read.properties) tags.properties[entry.first] = entry.second;
  tags.pictures = read.pictures;
  return tags;
}

// The input's gain tags, taken out; their names.
std::vector<std::string> DropGainTags(TagLib::PropertyMap* properties) {
  std::vector<std::string> names;
  for (const auto& entry : *properties) {
    if (IsGainTag(entry.first.to8Bit(true))) names.push_back(entry.first.to8Bit(true));
  }
  for (const std::string& name : names) properties->erase(String(name, String::UTF8));
  return names;
}

std::vector<std::string> Refused(const TagLib::PropertyMap& refused, const std::string& outPath) {
  std::vector<std::string> lost;
  for (const auto& entry : refused) {
    lost.push_back("the " + entry.first.to8Bit(true) + " tag" + In(outPath));
  }
  return lost;
}

template <typename File>
void Save(File& f, const std::string& outPath) {
  if (!f.save()) throw RunError("cannot write the tags of " + outPath);
}

// TagLib's save reports success after writes that failed (its streams do
// not check them): the tags are read back from the file and must all be
// there, the keys kept and the pictures.
void CheckSaved(const std::string& outTemp, int outFormat, const Tags& wanted,
                const TagLib::PropertyMap& refused, const std::string& outPath) {
  const Tags got = ReadTags(outTemp, outFormat);
  bool whole = got.pictures.size() == wanted.pictures.size();
  for (const auto& entry : wanted.properties) {
    if (refused.contains(entry.first)) continue;
    whole = whole && got.properties.contains(entry.first);
  }
  if (!whole) {
    throw RunError("cannot write the tags of " + outPath +
                   ": they are not all in the file written (the disk may be full)");
  }
}

// A WAV's tags: the table's fields and other INFO fields in its LIST INFO
// chunk, the rest and the pictures in an ID3v2 chunk (which ffmpeg reads).
TagLib::PropertyMap WriteWav(const char* name, const Tags& tags, const std::string& outPath) {
  TagLib::PropertyMap rest;
  TagLib::RIFF::WAV::File f(name, false);
  for (const auto& entry : tags.properties) {
    const std::string key = entry.first.to8Bit(true);
    const TagName* t = TagByKey(key);
    const std::string field = t != nullptr && *t->info != '\0' ? t->info : IsInfoField(key) ? key : "";
    if (field.empty()) {
      rest[entry.first] = entry.second;
    } else {
      f.InfoTag()->setFieldText(ByteVector(field.c_str()), entry.second.toString("; "));
    }
  }
  TagLib::PropertyMap refused;
  if (!rest.isEmpty() || !tags.pictures.empty()) {
    refused = f.ID3v2Tag()->setProperties(ToId3(rest));
    AddId3Pictures(f.ID3v2Tag(), tags);
  }
  Save(f, outPath);
  return refused;
}

}  // namespace

bool Mp3StatesItsLength(const std::string& path) {
  if (path == kStandardStream || !IsRegularFile(path)) return false;
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) return false;
  TagLib::MPEG::File f(&stream, TagLib::ID3v2::FrameFactory::instance());
  return f.isValid() && f.audioProperties() != nullptr &&
         f.audioProperties()->xingHeader() != nullptr;
}

uint32_t ChannelMaskTag(const std::string& path, int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG) return 0;
  const TagLib::PropertyMap properties = ReadTags(path, format).properties;
  const auto it = properties.find(kMaskTag);
  if (it == properties.end() || it->second.isEmpty()) return 0;
  return static_cast<uint32_t>(std::strtoul(it->second.front().to8Bit().c_str(), nullptr, 0));
}

std::vector<std::string> CopyTags(const SoundFileReader& in, const std::string& outTemp,
                                  const std::string& outPath, int outFormat,
                                  uint32_t channelMask) {
  Tags tags = ReadInputTags(in);
  // The channel map is the output's own, not the input's.
  tags.properties.erase(kMaskTag);
  std::vector<std::string> notes;
  const std::vector<std::string> gains = DropGainTags(&tags.properties);
  if (!gains.empty()) notes.push_back(GainTagsNote(gains, outPath));
  if (channelMask != 0) {
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%X", channelMask);
    tags.properties.insert(kMaskTag, TagLib::StringList(String(mask)));
  }
  if (tags.properties.isEmpty() && tags.pictures.empty()) return notes;
  const char* name = outTemp.c_str();
  TagLib::PropertyMap refused;
  switch (outFormat & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC: {
      TagLib::FLAC::File f(name, false);
      refused = f.setProperties(tags.properties);
      for (const Picture& p : tags.pictures) f.addPicture(ToFlac(p));
      Save(f, outPath);
      break;
    }
    case SF_FORMAT_OGG: {
      const auto fill = [&](auto& f) {
        refused = f.setProperties(tags.properties);
        for (const Picture& p : tags.pictures) f.tag()->addPicture(ToFlac(p));
        Save(f, outPath);
      };
      if ((outFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        TagLib::Ogg::Opus::File f(name, false);
        fill(f);
      } else {
        TagLib::Ogg::Vorbis::File f(name, false);
        fill(f);
      }
      break;
    }
    case SF_FORMAT_MPEG: {
      TagLib::MPEG::File f(name, false);
      refused = f.setProperties(ToId3(tags.properties));
      AddId3Pictures(f.ID3v2Tag(true), tags);
      if (!f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers)) {
        throw RunError("cannot write the tags of " + outPath);
      }
      break;
    }
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      refused = WriteWav(name, tags, outPath);
      break;
    case SF_FORMAT_AIFF: {
      TagLib::RIFF::AIFF::File f(name, false);
      refused = f.tag()->setProperties(ToId3(tags.properties));
      AddId3Pictures(f.tag(), tags);
      Save(f, outPath);
      break;
    }
    default: {
      // The other formats keep the strings libsndfile wrote: read back, all
      // others are named.
      std::vector<std::string> lost;
      SF_INFO info{};
      SNDFILE* out = nullptr;
      {
        const std::lock_guard<std::mutex> lock(SndfileOpenLock());
        out = sf_open(name, SFM_READ, &info);
      }
      for (const auto& entry : tags.properties) {
        const TagName* t = TagByKey(entry.first.to8Bit(true));
        const char* kept = out != nullptr && t != nullptr && t->sndfile != 0
                               ? sf_get_string(out, t->sndfile) : nullptr;
        if (kept == nullptr || *kept == '\0') {
          lost.push_back("the " + entry.first.to8Bit(true) + " tag" + In(outPath));
        }
      }
      if (out != nullptr) sf_close(out);
      if (!tags.pictures.empty()) {
        lost.push_back(std::to_string(tags.pictures.size()) + " embedded picture" +
                       (tags.pictures.size() == 1 ? "" : "s") + In(outPath));
      }
      lost.insert(lost.begin(), notes.begin(), notes.end());
      return lost;
    }
  }
  // ID3v2 names some keys otherwise: the check compares under the table's.
  TagLib::PropertyMap refusedKeys;
  for (const auto& entry : refused) refusedKeys[String(KeyFromId3(entry.first.to8Bit(true)), String::UTF8)] = entry.second;
  CheckSaved(outTemp, outFormat, tags, refusedKeys, outPath);
  std::vector<std::string> lost = Refused(refusedKeys, outPath);
  lost.insert(lost.begin(), notes.begin(), notes.end());
  return lost;
}

}  // namespace tamborix
