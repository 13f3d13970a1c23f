#include "tools/level_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "tools/audio_file.h"
#include "tools/chunk_io.h"
#include "tools/errors.h"
#include "tools/level_stream.h"
#include "tools/progress.h"
#include "tools/tech_host.h"

namespace tamborix {

namespace {

constexpr int kMaxChannels = 8;
// libsndfile's frame count of a stream whose length it cannot know.
constexpr int64_t kUnknownLength = INT64_C(0x7FFFFFFFFFFFFFFF) / 2;
// Frames per file read and write while leveling (rounded down to whole host
// buffers, at least one).
constexpr int64_t kChunkFrames = 65536;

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

// Everything the command line alone can tell is checked before any file is
// touched. Returns the output's libsndfile format.
int CheckJob(const LevelJob& job) {
  const int format = OutputFormatFor(job.output, job.format);
  for (const std::string& plot : job.plots) CheckPlotPath(plot);
  if (IsDirectory(job.output)) throw UsageError(job.output + " is a folder");
  if (job.input == job.output || SameFile(job.input, job.output)) {
    throw UsageError("OUTPUT " + job.output + " is the same file as INPUT");
  }
  return format;
}

// The input's facts the run depends on, checked against what the output
// and the leveler take.
void CheckInput(const LevelJob& job, const SoundFileReader& reader, int format) {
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
}

// The aligned output on its way into the file, measured as it goes.
class FileSink : public StreamSink {
 public:
  FileSink(ChunkWriter& writer, LoudnessMeter* meter, int channels)
      : writer_(writer), meter_(meter), channels_(channels) {}
  float* Buffer() override { return chunk_ = writer_.Buffer(); }
  void Take(int64_t offset, int64_t frames) override {
    if (meter_) meter_->Add(chunk_ + offset * channels_, frames);
    writer_.Write(offset, frames);
  }

 private:
  ChunkWriter& writer_;
  LoudnessMeter* meter_;
  int channels_;
  float* chunk_ = nullptr;
};

void WarnAfterRun(const LevelJob& job, const SoundFileReader& reader, int64_t read,
                  const SoundFileWriter& writer) {
  if (reader.Frames() > 0 && reader.Frames() < kUnknownLength && read != reader.Frames()) {
    std::fprintf(stderr, "tamborix: warning: %s gave %lld frames; its header announced %lld\n",
                 job.input.c_str(), static_cast<long long>(read),
                 static_cast<long long>(reader.Frames()));
  }
  if (writer.Clipped() > 0) {
    std::fprintf(stderr, "tamborix: warning: %lld samples beyond full scale were clipped in %s\n",
                 static_cast<long long>(writer.Clipped()), job.output.c_str());
  }
}

void DrawPlots(const LevelJob& job, const LevelOutcome& outcome, const LoudnessMeter& in,
               const LoudnessMeter& out) {
  const std::vector<PlotCurve> curves = {
      {"input, integrated " + Lufs(outcome.input.loudness.integrated), in.Curve(), 0.62, 0.62, 0.62},
      {"output, integrated " + Lufs(outcome.output.loudness.integrated), out.Curve(), 0.10, 0.40,
       0.80},
  };
  const std::string title = "Short-term loudness (3 s):  " + BaseName(job.input) + "  \u2192  " +
                            BaseName(job.output);
  for (const std::string& plot : job.plots) DrawLoudnessPlot(plot, title, curves, job.spans);
}

}  // namespace

LevelOutcome LevelFile(const LevelJob& job) {
  const LevelSettings& settings = job.settings;
  const int format = CheckJob(job);
  SoundFileReader reader(job.input);
  CheckInput(job, reader, format);
  const int channels = reader.Channels();
  const uint32_t rate = reader.Rate();

  const HostChannels mapping(channels);
  TechHost host(rate, static_cast<uint32_t>(mapping.Host()), settings);
  SoundFileWriter writer(job.output, format, channels, rate);

  LevelOutcome outcome;
  outcome.measured = job.report != ReportKind::kNone || !job.plots.empty();
  outcome.delay = StreamDelay(settings);
  const bool curves = !job.plots.empty();
  std::unique_ptr<LoudnessMeter> inMeter, outMeter;
  if (outcome.measured) {
    inMeter = std::make_unique<LoudnessMeter>(channels, rate, curves);
    outMeter = std::make_unique<LoudnessMeter>(channels, rate, curves);
  }

  StreamPlan plan;
  plan.bufferFrames = settings.bufferFrames;
  plan.chunkFrames = ChunkFramesFor(plan.bufferFrames, kChunkFrames);
  plan.delay = outcome.delay;
  plan.keepLatency = settings.keepLatency;
  // With a core to spare the reading and writing run on threads of their
  // own (the reading only from a regular file, whose reads do not wait on
  // another program).
  const bool threaded = HasSpareCore();
  // The Vorbis encoder's output depends on how its input is handed to it:
  // one write per host buffer, as the stream delivers them.
  const bool vorbis = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
  ChunkReader chunks(reader, plan.chunkFrames, threaded && IsRegularFile(job.input));
  ChunkWriter output(writer, channels, plan.chunkFrames, vorbis ? plan.bufferFrames : 0, threaded);
  FileSink sink(output, outMeter.get(), channels);
  Progress progress("leveling", reader.Frames(), rate, job.quiet);
  std::function<void(const float*, int64_t)> onInput;
  if (inMeter) onInput = [&](const float* frames, int64_t n) { inMeter->Add(frames, n); };
  const StreamCounts counts = StreamThroughTech(chunks, host, mapping, plan, sink, onInput,
                                                [&](int64_t read) { progress.Update(read); });
  output.Finish();
  writer.Commit();
  progress.Finish();
  WarnAfterRun(job, reader, counts.read, writer);
  if (!outcome.measured) return outcome;

  outcome.input = {"input", job.input, channels, rate, counts.read, inMeter->Result()};
  outcome.output = {"output", job.output, channels, rate, counts.written, outMeter->Result()};
  if (curves) DrawPlots(job, outcome, *inMeter, *outMeter);
  return outcome;
}

void PrintLevelReport(const LevelJob& job, const LevelOutcome& outcome) {
  if (!outcome.measured) return;
  const LevelSettings& settings = job.settings;
  const std::vector<ReportEntry> entries = {outcome.input, outcome.output};
  if (job.report == ReportKind::kText) {
    char header[512];
    std::snprintf(header, sizeof header, "%.3f s, %d channel%s, %u Hz; leveling %s, mode %d%s\n",
                  static_cast<double>(outcome.input.frames) / outcome.input.rate,
                  outcome.input.channels, outcome.input.channels == 1 ? "" : "s",
                  outcome.input.rate, settings.leveling ? "on" : "off", settings.mode,
                  settings.keepLatency ? ", latency kept" : "");
    std::fputs(header, stdout);
    std::fputs(TextReport(entries).c_str(), stdout);
    for (const std::string& plot : job.plots) std::printf("plot: %s\n", plot.c_str());
  } else if (job.report == ReportKind::kJson) {
    std::string extra = SettingsJson(settings, outcome.delay);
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
}

}  // namespace tamborix
