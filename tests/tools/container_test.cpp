// tamborix level on the files people hold, read and written through
// FFmpeg: MP4 with video, M4B with chapters and a cover, Matroska with
// several audio streams and subtitles, MOV with ALAC; the streams beside the
// sound copied packet for packet, the timing kept, the refusals made before
// anything is written, broken files met without a crash. Every fixture is
// made here by ffmpeg; every expectation comes from ffmpeg and ffprobe.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

constexpr int kRate = 48000;
// The click of the timing test, and how far from it the output's may be.
constexpr double kClickSeconds = 1.5;
constexpr double kSyncSeconds = 0.001;
// How far ffmpeg's ebur128 reading of a lossy output may be from the
// report, which measures the stream before it is encoded.
constexpr double kLossyLu = 0.5;

// The harness's Shell, its output without the final newlines.
std::string Sh(const std::string& command, const std::string& dir, int* status = nullptr) {
  std::string out = Shell(command, dir, status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Runs ffmpeg quietly; fails the test when it fails.
void Ffmpeg(const std::string& args, const std::string& dir) {
  int status = 0;
  Sh("ffmpeg -nostdin -v error -y " + args + " 2>&1", dir, &status);
  ASSERT_EQ(status, 0) << "ffmpeg " << args;
}

// ffprobe's values for one entry of the selected streams, one per line.
std::string Probe(const std::string& dir, const std::string& file, const std::string& select,
                  const std::string& entry) {
  return Sh("ffprobe -v error " + (select.empty() ? "" : "-select_streams " + select + " ") +
                "-show_entries " + entry + " -of default=noprint_wrappers=1:nokey=1 '" + file + "'",
            dir);
}

// The packets of the selected streams, hashed as they are (no decoding).
std::string PacketHash(const std::string& dir, const std::string& file, const std::string& map) {
  return Sh("ffmpeg -nostdin -v error -i '" + file + "' -map " + map +
                " -c copy -f streamhash -hash sha256 - 2>&1",
            dir);
}

// A stream decoded by ffmpeg to mono float at its own rate.
std::vector<float> DecodeMono(const std::string& dir, const std::string& file,
                              const std::string& map) {
  Sh("ffmpeg -nostdin -v error -y -i '" + file + "' -map " + map + " -ac 1 -f f32le decoded.raw",
     dir);
  std::ifstream in(dir + "/decoded.raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// ffmpeg's ebur128 integrated loudness of a stream.
double FfmpegLoudness(const std::string& dir, const std::string& file, const std::string& map) {
  const std::string out = Sh("ffmpeg -nostdin -hide_banner -i '" + file + "' -map " + map +
                                 " -af ebur128 -f null - 2>&1 | grep -A2 'Integrated loudness' | "
                                 "grep 'I:'",
                             dir);
  double v = NAN;
  std::sscanf(out.c_str(), " I: %lf", &v);
  return v;
}

// ffmpeg's ebur128 true peak of a stream (dBTP).
double FfmpegTruePeak(const std::string& dir, const std::string& file, const std::string& map) {
  const std::string out = Sh("ffmpeg -nostdin -hide_banner -i '" + file + "' -map " + map +
                                 " -af ebur128=peak=true -f null - 2>&1 | grep -A2 'True peak:' | "
                                 "grep 'Peak:' | tail -1",
                             dir);
  double v = NAN;
  std::sscanf(out.c_str(), " Peak: %lf", &v);
  return v;
}

size_t Loudest(const std::vector<float>& x) {
  size_t at = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (std::fabs(x[i]) > std::fabs(x[at])) at = i;
  }
  return at;
}

// Every "integrated_lufs" of a report, in order.
std::vector<double> ReportedLoudness(const std::string& json) {
  std::vector<double> v;
  for (size_t at = json.find("\"integrated_lufs\":"); at != std::string::npos;
       at = json.find("\"integrated_lufs\":", at + 1)) {
    v.push_back(JsonNumber(json, "integrated_lufs", at));
  }
  return v;
}

// H.264 video and a quiet tone with a click at kClickSeconds in AAC, as
// a phone or an editor writes them.
void MakeClickMp4(const TempDir& dir, const std::string& name) {
  Ffmpeg("-f lavfi -i testsrc=s=160x120:r=25:d=3 -f lavfi -i \"aevalsrc=exprs='if(between(t\\,1.5\\,"
         "1.5004)\\,0.8\\,0.02*sin(2*PI*300*t))':s=48000:d=3,pan=stereo|c0=c0|c1=c0\" "
         "-c:v libx264 -preset ultrafast -c:a aac -b:a 128k -shortest " + name,
         dir.Path());
}

TEST(ContainerMp4, VideoIsCopiedTheAudioLeveledAndItsTimingKept) {
  TempDir dir;
  MakeClickMp4(dir, "talk.mp4");
  const RunResult r =
      RunTool({"level", "--report", "json", "--plot", "talk.svg", "talk.mp4", "out.mp4"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadText(dir / "talk.svg").find("<svg"), std::string::npos);

  // The picture's packets as they were.
  const std::string video = PacketHash(dir.Path(), "talk.mp4", "0:v");
  ASSERT_NE(video.find("SHA256"), std::string::npos) << video;
  EXPECT_EQ(PacketHash(dir.Path(), "out.mp4", "0:v"), video);
  EXPECT_EQ(Probe(dir.Path(), "out.mp4", "a:0", "stream=codec_name"), "aac");

  // The sound starts where it started and lasts as long: the click is where
  // it was, the stream as long as before.
  const std::vector<float> in = DecodeMono(dir.Path(), "talk.mp4", "0:a");
  const std::vector<float> out = DecodeMono(dir.Path(), "out.mp4", "0:a");
  EXPECT_EQ(out.size(), in.size());
  EXPECT_NEAR(static_cast<double>(Loudest(in)) / kRate, kClickSeconds, kSyncSeconds);
  EXPECT_NEAR(static_cast<double>(Loudest(out)) / kRate, kClickSeconds, kSyncSeconds);
  EXPECT_EQ(Probe(dir.Path(), "out.mp4", "a:0", "stream=duration"),
            Probe(dir.Path(), "talk.mp4", "a:0", "stream=duration"));
  EXPECT_EQ(Probe(dir.Path(), "out.mp4", "a:0", "stream=start_time"),
            Probe(dir.Path(), "talk.mp4", "a:0", "stream=start_time"));

  // Leveled, and as loud as the report says.
  const std::vector<double> reported = ReportedLoudness(r.out);
  ASSERT_EQ(reported.size(), 2u) << r.out;
  EXPECT_NEAR(FfmpegLoudness(dir.Path(), "talk.mp4", "0:a"), reported[0], kLossyLu);
  EXPECT_NEAR(FfmpegLoudness(dir.Path(), "out.mp4", "0:a"), reported[1], kLossyLu);
  EXPECT_GT(reported[1], reported[0] + 3);
}

TEST(ContainerMp4, SoundFilesGoIntoContainersInTheirDefaultCodec) {
  TempDir dir;
  Ffmpeg("-f lavfi -i anoisesrc=d=2:c=pink:a=0.05:r=44100 -ac 2 -c:a pcm_s16le talk.wav", dir.Path());
  Ffmpeg("-i talk.wav -c:a flac talk.flac", dir.Path());
  struct Case {
    const char* input;
    const char* output;
    const char* codec;
    bool raw;  // a stream without a container: its duration is ffprobe's estimate
  };
  // Raw streams (AC3, E-AC3, ADTS, MP2) hold their muxer's own codec only:
  // FFmpeg answers "not known" for what they take, which was taken as yes,
  // and a WAV went into a .ac3 as PCM (exit 1, "Invalid data found").
  for (const Case& c : {Case{"talk.wav", "talk.m4a", "aac", false},
                        Case{"talk.flac", "talk.mkv", "flac", false},
                        Case{"talk.wav", "talk.mka", "pcm_s16le", false},
                        Case{"talk.wav", "talk.ac3", "ac3", true},
                        Case{"talk.wav", "talk.eac3", "eac3", true},
                        Case{"talk.wav", "talk.aac", "aac", true},
                        Case{"talk.wav", "talk.mp2", "mp2", true}}) {
    const RunResult r = RunTool({"level", c.input, c.output}, dir.Path());
    ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
    EXPECT_EQ(Probe(dir.Path(), c.output, "a:0", "stream=codec_name"), c.codec);
    // As long as the input (by its edit list, for AAC in MP4).
    const std::string duration = Probe(dir.Path(), c.output, "", "format=duration");
    if (c.raw) {
      EXPECT_NEAR(std::atof(duration.c_str()), 2.0, 0.05) << c.output;
    } else {
      EXPECT_EQ(duration, "2.000000") << c.output;
    }
  }
  // And back: an M4A into a WAV and a FLAC, through the sound-file writer,
  // with its tags.
  Ffmpeg("-i talk.m4a -c copy -metadata title=\"A Talk\" -metadata artist=Someone tagged.m4a",
         dir.Path());
  for (const char* back : {"back.wav", "back.flac"}) {
    const RunResult r = RunTool({"level", "tagged.m4a", back}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadSound(dir / back).Frames(), 2 * 44100);
    EXPECT_EQ(Probe(dir.Path(), back, "", "format_tags=title,artist"), "A Talk\nSomeone") << back;
  }
}

TEST(ContainerM4b, ChaptersCoverAndTagsAreKept) {
  TempDir dir;
  WriteText(dir / "meta.txt",
            ";FFMETADATA1\ntitle=The Book\nartist=Its Reader\nalbum=The Series\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Two\n");
  Ffmpeg("-f lavfi -i testsrc=s=64x64:d=1 -frames:v 1 cover.png", dir.Path());
  Ffmpeg("-f lavfi -i sine=f=440:d=3 -i cover.png -i meta.txt -map 0 -map 1 -map_metadata 2 "
         "-map_chapters 2 -c:a aac -c:v png -disposition:v attached_pic book.m4b",
         dir.Path());
  const RunResult r = RunTool({"level", "book.m4b", "out.m4b"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string chapters = "chapter=start_time,end_time:chapter_tags=title";
  ASSERT_NE(Probe(dir.Path(), "book.m4b", "", chapters).find("Two"), std::string::npos);
  EXPECT_EQ(Probe(dir.Path(), "out.m4b", "", chapters), Probe(dir.Path(), "book.m4b", "", chapters));
  const std::string tags = "format_tags=title,artist,album";
  EXPECT_EQ(Probe(dir.Path(), "out.m4b", "", tags), Probe(dir.Path(), "book.m4b", "", tags));
  EXPECT_EQ(Probe(dir.Path(), "out.m4b", "v", "stream_disposition=attached_pic"), "1");
  EXPECT_EQ(PacketHash(dir.Path(), "out.m4b", "0:v"), PacketHash(dir.Path(), "book.m4b", "0:v"));
  // One audio stream, one picture and the chapter track the muxer made.
  EXPECT_EQ(Probe(dir.Path(), "out.m4b", "", "stream=codec_type"),
            Probe(dir.Path(), "book.m4b", "", "stream=codec_type"));
  // Into Matroska the picture is an attachment, which reads back as the
  // same cover; the chapters as they were.
  ASSERT_EQ(RunTool({"level", "book.m4b", "book.mka"}, dir.Path()).status, 0);
  EXPECT_EQ(Probe(dir.Path(), "book.mka", "v", "stream_disposition=attached_pic"), "1");
  EXPECT_EQ(PacketHash(dir.Path(), "book.mka", "0:v"), PacketHash(dir.Path(), "book.m4b", "0:v"));
  EXPECT_EQ(Probe(dir.Path(), "book.mka", "", chapters), Probe(dir.Path(), "book.m4b", "", chapters));
}

// A film: video, 5.1 AC-3 in English, stereo AAC commentary in French,
// German SRT subtitles, a font for them attached.
void MakeFilm(const TempDir& dir) {
  WriteText(dir / "font.ttf", std::string(3000, 'F') + "a font's bytes");
  WriteText(dir / "subs.srt", "1\n00:00:00,500 --> 00:00:01,500\nHallo\n\n"
                              "2\n00:00:02,000 --> 00:00:03,000\nWelt\n");
  Ffmpeg("-f lavfi -i testsrc=s=160x120:r=25:d=3 -f lavfi -i anoisesrc=d=3:c=pink:a=0.05:r=48000 "
         "-f lavfi -i sine=f=300:d=3:r=48000 -i subs.srt -filter_complex "
         "\"[1]pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=0.5*c0|c4=c0|c5=c0[surround];"
         "[2]volume=0.3,pan=stereo|c0=c0|c1=c0[talk]\" -map 0:v -map [surround] -map [talk] -map 3 "
         "-c:v libx264 -preset ultrafast -c:a:0 ac3 -c:a:1 aac -c:s srt -metadata:s:a:0 "
         "language=eng -metadata:s:a:1 language=fra -metadata:s:s:0 language=deu "
         "-disposition:a:1 comment -attach font.ttf -metadata:s:t "
         "mimetype=application/x-truetype-font film.mkv",
         dir.Path());
}

TEST(ContainerMatroska, EveryAudioStreamIsLeveledOnItsOwnAndTheRestCopied) {
  TempDir dir;
  MakeFilm(dir);
  const RunResult r = RunTool({"level", "--report", "json", "film.mkv", "out.mkv"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* map : {"0:v", "0:s"}) {
    EXPECT_EQ(PacketHash(dir.Path(), "out.mkv", map), PacketHash(dir.Path(), "film.mkv", map)) << map;
  }
  EXPECT_EQ(Probe(dir.Path(), "out.mkv", "a", "stream=codec_name,channel_layout"),
            "ac3\n5.1(side)\naac\nstereo");
  EXPECT_EQ(Probe(dir.Path(), "out.mkv", "", "stream_tags=language"), "eng\nfra\ndeu");
  const std::string font = "stream=extradata:stream_tags=filename,mimetype -show_data";
  ASSERT_NE(Probe(dir.Path(), "film.mkv", "t", font).find("font.ttf"), std::string::npos);
  EXPECT_EQ(Probe(dir.Path(), "out.mkv", "t", font), Probe(dir.Path(), "film.mkv", "t", font));
  EXPECT_EQ(Probe(dir.Path(), "out.mkv", "a", "stream_disposition=comment"), "0\n1");
  // The report: the first stream's pair, then each leveled stream's.
  const size_t streams = r.out.find("\"streams\"");
  ASSERT_NE(streams, std::string::npos) << r.out;
  EXPECT_EQ(JsonNumber(r.out, "stream", streams), 1);
  EXPECT_EQ(JsonNumber(r.out, "stream", r.out.find("\"output\"", streams)), 1);
  const size_t second = r.out.find("\"input\"", r.out.find("\"output\"", streams));
  EXPECT_EQ(JsonNumber(r.out, "stream", second), 2);
  const std::vector<double> reported = ReportedLoudness(r.out.substr(streams));
  ASSERT_EQ(reported.size(), 4u) << r.out;
  EXPECT_NEAR(FfmpegLoudness(dir.Path(), "out.mkv", "0:a:0"), reported[1], kLossyLu);
  EXPECT_NEAR(FfmpegLoudness(dir.Path(), "out.mkv", "0:a:1"), reported[3], kLossyLu);
  // Each through its own leveler: the quiet commentary raised on its own.
  EXPECT_GT(reported[3], reported[2] + 3);

  // --audio-stream: that one leveled, the other copied as it was.
  const RunResult one = RunTool({"level", "--audio-stream", "2", "film.mkv", "one.mkv"}, dir.Path());
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(PacketHash(dir.Path(), "one.mkv", "0:a:0"), PacketHash(dir.Path(), "film.mkv", "0:a:0"));
  EXPECT_NE(PacketHash(dir.Path(), "one.mkv", "0:a:1"), PacketHash(dir.Path(), "film.mkv", "0:a:1"));
  EXPECT_NE(one.out.find("film.mkv #2"), std::string::npos) << one.out;
  EXPECT_EQ(one.out.find("film.mkv #1"), std::string::npos) << one.out;
  // The CSV report: a row per leveled stream, naming it.
  const RunResult csv = RunTool({"level", "--report", "csv", "film.mkv", "csv.mkv"}, dir.Path());
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_NE(csv.out.find(",stream\n"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(",1\n"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(",2\n"), std::string::npos) << csv.out;

  // measure: an entry per audio stream.
  const RunResult m = RunTool({"measure", "--report", "json", "film.mkv"}, dir.Path());
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(ReportedLoudness(m.out).size(), 2u) << m.out;
  EXPECT_NEAR(JsonNumber(m.out, "integrated_lufs", m.out.find("\"stream\": 2")),
              FfmpegLoudness(dir.Path(), "film.mkv", "0:a:1"), 0.1);
}

// A summary's rows (the header first), its cells as RFC 4180 quotes them.
std::vector<std::vector<std::string>> CsvRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(cell);
      cell.clear();
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      rows.back().push_back(cell);
      cell.clear();
      rows.emplace_back();
      ++i;
    } else {
      cell += c;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

size_t Column(const std::vector<std::vector<std::string>>& rows, const std::string& name) {
  return static_cast<size_t>(std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin());
}

// The time of the first bright frame of a file's video, as ffmpeg
// presents it.
double FlashSeconds(const std::string& dir, const std::string& file) {
  const std::string lines = Sh("ffprobe -v error -f lavfi 'movie=" + file + ",signalstats' "
                               "-show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG "
                               "-of csv=p=0", dir);
  for (size_t at = 0; at < lines.size();) {
    const size_t end = std::min(lines.find('\n', at), lines.size());
    const std::string line = lines.substr(at, end - at);
    const size_t comma = line.find(',');
    if (comma != std::string::npos && std::stod(line.substr(comma + 1)) > 128) {
      return std::stod(line.substr(0, comma));
    }
    at = end + 1;
  }
  ADD_FAILURE() << "no flash in " << file << ":\n" << lines;
  return 0;
}

// The time of the loudest sample of an audio stream, as ffmpeg presents it.
double ClickSeconds(const std::string& dir, const std::string& file, const std::string& stream) {
  const double start = std::stod(Probe(dir, file, stream, "stream=start_time"));
  return start + static_cast<double>(Loudest(DecodeMono(dir, file, "0:" + stream))) / kRate;
}

TEST(ContainerMatroska, PrimingItCannotMarkIsWarnedAndTheStreamsStayInSync) {
  TempDir dir;
  // A white frame and a click at kClickSeconds; AC-3 5.1 and AAC beside it.
  Ffmpeg("-f lavfi -i \"color=black:s=64x64:r=25:d=3,drawbox=c=white:t=fill:"
         "enable='between(t\\,1.5\\,1.539)'\" -f lavfi -i \"aevalsrc=exprs='if(between(t\\,1.5\\,"
         "1.5002)\\,0.8\\,0.02*sin(2*PI*300*t))':s=48000:d=3\" -filter_complex \"[1]asplit[a][b];"
         "[b]pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=0*c0|c4=c0|c5=c0[s]\" -map 0:v -map [s] -map [a] "
         "-c:v libx264 -preset ultrafast -g 1 -c:a:0 ac3 -c:a:1 aac clicks.mkv",
         dir.Path());
  const RunResult r = RunTool({"level", "--no-report", "clicks.mkv", "out.mkv"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  // AAC's 1024 samples of priming at 48 kHz move the whole file.
  EXPECT_NE(r.err.find("warning: everything in out.mkv starts 21.3 ms later"), std::string::npos)
      << r.err;
  const double moved = 1024.0 / kRate;
  const std::string d = dir.Path();
  EXPECT_NEAR(FlashSeconds(d, "out.mkv") - FlashSeconds(d, "clicks.mkv"), moved, kSyncSeconds);
  for (const char* a : {"a:0", "a:1"}) {
    EXPECT_NEAR(ClickSeconds(d, "out.mkv", a) - FlashSeconds(d, "out.mkv"),
                ClickSeconds(d, "clicks.mkv", a) - FlashSeconds(d, "clicks.mkv"), kSyncSeconds)
        << a;
  }
  // MP4 marks the priming in its edit list: nothing moves, nothing said.
  const RunResult mp4 = RunTool({"level", "--no-report", "clicks.mkv", "out.mp4"}, dir.Path());
  ASSERT_EQ(mp4.status, 0) << mp4.err;
  EXPECT_EQ(mp4.err.find("later than"), std::string::npos) << mp4.err;
}

TEST(ContainerBatch, AWalkFindsContainersAndSummarisesEachLeveledStream) {
  TempDir dir;
  MakeFilm(dir);
  Sh("mkdir -p library/films library/talks && mv film.mkv library/films/", dir.Path());
  Ffmpeg("-f lavfi -i anoisesrc=d=2:c=pink:a=0.05:r=44100 -ac 2 -c:a aac library/talks/talk.m4a",
         dir.Path());
  const RunResult r = RunTool({"level", "library", "--out-dir", "out", "--summary", "sum.csv",
                               "--preset", "podcast"},
                              dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Probe(dir.Path(), "out/films/film.mkv", "", "stream=codec_type"),
            "video\naudio\naudio\nsubtitle\nattachment");
  EXPECT_EQ(Probe(dir.Path(), "out/talks/talk.m4a", "", "stream=codec_name"), "aac");
  // A row for each stream of the film, one for the talk, each with its own
  // loudness and verdict.
  const std::string csv = ReadText(dir / "sum.csv");
  const std::vector<std::vector<std::string>> rows = CsvRows(csv);
  ASSERT_EQ(rows.size(), 4u) << csv;
  const auto column = [&](const std::string& name) { return Column(rows, name); };
  std::vector<std::string> streams;
  for (size_t i = 1; i < rows.size(); ++i) {
    streams.push_back(rows[i][column("input")] + " " + rows[i][column("stream")]);
    EXPECT_EQ(rows[i][column("delivery")], "met") << csv;
    EXPECT_NEAR(std::stod(rows[i][column("output_lufs")]), -16, 1) << csv;
  }
  std::sort(streams.begin(), streams.end());
  EXPECT_EQ(streams, (std::vector<std::string>{"library/films/film.mkv 1",
                                               "library/films/film.mkv 2",
                                               "library/talks/talk.m4a "}));
  EXPECT_NE(rows[1][column("input_lufs")], rows[2][column("input_lufs")]);
}

TEST(ContainerBatch, UnmeasuredRowsHoldTheStreamAndItsLengthAndNoLoudness) {
  TempDir dir;
  MakeFilm(dir);
  Ffmpeg("-f lavfi -i anoisesrc=d=2:c=pink:a=0.05:r=44100 -ac 2 -c:a aac talk.m4a", dir.Path());
  for (const std::string summary : {"sum.csv", "sum.jsonl"}) {
    const RunResult r = RunTool({"level", "--no-report", "--summary", summary, "film.mkv",
                                 "talk.m4a", "--out-dir", "out-" + summary},
                                dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string csv = ReadText(dir / "sum.csv");
  const std::vector<std::vector<std::string>> rows = CsvRows(csv);
  ASSERT_EQ(rows.size(), 4u) << csv;
  std::vector<std::string> streams;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::string& input = rows[i][Column(rows, "input")];
    streams.push_back(input + " " + rows[i][Column(rows, "stream")]);
    for (const char* cell : {"input_lufs", "output_lufs", "input_lra_lu", "output_lra_lu",
                             "input_true_peak_dbtp", "output_true_peak_dbtp"}) {
      EXPECT_EQ(rows[i][Column(rows, cell)], "") << cell << "\n" << csv;
    }
    const double seconds = std::stod(Probe(dir.Path(), input, "", "format=duration"));
    EXPECT_NEAR(std::stod(rows[i][Column(rows, "duration_s")]), seconds, 0.05) << csv;
  }
  std::sort(streams.begin(), streams.end());
  EXPECT_EQ(streams, (std::vector<std::string>{"film.mkv 1", "film.mkv 2", "talk.m4a "}));
  // The JSON lines: the same, loudness null.
  const std::string jsonl = ReadText(dir / "sum.jsonl");
  EXPECT_NE(jsonl.find("\"stream\": 2"), std::string::npos) << jsonl;
  EXPECT_NE(jsonl.find("\"input_lufs\": null"), std::string::npos) << jsonl;
  EXPECT_EQ(jsonl.find("\"duration_s\": 0.000"), std::string::npos) << jsonl;
  EXPECT_EQ(jsonl.find(": 0.000,"), std::string::npos) << jsonl;
}

TEST(ContainerFormat, AppliesToIntegerCodecsAndIsANoteForLossyOnes) {
  TempDir dir;
  Ffmpeg("-f lavfi -i anoisesrc=d=1:c=pink:a=0.05:r=48000 -ac 2 -c:a pcm_s16le src.wav", dir.Path());
  Sh("mkdir in", dir.Path());
  for (const char* make : {"-c:a alac in/alac.m4a", "-c:a flac in/flac.mka", "-c:a aac in/book.m4b",
                           "-c:a libvorbis in/talk.ogg", "-c:a copy in/plain.wav"}) {
    Ffmpeg("-i src.wav " + std::string(make), dir.Path());
  }
  struct Case {
    std::string input, output, codec;  // the output's codec, and its bits ("N/A" when lossy)
    std::string bits;
  };
  const std::vector<Case> cases = {
      {"src.wav", "pcm.mkv", "pcm_s24le", "24"}, {"in/alac.m4a", "alac.m4a", "alac", "24"},
      {"in/flac.mka", "flac.mka", "flac", "24"}, {"in/book.m4b", "book.m4b", "aac", "N/A"},
      {"in/talk.ogg", "talk.ogg", "vorbis", "N/A"}};
  for (const Case& c : cases) {
    const RunResult r =
        RunTool({"level", "--no-report", "--format", "pcm24", c.input, c.output}, dir.Path());
    ASSERT_EQ(r.status, 0) << c.input << "\n" << r.err;
    EXPECT_EQ(Probe(dir.Path(), c.output, "a", "stream=codec_name,bits_per_raw_sample"),
              c.codec + "\n" + c.bits)
        << c.output;
    EXPECT_EQ(r.err.find("note: --format pcm24 does not apply") != std::string::npos,
              c.bits == "N/A")
        << r.err;
  }
  // A batch of them all: each leveled, none failed.
  const RunResult batch =
      RunTool({"level", "--no-report", "--format", "pcm24", "in", "--out-dir", "out"}, dir.Path());
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(Probe(dir.Path(), "out/alac.m4a", "a", "stream=bits_per_raw_sample"), "24");
  EXPECT_EQ(Probe(dir.Path(), "out/plain.wav", "a", "stream=codec_name"), "pcm_s24le");
  // A depth the codec has not: refused before anything is written.
  const RunResult wide = RunTool({"level", "--format", "float", "in/alac.m4a", "wide.m4a"}, dir.Path());
  EXPECT_EQ(wide.status, 2);
  EXPECT_NE(wide.err.find("holds pcm16 or pcm24"), std::string::npos) << wide.err;
  EXPECT_FALSE(Exists(dir / "wide.m4a"));
}

TEST(ContainerMov, AlacHoldsTheSamplesTheSoundFilePathWrites) {
  TempDir dir;
  Ffmpeg("-f lavfi -i anoisesrc=d=2:c=pink:a=0.05:r=48000 -ac 2 -c:a pcm_s16le src.wav", dir.Path());
  Ffmpeg("-i src.wav -c:a alac src.mov", dir.Path());
  struct Case {
    std::vector<std::string> options;
    double within;  // of the float path, in 16-bit steps
  };
  // Dithered as a 16-bit WAV is (TPDF of a step each way, then rounded), or
  // rounded alone.
  for (const Case& c : {Case{{}, 1.5}, Case{{"--no-dither"}, 0.5}}) {
    std::vector<std::string> mov = {"level"}, wav = {"level"};
    mov.insert(mov.end(), c.options.begin(), c.options.end());
    wav.insert(wav.end(), c.options.begin(), c.options.end());
    mov.insert(mov.end(), {"src.mov", "out.mov"});
    wav.insert(wav.end(), {"src.wav", "out.wav"});
    ASSERT_EQ(RunTool(mov, dir.Path()).status, 0);
    ASSERT_EQ(RunTool(wav, dir.Path()).status, 0);
    ASSERT_EQ(RunTool({"level", "--format", "float", "src.wav", "float.wav"}, dir.Path()).status, 0);
    EXPECT_EQ(Probe(dir.Path(), "out.mov", "a:0", "stream=codec_name,sample_fmt"), "alac\ns16p");
    Sh("ffmpeg -nostdin -v error -y -i out.mov -c:a pcm_s16le decoded.wav", dir.Path());
    const Sound decoded = ReadSound(dir / "decoded.wav");
    const Sound sixteen = ReadSound(dir / "out.wav");
    const Sound reference = ReadSound(dir / "float.wav");
    ASSERT_EQ(decoded.samples.size(), sixteen.samples.size());
    ASSERT_EQ(decoded.samples.size(), reference.samples.size());
    // The same grid, the same dither: the samples of the WAV.
    EXPECT_EQ(decoded.samples, sixteen.samples);
    double worst = 0;
    for (size_t i = 0; i < decoded.samples.size(); ++i) {
      worst = std::max(worst, std::fabs(static_cast<double>(decoded.samples[i]) - reference.samples[i]));
    }
    EXPECT_LE(worst * 32768, c.within + 1e-3);
  }
}

TEST(ContainerRefusals, AreMadeBeforeAnythingIsWrittenAndNameWhatHelps) {
  TempDir dir;
  MakeFilm(dir);
  MakeClickMp4(dir, "talk.mp4");
  Ffmpeg("-f lavfi -i sine=f=440:d=1:r=48000 -ac 2 -c:a dca -strict -2 talk.dts", dir.Path());
  Ffmpeg("-f lavfi -i sine=f=440:d=1:r=44100 -ac 2 talk.wav", dir.Path());
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"film.mkv", "out.mp4"}, "stream 3 (subrip subtitles)"},
      {{"talk.mp4", "out.m4a"}, "holds no video"},
      {{"talk.dts", "out.mkv"}, "--codec"},
      {{"talk.dts", "out.dts"}, "--codec"},
      {{"talk.wav", "out.webm"}, "44100 Hz"},
      {{"--codec", "dca", "talk.wav", "out.mkv"}, "experimental"},
      {{"--codec", "libopus", "talk.wav", "out.mp4"}, "--codec"},
      {{"--audio-stream", "0", "film.mkv", "out.mkv"}, "audio streams are 1, 2"},
      {{"--codec", "aac", "talk.wav", "out.flac"}, "--codec"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"level"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunTool(args, dir.Path());
    EXPECT_EQ(r.status, 2) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / c.args.back()));
  }
  // No temporary file was left behind either.
  for (const std::string& name : dir.Names()) EXPECT_NE(name[0], '.') << name;
  // With --codec the DTS goes through.
  const RunResult ac3 = RunTool({"level", "--codec", "ac3", "--bitrate", "256", "talk.dts", "out.mkv"},
                                dir.Path());
  ASSERT_EQ(ac3.status, 0) << ac3.err;
  EXPECT_EQ(Probe(dir.Path(), "out.mkv", "a:0", "stream=codec_name"), "ac3");
  EXPECT_EQ(Probe(dir.Path(), "out.mkv", "a:0", "stream=bit_rate"), "256000");
}

TEST(ContainerDelivery, EveryLeveledStreamMeetsTheTargetAsFfmpegMeasuresIt) {
  TempDir dir;
  MakeClickMp4(dir, "talk.mp4");
  MakeFilm(dir);
  struct Case {
    const char* input;
    const char* output;
    int streams;
  };
  for (const Case& c : {Case{"talk.mp4", "out.mp4", 1}, Case{"film.mkv", "out.mkv", 2}}) {
    const RunResult r = RunTool({"level", "--target", "-16", "--true-peak", "-1.5", "--strict",
                                 "--warm-start", "1", c.input, c.output},
                                dir.Path());
    ASSERT_EQ(r.status, 0) << c.input << ": " << r.err;
    EXPECT_EQ(PacketHash(dir.Path(), c.output, "0:v"), PacketHash(dir.Path(), c.input, "0:v"));
    for (int i = 0; i < c.streams; ++i) {
      const std::string map = "0:a:" + std::to_string(i);
      // Delivery's tolerance of the target, and the ceiling with ebur128's
      // own reading of it (a lossy encoder's peaks are measured decoded).
      EXPECT_NEAR(FfmpegLoudness(dir.Path(), c.output, map), -16, 1.0) << c.output << " " << map;
      EXPECT_LE(FfmpegTruePeak(dir.Path(), c.output, map), -1.5 + 0.3) << c.output << " " << map;
    }
  }
}

TEST(ContainerWriting, AFileThatCannotBeWrittenWholeLeavesNothingBehind) {
  TempDir dir;
  MakeFilm(dir);
  WriteText(dir / "out.mkv", "the file that was there");
  // As a full disk: writes past 20 kB fail.
  RunOptions limits;
  limits.fileSizeBytes = 20000;
  const RunResult r = RunTool({"level", "film.mkv", "out.mkv"}, dir.Path(), limits);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("out.mkv"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir / "out.mkv"), "the file that was there");
  for (const std::string& name : dir.Names()) EXPECT_NE(name[0], '.') << name;
}

TEST(ContainerDelivery, AnEncoderThatLiftsThePeaksOverTheCeilingIsGivenRoomForThem) {
  // The demo program's chords: FFmpeg's AAC at 128k lifts their true peak
  // by about 1.5 dB over what it was given.
  TempDir dir;
  ASSERT_EQ(RunTool({"demo", "--no-report", "-q", "demo"}, dir.Path()).status, 0);
  Ffmpeg("-i demo/demo-input.wav -c:a aac -b:a 128k program.m4a", dir.Path());
  const RunResult r = RunTool({"level", "-q", "--target", "-16", "--true-peak", "-1.5", "--strict",
                               "program.m4a", "out.m4a"},
                              dir.Path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(": met"), std::string::npos) << r.out;
  EXPECT_LE(FfmpegTruePeak(dir.Path(), "out.m4a", "0:a"), -1.5 + 0.1);
  EXPECT_NEAR(FfmpegLoudness(dir.Path(), "out.m4a", "0:a"), -16, 1.0);
}

TEST(ContainerBroken, TruncatedAndDamagedFilesGiveAClearErrorOrAWarningNeverACrash) {
  TempDir dir;
  MakeClickMp4(dir, "talk.mp4");
  MakeFilm(dir);
  Ffmpeg("-i talk.mp4 -c copy -movflags +faststart front.mp4", dir.Path());
  struct Case {
    const char* source;
    const char* broken;
    const char* how;  // a shell command making `broken` from `source`
    bool cut;         // cut short: a success must say so
  };
  const std::vector<Case> cases = {
      {"talk.mp4", "cut.mp4", "head -c $(($(stat -c %s talk.mp4) / 2)) talk.mp4 > cut.mp4", true},
      {"front.mp4", "cutfront.mp4", "head -c $(($(stat -c %s front.mp4) * 2 / 3)) front.mp4 > cutfront.mp4",
       true},
      {"film.mkv", "cut.mkv", "head -c $(($(stat -c %s film.mkv) / 2)) film.mkv > cut.mkv", true},
      {"film.mkv", "holes.mkv",
       "cp film.mkv holes.mkv && for o in 3000 9000 20000 40000; do "
       "head -c 700 /dev/urandom | dd of=holes.mkv bs=1 seek=$o conv=notrunc status=none; done",
       false},
      {"front.mp4", "holes.mp4",
       "cp front.mp4 holes.mp4 && for o in 4000 12000 30000; do "
       "head -c 500 /dev/zero | dd of=holes.mp4 bs=1 seek=$o conv=notrunc status=none; done",
       false},
  };
  for (const Case& c : cases) {
    int status = 0;
    Sh(c.how, dir.Path(), &status);
    ASSERT_EQ(status, 0) << c.how;
    const std::string out = std::string("out-") + c.broken;
    const RunResult r = RunTool({"level", c.broken, out}, dir.Path());
    EXPECT_EQ(r.signal, 0) << c.broken;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << c.broken << ": " << r.status << " " << r.err;
    if (r.status == 0) {
      // Leveled as far as readable, and said so where it was cut; what was
      // written is a whole file.
      if (c.cut) {
        EXPECT_NE(r.err.find("warning"), std::string::npos) << c.broken << ": " << r.err;
      }
      int probed = 0;
      Sh("ffprobe -v error '" + out + "'", dir.Path(), &probed);
      EXPECT_EQ(probed, 0) << out;
    } else {
      EXPECT_NE(r.err.find(c.broken), std::string::npos) << r.err;
      EXPECT_FALSE(Exists(dir / out));
    }
    const RunResult m = RunTool({"measure", c.broken}, dir.Path());
    EXPECT_EQ(m.signal, 0) << c.broken;
  }
}

}  // namespace
}  // namespace cli_test
