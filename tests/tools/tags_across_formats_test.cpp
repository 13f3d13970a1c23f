// Every tag to every output that can hold it, and the channel layout kept:
// inputs tagged by ffmpeg and by libsndfile (WAV INFO, AIFF text chunks and
// ID3, FLAC and Ogg comments, MP3 ID3v2) leveled into each output format;
// the tags are read back by ffprobe and mutagen, the layouts by ffprobe.
#include <sndfile.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

// Prints each tag value of a file, one per line, as ffprobe and mutagen
// read it (their union: ffprobe reads RIFF INFO, mutagen a WAV's ID3v2).
const char kValues[] = R"(import json, subprocess, sys
import mutagen
path = sys.argv[1]
values = set()
probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries",
    "format_tags:stream_tags", "-of", "json", path], capture_output=True).stdout)
# A stream's "encoder" is its codec's own note (an MP3's LAME header), not a tag.
values.update(v for k, v in probe.get("format", {}).get("tags", {}).items()
              if k.lower() != "waveformatextensible_channel_mask")
for stream in probe.get("streams", []):
    values.update(v for k, v in stream.get("tags", {}).items()
                  if k.lower() not in ("encoder", "waveformatextensible_channel_mask"))
f = mutagen.File(path)
for key, value in (f.tags.items() if f is not None and f.tags is not None else []):
    if str(key).startswith("APIC"):
        continue
    for v in getattr(value, "text", value if isinstance(value, list) else [value]):
        values.add(str(v))
print("\n".join(sorted(values)))
)";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    if (end > at) lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// A WAV or AIFF with libsndfile's strings, as libsndfile writes them.
void WriteWithStrings(const std::string& path, int format,
                      const std::vector<std::pair<int, std::string>>& strings) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  for (const auto& [id, value] : strings) sf_set_string(f, id, value.c_str());
  const Sound s = Noise(2, 48000, 48000, 0.1f);
  sf_writef_float(f, s.samples.data(), s.Frames());
  sf_close(f);
}

TEST(TagsAcrossFormats, EveryTagReachesEveryOutputThatHoldsIt) {
  TempDir dir;
  WriteText(dir / "values.py", kValues);
  ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 16 tone.wav synth 1 sine 440 vol 0.3 && "
                  "ffmpeg -v error -y -i tone.wav -c:a pcm_s16le -metadata title='A title' "
                  "-metadata artist=Someone -metadata album='An album' -metadata genre=Speech "
                  "-metadata track=3 -metadata language=eng -metadata encoded_by='A studio' "
                  "-metadata copyright='Some rights' -metadata date=2021 -metadata comment='A "
                  "comment' ffmpeg.wav && "
                  "ffmpeg -v error -y -i tone.wav -write_id3v2 1 -metadata artist=Someone "
                  "-metadata album='An album' -metadata genre=Speech -metadata track=3 "
                  "-metadata composer='A composer' -metadata language=eng id3.aiff && "
                  "for t in flac ogg mp3; do ffmpeg -v error -y -i tone.wav -metadata title='A "
                  "title' -metadata artist=Someone -metadata album='An album' -metadata "
                  "genre=Speech -metadata track=3 -metadata copyright='Some rights' -metadata "
                  "MOOD=calm tagged.$t || exit 1; done && echo made",
                  dir.Path()),
            "made\n");
  WriteWithStrings(dir / "sndfile.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                   {{SF_STR_TITLE, "A title"}, {SF_STR_COPYRIGHT, "Some rights"},
                    {SF_STR_SOFTWARE, "A program"}, {SF_STR_ARTIST, "Someone"},
                    {SF_STR_COMMENT, "A comment"}, {SF_STR_DATE, "2021"},
                    {SF_STR_ALBUM, "An album"}, {SF_STR_TRACKNUMBER, "3"},
                    {SF_STR_GENRE, "Speech"}});
  WriteWithStrings(dir / "text.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                   {{SF_STR_TITLE, "A title"}, {SF_STR_ARTIST, "Someone"},
                    {SF_STR_COPYRIGHT, "C"}, {SF_STR_COMMENT, "A comment"}});
  const auto values = [&](const std::string& file) {
    return Lines(Shell("/usr/bin/python3 values.py " + file, dir.Path()));
  };
  for (const char* input :
       {"ffmpeg.wav", "sndfile.wav", "id3.aiff", "text.aiff", "tagged.flac", "tagged.ogg",
        "tagged.mp3"}) {
    const std::vector<std::string> in = values(input);
    ASSERT_GE(in.size(), 3u) << input;
    for (const char* type : {"wav", "aiff", "flac", "ogg", "opus", "mp3"}) {
      SCOPED_TRACE(std::string(input) + " -> " + type);
      const std::string output = std::string("out.") + type;
      const RunResult r = RunTool({"level", "--no-report", input, output}, dir.Path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("tag is not kept"), std::string::npos) << r.err;
      const std::vector<std::string> out = values(output);
      for (const std::string& v : in) {
        EXPECT_NE(std::find(out.begin(), out.end(), v), out.end()) << "lost: " << v;
      }
    }
  }
}

// A Latin-1 INFO title (as Windows tools write it) comes out as UTF-8 in
// every output whose tags are UTF-8.
TEST(TagsAcrossFormats, LegacyTextIsConvertedToUtf8) {
  TempDir dir;
  WriteText(dir / "values.py", kValues);
  WriteWithStrings(dir / "latin1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                   {{SF_STR_TITLE, "caf\xe9"}, {SF_STR_ARTIST, "Someone"}});
  for (const char* type : {"flac", "ogg", "mp3", "aiff"}) {
    SCOPED_TRACE(type);
    const std::string output = std::string("out.") + type;
    const RunResult r = RunTool({"level", "--no-report", "latin1.wav", output}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = Lines(Shell("/usr/bin/python3 values.py " + output, dir.Path()));
    EXPECT_NE(std::find(out.begin(), out.end(), "caf\xc3\xa9"), out.end());
  }
}

// The layout ffprobe reads in is the one it reads out: FLAC carries its
// mask tag even where the order is FLAC's own (six FLAC channels without
// one are read as 5.1 with side surrounds).
TEST(TagsAcrossFormats, TheChannelLayoutIsKeptForThreeChannelsAndMore) {
  TempDir dir;
  for (const char* layout : {"5.1", "5.1(side)", "quad", "3.0", "7.1", "2.1"}) {
    for (const char* type : {"flac", "wav"}) {
      SCOPED_TRACE(std::string(layout) + " -> " + type);
      ASSERT_EQ(Shell(std::string("ffmpeg -v error -y -f lavfi -i anoisesrc=d=1:a=0.1:r=48000 "
                                  "-af 'aformat=channel_layouts=") + layout +
                          "' -c:a pcm_s16le in.wav && echo made",
                      dir.Path()),
                "made\n");
      const std::string probe =
          "ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 ";
      const std::string in = Shell(probe + "in.wav", dir.Path());
      ASSERT_EQ(in, std::string(layout) + "\n");
      const std::string output = std::string("out.") + type;
      const RunResult r = RunTool({"level", "--no-report", "in.wav", output}, dir.Path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Shell(probe + output, dir.Path()), in);
    }
  }
}

}  // namespace
}  // namespace cli_test
