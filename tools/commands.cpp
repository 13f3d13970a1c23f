#include "tools/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/audio_file.h"
#include "tools/chunk_io.h"
#include "tools/demo_program.h"
#include "tools/errors.h"
#include "tools/loudness.h"
#include "tools/options.h"
#include "tools/plot.h"
#include "tools/progress.h"
#include "tools/tech_host.h"

namespace tamborix {

namespace {

constexpr int kMaxChannels = 8;
// Frames per file read and write while leveling (rounded down to whole host
// buffers, at least one).
constexpr int64_t kChunkFrames = 65536;

struct LevelJob {
  std::string input, output;
  LevelSettings settings;
  SampleFormat format = SampleFormat::kDefault;
  ReportKind report = ReportKind::kText;
  bool quiet = false;
  std::vector<std::string> plots;
  std::vector<PlotSpan> spans;
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For the plot's legend, with a real minus sign.
std::string Lufs(double v) {
  if (!std::isfinite(v)) return "\u2212\u221e LUFS";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f LUFS", std::fabs(v));
  return (v < 0 ? "\u2212" : "") + std::string(buffer);
}

std::string SettingsJson(const LevelSettings& s, uint32_t delay) {
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  auto n = [](long long v) { return std::to_string(v); };
  return "  \"settings\": {\"leveling\": " + b(s.leveling) + ", \"mode\": " + n(s.mode) +
         ", \"input_gain_db\": " + n(s.inputGain) + ", \"output_gain_db\": " + n(s.outputGain) +
         ", \"bypass_gain_db\": " + n(s.bypassGain) + ", \"front_trim_db\": " + n(s.frontTrim) +
         ", \"center_trim_db\": " + n(s.centerTrim) + ", \"back_trim_db\": " + n(s.backTrim) +
         ", \"side_trim_db\": " + n(s.sideTrim) + ", \"side_pair\": " + b(s.sidePair) +
         ", \"buffer_frames\": " + n(s.bufferFrames) + ", \"keep_latency\": " + b(s.keepLatency) +
         ", \"delay_frames\": " + n(delay) + "}";
}

// Levels one file into another, as a host streams it through one tech, and
// reports and plots what it did.
int RunLevel(const LevelJob& job) {
  const LevelSettings& settings = job.settings;
  // Everything the command line alone can tell is checked before any file
  // is touched.
  const int format = OutputFormatFor(job.output, job.format);
  for (const std::string& plot : job.plots) CheckPlotPath(plot);
  if (IsDirectory(job.output)) throw UsageError(job.output + " is a folder");
  if (job.input == job.output || SameFile(job.input, job.output)) {
    throw UsageError("OUTPUT " + job.output + " is the same file as INPUT");
  }

  SoundFileReader reader(job.input);
  const int channels = reader.Channels();
  const uint32_t rate = reader.Rate();
  if (channels < 1 || channels > kMaxChannels) {
    throw UsageError(job.input + " has " + std::to_string(channels) +
                     " channels; the leveler takes 1 to 8");
  }
  CheckOutputFormat(job.output, format, channels, rate);
  if (TableRate(rate) != rate) {
    std::fprintf(stderr,
                 "tamborix: note: %u Hz is processed at its own rate with the leveler's "
                 "%u Hz tables\n",
                 rate, TableRate(rate));
  }

  // A mono file is leveled as a front pair with both channels equal.
  const int hostChannels = channels == 1 ? 2 : channels;
  TechHost host(rate, static_cast<uint32_t>(hostChannels), settings);
  SoundFileWriter writer(job.output, format, channels, rate);

  const bool measuring = job.report != ReportKind::kNone || !job.plots.empty();
  const bool curves = !job.plots.empty();
  std::unique_ptr<LoudnessMeter> inMeter, outMeter;
  if (measuring) {
    inMeter = std::make_unique<LoudnessMeter>(job.input, channels, rate, curves);
    outMeter = std::make_unique<LoudnessMeter>(job.output, channels, rate, curves);
  }

  const int64_t frames = settings.bufferFrames;
  const int64_t delay = StreamDelay(settings);
  // The stream's first `delay` frames come before the first input frame;
  // dropping them aligns the output with the input, and flushing with
  // silence delivers the input's last frames. In both cases the output is
  // the stream's frames [drop, read + delay).
  const int64_t drop = settings.keepLatency ? 0 : delay;
  // The file is read and written in chunks of whole host buffers, so that
  // the file I/O costs few calls while the tech still gets buffers of the
  // chosen size, cut from the chunk in place. With a core to spare the
  // reading and writing run on threads of their own (the reading only from
  // a regular file, whose reads do not wait on another program).
  const int64_t perChunk = std::max<int64_t>(1, kChunkFrames / frames);
  const int64_t chunkFrames = perChunk * frames;
  const bool threaded = HasSpareCore();
  // The Vorbis encoder's output depends on how its input is handed to it:
  // one write per host buffer, as the stream delivers them.
  const bool vorbis = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
  ChunkReader chunks(reader, chunkFrames, threaded && IsRegularFile(job.input));
  ChunkWriter output(writer, channels, chunkFrames, vorbis ? frames : 0, threaded);
  // A buffer the chunk cannot lend: the end of the input padded with
  // silence, or a mono buffer doubled into a pair.
  std::vector<float> hostIn(static_cast<size_t>(frames) * hostChannels);
  // The tech's output for a mono file, before its left channel is kept.
  std::vector<float> hostOut(channels == 1 ? static_cast<size_t>(chunkFrames) * hostChannels : 0);
  int64_t read = 0, written = 0;
  int64_t processed = 0;  // stream frames the tech has delivered
  bool ended = false;
  Progress progress("leveling", reader.Frames(), rate, job.quiet);
  for (;;) {
    int64_t got = 0;
    const float* fileIn = nullptr;
    if (!ended) {
      got = chunks.Next(&fileIn);
      if (got < chunkFrames) ended = true;
      read += got;
      if (inMeter) inMeter->Add(fileIn, got);
    }
    float* const fileOut = output.Buffer();
    float* const out = channels == 1 ? hostOut.data() : fileOut;
    int64_t buffers = perChunk;
    if (ended) buffers = std::min(perChunk, (read + delay - processed + frames - 1) / frames);
    for (int64_t b = 0; b < buffers; ++b) {
      const int64_t at = b * frames;
      const int64_t have = std::clamp<int64_t>(got - at, 0, frames);
      const float* in = have > 0 ? fileIn + at * channels : nullptr;
      if (channels == 1) {
        for (int64_t i = 0; i < have; ++i) hostIn[2 * i] = hostIn[2 * i + 1] = in[i];
        std::fill(hostIn.begin() + have * 2, hostIn.end(), 0.0f);
        in = hostIn.data();
      } else if (have < frames) {
        if (have > 0) std::copy(in, in + have * channels, hostIn.begin());
        std::fill(hostIn.begin() + have * channels, hostIn.end(), 0.0f);
        in = hostIn.data();
      }
      host.Process(in, static_cast<uint32_t>(frames), out + at * hostChannels);
    }

    // The output is the stream's frames [drop, read + delay); a chunk's
    // frame `offset` is stream frame processed + offset.
    const int64_t from = std::max(processed, drop);
    int64_t to = processed + buffers * frames;
    if (ended) to = std::min(to, read + delay);
    const int64_t keep = std::max<int64_t>(0, to - from);
    const int64_t offset = from - processed;
    if (channels == 1) {
      for (int64_t i = offset; i < offset + keep; ++i) fileOut[i] = hostOut[2 * i];
    }
    writer.Prepare(fileOut + offset * channels, keep);
    if (outMeter) outMeter->Add(fileOut + offset * channels, keep);
    output.Write(offset, keep);
    written += keep;
    processed += buffers * frames;
    progress.Update(read);
    if (ended && processed >= read + delay) break;
  }
  output.Finish();
  writer.Commit();
  progress.Finish();
  if (reader.Frames() > 0 && reader.Frames() < kUnknownLength && read != reader.Frames()) {
    std::fprintf(stderr, "tamborix: warning: %s gave %lld frames; its header announced %lld\n",
                 job.input.c_str(), static_cast<long long>(read),
                 static_cast<long long>(reader.Frames()));
  }
  if (writer.Clipped() > 0) {
    std::fprintf(stderr, "tamborix: warning: %lld samples beyond full scale were clipped in %s\n",
                 static_cast<long long>(writer.Clipped()), job.output.c_str());
  }
  if (!measuring) return 0;

  std::vector<ReportEntry> entries = {
      {"input", job.input, channels, rate, read, inMeter->Result()},
      {"output", job.output, channels, rate, written, outMeter->Result()},
  };
  if (curves) {
    const std::vector<PlotCurve> plotCurves = {
        {"input, integrated " + Lufs(entries[0].loudness.integrated), inMeter->Curve(), 0.62, 0.62, 0.62},
        {"output, integrated " + Lufs(entries[1].loudness.integrated), outMeter->Curve(), 0.10, 0.40, 0.80},
    };
    const std::string title = "Short-term loudness (3 s):  " + BaseName(job.input) + "  \u2192  " +
                              BaseName(job.output);
    for (const std::string& plot : job.plots) DrawLoudnessPlot(plot, title, plotCurves, job.spans);
  }
  if (job.report == ReportKind::kText) {
    char header[512];
    std::snprintf(header, sizeof header, "%.3f s, %d channel%s, %u Hz; leveling %s, mode %d%s\n",
                  static_cast<double>(read) / rate, channels, channels == 1 ? "" : "s", rate,
                  settings.leveling ? "on" : "off", settings.mode,
                  settings.keepLatency ? ", latency kept" : "");
    std::fputs(header, stdout);
    std::fputs(TextReport(entries).c_str(), stdout);
    for (const std::string& plot : job.plots) std::printf("plot: %s\n", plot.c_str());
  } else if (job.report == ReportKind::kJson) {
    std::string extra = SettingsJson(settings, static_cast<uint32_t>(delay));
    if (!job.plots.empty()) {
      extra += ",\n  \"plots\": [";
      for (size_t i = 0; i < job.plots.size(); ++i) {
        extra += (i ? ", " : "") + JsonString(job.plots[i]);
      }
      extra += "]";
    }
    std::fputs(JsonReport(entries, true, extra).c_str(), stdout);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int LevelCommandMain(const std::vector<std::string>& args) {
  bool help = false;
  const LevelCommand c = ParseLevelArguments(args, false, &help);
  if (help) {
    std::fputs(LevelHelp(), stdout);
    return 0;
  }
  LevelJob job;
  job.input = c.files[0];
  job.output = c.files[1];
  job.settings = c.settings;
  job.format = c.format;
  job.report = c.report;
  job.quiet = c.quiet;
  if (!c.plotPath.empty()) job.plots.push_back(c.plotPath);
  return RunLevel(job);
}

int MeasureCommandMain(const std::vector<std::string>& args) {
  bool help = false;
  const MeasureCommand c = ParseMeasureArguments(args, &help);
  if (help) {
    std::fputs(MeasureHelp(), stdout);
    return 0;
  }
  std::vector<ReportEntry> entries;
  int status = 0;
  std::vector<float> buffer;
  for (const std::string& path : c.files) {
    try {
      SoundFileReader reader(path);
      const int channels = reader.Channels();
      LoudnessMeter meter(path, channels, reader.Rate(), false);
      constexpr int64_t kChunk = 4800;
      buffer.resize(static_cast<size_t>(kChunk) * channels);
      int64_t frames = 0;
      Progress progress("measuring", reader.Frames(), reader.Rate(), c.quiet);
      for (;;) {
        const int64_t got = reader.Read(buffer.data(), kChunk);
        meter.Add(buffer.data(), got);
        frames += got;
        progress.Update(frames);
        if (got < kChunk) break;
      }
      progress.Finish();
      entries.push_back({"", path, channels, reader.Rate(), frames, meter.Result()});
    } catch (const RunError& e) {
      std::fprintf(stderr, "tamborix: %s\n", e.what());
      status = kExitFailure;
    }
  }
  if (!entries.empty()) {
    const std::string report =
        c.report == ReportKind::kJson ? JsonReport(entries, false, "") : TextReport(entries);
    std::fputs(report.c_str(), stdout);
  }
  return status;
}

int DemoCommandMain(const std::vector<std::string>& args) {
  bool help = false;
  const LevelCommand c = ParseLevelArguments(args, true, &help);
  if (help) {
    std::fputs(DemoHelp(), stdout);
    return 0;
  }
  std::string dir = c.files[0];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !IsDirectory(dir)) {
    throw RunError("cannot create the folder " + dir + ": " + error.message());
  }
  LevelJob job;
  job.input = dir + "/demo-input.wav";
  job.output = dir + "/demo-leveled.wav";
  job.settings = c.settings;
  job.format = c.format;
  job.report = c.report;
  job.quiet = c.quiet;
  job.plots = {dir + "/demo-plot.svg", dir + "/demo-plot.png"};
  job.spans = DemoPassages();

  const std::vector<float> program = SynthesizeDemoProgram();
  SoundFileWriter writer(job.input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kDemoChannels, kDemoRate);
  writer.Write(program.data(), static_cast<int64_t>(program.size() / kDemoChannels));
  writer.Commit();
  if (job.report == ReportKind::kText) {
    std::printf("demo program: %s\nleveled:      %s\n", job.input.c_str(), job.output.c_str());
  }
  return RunLevel(job);
}

}  // namespace tamborix
