#include "tools/level_file.h"

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "loudness/delivery/delivery_passes.h"
#include "tools/delivery/delivery_report.h"
#include "tools/delivery/written_file.h"
#include "tools/errors.h"
#include "tools/file/audio_file.h"
#include "tools/file/channel_layout.h"
#include "tools/file/layout_chunk.h"
#include "tools/file/chunk_io.h"
#include "tools/file/convert_sink.h"
#include "tools/file/downmix.h"
#include "tools/file/metadata.h"
#include "tools/file/output_check.h"
#include "tools/file/ogg_serial.h"
#include "tools/file/warm_start.h"
#include "tools/file/av_level.h"
#include "tools/level_stream.h"
#include "tools/progress.h"
#include "tools/tech_host.h"

namespace tamborix {

namespace {

constexpr int kMaxChannels = 8;
// Frames per file read and write while leveling (rounded down to whole host
// buffers, at least one).
constexpr int64_t kChunkFrames = 65536;

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InputName(const LevelJob& job) {
  return job.inputName.empty() ? job.input : job.inputName;
}

void Note(const std::string& text) { std::fprintf(stderr, "tamborix: note: %s\n", text.c_str()); }
void Warn(const std::string& text) {
  std::fprintf(stderr, "tamborix: warning: %s\n", text.c_str());
}

// A warning on stderr, and kept for the run's outcome (a batch's summary
// row gives each file its warnings).
void Warn(const std::string& text, std::vector<std::string>* kept) {
  if (kept) kept->push_back(text);
  Warn(text);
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

// A name a folder entry can hold.
void CheckNameLength(const std::string& path) {
  if (BaseName(path).size() > NAME_MAX) {
    throw UsageError(path + ": the name is longer than the " + std::to_string(NAME_MAX) +
                     " bytes a file name may have");
  }
}

// Standard output, a FIFO or a device: written as a stream.
bool ToStandardOutput(const LevelJob& job) { return IsStreamOutput(job.output); }

std::string StreamShown(const LevelJob& job) {
  return job.output == kStandardStream ? std::string("standard output") : job.output;
}

// The name the output's format is chosen by: OUTPUT, or for a stream its
// type (--type, else a FIFO's own extension, else the input's where it can
// be streamed).
std::string FormatName(const LevelJob& job) {
  if (!ToStandardOutput(job)) return job.output;
  std::string type = job.outputType;
  if (type.empty() && job.output != kStandardStream) type = Extension(job.output);
  if (type.empty()) type = Extension(job.input);
  if (job.outputType.empty() && std::string(kStreamableTypes).find(type) == std::string::npos) {
    type.clear();
  }
  if (type.empty()) {
    throw UsageError("OUTPUT " + job.output + (job.output == kStandardStream ? "" : " is not a "
                     "regular file, is written as a stream and") +
                     " needs its type: --type " + kStreamableTypes);
  }
  const std::string name = StreamShown(job) + "." + type;
  if (!Streams(OutputFormatFor(name, job.format))) {
    throw UsageError(StreamShown(job) + " takes only types that stream (" +
                     std::string(kStreamableTypes) + "), not " + type);
  }
  return name;
}

// The file that standard input or output is open on, as a path names one.
bool SameAsStream(int fd, const std::string& path) {
  struct stat a {}, b {};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && S_ISREG(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// INPUT and an output that are one file, through links or standard input.
bool SameAsInput(const LevelJob& job, const std::string& path) {
  if (job.input == kStandardStream) return SameAsStream(STDIN_FILENO, path);
  return path == job.input || SameFile(job.input, path);
}

// Everything the command line alone can tell is checked before any file is
// touched: no output may be the input (through links included) or another
// output, or a folder.
void CheckJob(const LevelJob& job, bool soundFile) {
  if (soundFile) OutputFormatFor(FormatName(job), job.format);
  for (const std::string& plot : job.plots) CheckPlotPath(plot);
  std::vector<std::string> outputs;
  if (!ToStandardOutput(job)) outputs.push_back(job.output);
  outputs.insert(outputs.end(), job.plots.begin(), job.plots.end());
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string& path = outputs[i];
    const char* what = outputs[i] == job.output ? "OUTPUT " : "the plot ";
    if (IsDirectory(path)) throw UsageError(what + path + " is a folder");
    if (outputs[i] != job.output && IsStreamOutput(path)) {
      throw UsageError(what + path + " is not a regular file; a plot is written as a file");
    }
    if (SameAsInput(job, path)) {
      throw UsageError(what + path + " is the same file as INPUT");
    }
    for (size_t j = 0; j < i; ++j) {
      if (path == outputs[j] || SameFile(path, outputs[j])) {
        throw UsageError(path + " is named for two outputs");
      }
    }
    CheckNameLength(path);
  }
  // The sound going to standard output that INPUT is (`level in.wav - > in.wav`
  // would have emptied it already; `>>` would not).
  if (job.output == kStandardStream && job.input != kStandardStream &&
      SameAsStream(STDOUT_FILENO, job.input)) {
    throw UsageError("standard output is the same file as INPUT");
  }
  if (job.noOverwrite && !ToStandardOutput(job) && PathExists(job.output)) {
    throw UsageError("OUTPUT " + job.output + " exists (--no-overwrite)");
  }
  // Delivery and the warm start read the input again from its start.
  std::error_code error;
  if ((job.delivery.active || job.warmStartSeconds > 0) &&
      (job.input == kStandardStream ||
       (std::filesystem::exists(job.input, error) && !IsRegularFile(job.input)))) {
    throw UsageError(job.input + " is not a regular file; a target, a ceiling, a preset and "
                     "--warm-start read INPUT twice");
  }
}

// The input's facts the run depends on, checked against what the output
// and the leveler take.
void CheckInput(const LevelJob& job, const SoundFileReader& reader, int format, int outChannels,
                uint32_t outRate) {
  const int channels = reader.Channels();
  const uint32_t rate = reader.Rate();
  if (channels < 1 || channels > kMaxChannels) {
    throw UsageError(InputName(job) + " has " + std::to_string(channels) +
                     " channels; the leveler takes 1 to 8");
  }
  CheckOutputFormat(FormatName(job), format, outChannels, outRate);
  if (TableRate(rate) != rate) {
    std::fprintf(stderr,
                 "tamborix: note: %u Hz is processed at its own rate with the leveler's "
                 "%u Hz tables\n",
                 rate, TableRate(rate));
  }
}

// The side pair is the tool's to choose: on when a channel feeds it, unless
// the command line says otherwise.
LevelSettings ChooseSidePair(const LevelJob& job, const ChannelPlan& plan) {
  LevelSettings settings = job.settings;
  if (settings.sidePairAuto) settings.sidePair = plan.UsesSidePair();
  if (!settings.sidePair && plan.UsesSidePair()) {
    std::string which;
    for (int k = 0; k < plan.fileChannels; ++k) {
      if (plan.position[k] >= kFirstSidePosition) {
        which += (which.empty() ? "" : " and ") + std::to_string(k + 1);
      }
    }
    const bool one = which.find(' ') == std::string::npos;
    Note(std::string(one ? "channel " : "channels ") + which + " of " + InputName(job) +
         (one ? " feeds" : " feed") + " the side pair, which is off (--no-side-pair): " +
         (one ? "it comes" : "they come") + " out silent");
  }
  return settings;
}

// The speakers of the input's channels: the file's map (for CAF and AIFF
// also a layout chunk's bitmap, which libsndfile does not read); for FLAC and Ogg,
// which have no header field for one, their channel mask tag, else the
// format's own order for the count. An order the format implies but the
// leveler cannot follow (FLAC's and Vorbis' seven channels are 6.1, with a
// back centre) gives way to the file order, with a warning.
ChannelPlan PlanInput(const LevelJob& job, const SoundFileReader& reader) {
  const std::string name = InputName(job);
  const int channels = reader.Channels();
  const int major = reader.Format() & SF_FORMAT_TYPEMASK;
  if (reader.ChannelMap().empty() && channels >= 3 && IsRegularFile(job.input) &&
      (major == SF_FORMAT_CAF || major == SF_FORMAT_AIFF)) {
    const std::vector<int> bitmap = MaskSpeakers(LayoutBitmap(job.input, reader.Format()));
    if (bitmap.size() == static_cast<size_t>(channels)) {
      return PlanChannels(name, channels, bitmap, false);
    }
  }
  if (!reader.ChannelMap().empty() || channels < 3 ||
      (major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG)) {
    return PlanChannels(name, channels, reader.ChannelMap(), reader.MaskIsZero());
  }
  const uint32_t mask = ChannelMaskTag(job.input, reader.Format());
  std::vector<int> tagged = MaskSpeakers(mask);
  // Ogg's channels sit in Vorbis' slots, where the tool's writer put the
  // tagged speakers.
  if (major == SF_FORMAT_OGG && !VorbisSlots(tagged).empty()) tagged = VorbisSlots(tagged);
  if (mask != 0 && tagged.size() == static_cast<size_t>(channels)) {
    return PlanChannels(name, channels, tagged, false);
  }
  const std::vector<int> implied = ImpliedSpeakers(reader.Format(), channels);
  if (SameSpeakers(implied, ImpliedSpeakers(0, channels))) {
    return PlanChannels(name, channels, {}, false);
  }
  try {
    return PlanChannels(name, channels, implied, false);
  } catch (const UsageError&) {
    ChannelPlan plan = PlanChannels(name, channels, {}, false);
    plan.warning = name + ": its format's order for " + std::to_string(channels) +
                   " channels is " + SpeakerNames(implied) + ", which the leveler cannot place; " +
                   "its channels are taken in the order FL FR FC LFE BL BR SL SR";
    return plan;
  }
}

// The position of the first sample of x[0, n) that is not finite (all
// exponent bits set), or n. Each stretch is tested without a branch per
// sample, which the compiler turns into packed compares.
int64_t FirstNonFinite(const float* x, int64_t n) {
  constexpr uint32_t kExponent = 0x7f800000u;
  constexpr int64_t kStretch = 256;
  int64_t i = 0;
  for (; i + kStretch <= n; i += kStretch) {
    uint32_t any = 0;
    for (int64_t k = 0; k < kStretch; ++k) {
      uint32_t bits;
      std::memcpy(&bits, x + i + k, sizeof bits);
      any |= (bits & kExponent) == kExponent;
    }
    if (any != 0) break;
  }
  while (i < n && std::isfinite(x[i])) ++i;
  return i;
}

// The input on its way into the leveler: measured and leveled as read. The
// tech takes a sample that is not finite as 0.0 (the meter NaN as 0 and an
// infinity as full scale); such samples are counted here for a warning.
class InputSource : public StreamSource {
 public:
  InputSource(StreamSource& chunks, LoudnessMeter* meter, int channels)
      : chunks_(chunks), meter_(meter), channels_(channels) {}
  // The meter reads the source's chunks themselves (no copy): each is
  // measured before the source is asked for the next, which reuses it.
  ~InputSource() override {
    if (meter_) meter_->Settle();
  }
  int64_t Next(const float** data) override {
    if (meter_) meter_->Settle();
    const int64_t got = chunks_.Next(data);
    if (meter_) meter_->AddLent(*data, got);
    const float* in = *data;
    const int64_t n = got * channels_;
    for (int64_t i = FirstNonFinite(in, n); i < n; ++i) {
      if (std::isfinite(in[i])) continue;
      if (count_++ == 0) first_ = at_ + i;
    }
    at_ += n;
    return got;
  }
  int64_t Count() const { return count_; }
  int64_t FirstFrame() const { return first_ / channels_; }
  int FirstChannel() const { return static_cast<int>(first_ % channels_) + 1; }

 private:
  StreamSource& chunks_;
  LoudnessMeter* meter_;
  int channels_;
  int64_t at_ = 0;  // samples read before this chunk
  int64_t count_ = 0, first_ = 0;
};

// The aligned output on its way into the file: put on the file's sample
// grid, then measured as the file will hold it.
class FileSink : public StreamSink {
 public:
  FileSink(ChunkWriter& output, SoundFileWriter& writer, LoudnessMeter* meter, int channels)
      : output_(output), writer_(writer), meter_(meter), channels_(channels) {}
  float* Buffer() override { return chunk_ = output_.Buffer(); }
  void Take(int64_t offset, int64_t frames) override {
    float* at = chunk_ + offset * channels_;
    writer_.Prepare(at, frames);
    if (meter_) meter_->Add(at, frames);
    output_.Write(offset, frames);
  }

 private:
  ChunkWriter& output_;
  SoundFileWriter& writer_;
  LoudnessMeter* meter_;
  int channels_;
  float* chunk_ = nullptr;
};

// A header whose frame count is the file's length, not an estimate (an MP3
// without a Xing or VBRI header has only libsndfile's guess from its size).
bool StatesItsLength(const LevelJob& job, const SoundFileReader& reader) {
  if ((reader.Format() & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG) return true;
  return Mp3StatesItsLength(job.input);
}

void WarnAfterRun(const LevelJob& job, const SoundFileReader& reader, int64_t read,
                  const SoundFileWriter& writer, const InputSource& input,
                  std::vector<std::string>* warnings) {
  const std::string name = InputName(job);
  const std::string shortfall = reader.Shortfall();
  if (!shortfall.empty()) {
    Warn(name + " is cut short (" + shortfall + "); it was leveled as far as it goes", warnings);
  } else if (reader.Frames() > 0 && reader.Frames() < kUnknownLength && read != reader.Frames() &&
             StatesItsLength(job, reader)) {
    Warn(name + " gave " + std::to_string(read) + " frames; its header announced " +
         std::to_string(reader.Frames()) + "; it was leveled as far as it goes", warnings);
  }
  if (input.Count() > 0) {
    Warn(std::to_string(input.Count()) + " samples of " + name + " were not finite (the first " +
         "at frame " + std::to_string(input.FirstFrame()) + ", channel " +
         std::to_string(input.FirstChannel()) + "); the leveler took them as 0, the meter " +
         "measured NaN as 0 and infinities as full scale", warnings);
  }
  if (writer.Clipped() > 0) {
    Warn(std::to_string(writer.Clipped()) + " samples beyond full scale were clipped in " +
         job.output, warnings);
  }
  if (writer.EncoderClipped() > 0) {
    Warn(std::to_string(writer.EncoderClipped()) + " samples beyond +36 dBFS were clipped " +
         "there before the encoder of " + job.output + ", which cannot take them", warnings);
  }
}

void DrawPlots(const LevelJob& job, const LevelOutcome& outcome, const LoudnessMeter& in,
               const LoudnessMeter& out, std::vector<std::unique_ptr<PendingFile>>& files) {
  std::vector<PendingFile*> pending;
  for (std::unique_ptr<PendingFile>& file : files) pending.push_back(file.get());
  DrawLevelPlots(InputName(job), job.output, outcome.input.loudness.integrated,
                 outcome.output.loudness.integrated, in.Curve(), out.Curve(), job.spans, pending);
}

// What a feeding of the input through a tech object needs besides the job.
struct Feeding {
  const LevelSettings& settings;
  const HostChannels& mapping;
  const StreamPlan& plan;
  uint32_t rate;
  int channels;
  int64_t warmFrames;  // the opening fed first (--warm-start), 0 for none
  bool threaded;
};

// With a warm start, the opening of the input through `host` before the
// file, its samples as read, as the file's are.
void WarmStart(const LevelJob& job, const Feeding& f, TechHost& host) {
  if (f.warmFrames == 0) return;
  SoundFileReader opening(job.input);
  ChunkReader chunks(opening, f.plan.chunkFrames, false);
  InputSource input(chunks, nullptr, f.channels);
  WarmUp(input, host, f.mapping, f.warmFrames, f.plan.bufferFrames);
}

// One more feeding of the input from its first frame through a fresh tech
// object, as the writing pass feeds it, into `sink` (delivery's passes).
void LevelAgain(const LevelJob& job, const Feeding& f, StreamSink& sink, const char* label) {
  SoundFileReader reader(job.input);
  TechHost host(f.rate, static_cast<uint32_t>(f.mapping.Host()), f.settings);
  WarmStart(job, f, host);
  ChunkReader chunks(reader, f.plan.chunkFrames, f.threaded);
  InputSource input(chunks, nullptr, f.channels);
  Progress progress(label, reader.Frames(), f.rate, job.quiet);
  StreamThroughTech(input, host, f.mapping, f.plan, sink, {},
                    [&](int64_t read) { progress.Update(read); });
  progress.Finish();
}

// What a run decides from the job and the input before anything is
// written: where each channel goes, the output's format and order, the
// settings and the stream's shape.
struct RunPlan {
  ChannelPlan layout;
  int format = 0;
  OutputOrder order;
  LevelSettings settings;
  HostChannels mapping;
  StreamPlan stream;
  bool threaded = false;  // the file read and written on threads of their own
  bool threadedRead = false;
  // --rate and --channels: the leveled stream converted before delivery and
  // the file (outChannels and outRate are the input's without them).
  bool converts = false;
  Conversion conversion;
  int outChannels = 0;
  uint32_t outRate = 0;
  std::vector<int> outMap;  // the output's speakers
};

// The speakers of each input channel, as the file names them or as its
// format implies them.
std::vector<int> InputSpeakers(const ChannelPlan& layout, const SoundFileReader& reader) {
  return layout.map.empty() ? ImpliedSpeakers(reader.Format(), layout.fileChannels) : layout.map;
}

// The conversion --rate and --channels ask for; the output's speakers.
void PlanConversion(const LevelJob& job, const SoundFileReader& reader, RunPlan* plan) {
  const int in = plan->layout.fileChannels;
  plan->outChannels = job.outputChannels > 0 ? job.outputChannels : in;
  plan->outRate = job.outputRate > 0 ? job.outputRate : reader.Rate();
  plan->outMap = plan->order.map;
  const bool downmixes = plan->outChannels != in;
  plan->converts = downmixes || plan->outRate != reader.Rate();
  if (!plan->converts) return;
  Conversion& c = plan->conversion;
  c.inChannels = in;
  c.outChannels = plan->outChannels;
  c.inRate = reader.Rate();
  c.outRate = plan->outRate;
  if (downmixes) {
    // The leveler writes the input's own order; the downmix takes it from
    // there into mono or the front pair.
    const std::vector<int> speakers = InputSpeakers(plan->layout, reader);
    c.gains = DownmixGains(InputName(job), speakers, plan->outChannels);
    plan->order = OutputOrder{};
    for (int k = 0; k < in; ++k) plan->order.fromFileChannel.push_back(k);
    plan->order.map = speakers;
    plan->outMap = plan->outChannels == 1
                       ? std::vector<int>{SF_CHANNEL_MAP_MONO}
                       : std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
  }
}

// Where Ogg's channel order cannot hold the input's speakers as they are,
// which players that ignore the mask tag (ffmpeg does) take otherwise.
void NoteOggOrder(const LevelJob& job, const ChannelPlan& layout, int format,
                  const OutputOrder& order) {
  const int n = layout.fileChannels;
  if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG || n < 3 || layout.map.empty()) return;
  const std::vector<int> slots = ImpliedSpeakers(format, n);
  if (SameSpeakers(order.map, slots)) return;
  const std::string head = "Ogg's order for " + std::to_string(n) + " channels is " +
                           SpeakerNames(slots) + ": ";
  if (order.slotted) {
    Note(head + "the " + SpeakerNames(order.map) + " of " + InputName(job) +
         " are written in those places, so players that ignore " + job.output +
         "'s channel mask tag (ffmpeg does) take them as " + SpeakerNames(slots));
  } else {
    Note(head + "it has no places for the " + SpeakerNames(layout.map) + " of " +
         InputName(job) + "; " + job.output + " has them in the order " +
         SpeakerNames(order.map) + ", which only players that read its channel mask tag "
         "follow (ffmpeg does not)");
  }
}

HostChannels MappingFor(const ChannelPlan& layout, const OutputOrder& order) {
  std::vector<int> outputPosition;
  for (int k : order.fromFileChannel) outputPosition.push_back(layout.position[k]);
  return HostChannels(layout.position, outputPosition, layout.hostChannels);
}

RunPlan PlanRun(const LevelJob& job, const SoundFileReader& reader) {
  const ChannelPlan layout = PlanInput(job, reader);
  const std::string formatName = FormatName(job);
  int format = OutputFormatFor(formatName, job.format, reader.Format());
  if (job.format != SampleFormat::kDefault && IsLossy(format)) {
    Note(IgnoredFormatNote(job.format, job.output, LossyCodecName(format)));
  }
  const int outChannels = job.outputChannels > 0 ? job.outputChannels : reader.Channels();
  const uint32_t outRate = job.outputRate > 0 ? job.outputRate : reader.Rate();
  CheckInput(job, reader, format, outChannels, outRate);
  format = ContainerFormat(formatName, format, outChannels, reader.Frames(),
                           !layout.map.empty() && outChannels == reader.Channels());
  if (!layout.warning.empty()) Warn(layout.warning);
  const OutputOrder order = OrderFor(layout, format, HoldsChannelMap(format));
  if (order.lost && outChannels == reader.Channels()) {
    Note("the channel map of the input (" + SpeakerNames(layout.map) + ") is not kept in " +
         job.output + ", whose format holds none; its channels are written in the order " +
         SpeakerNames(order.map));
  }
  if (outChannels == reader.Channels()) NoteOggOrder(job, layout, format, order);
  RunPlan plan{layout,  format, order, ChooseSidePair(job, layout), MappingFor(layout, order),
               {},      false,  false, false, {}, 0, 0, {}};
  PlanConversion(job, reader, &plan);
  if (plan.converts) plan.mapping = MappingFor(layout, plan.order);
  plan.stream.bufferFrames = plan.settings.bufferFrames;
  plan.stream.chunkFrames = ChunkFramesFor(plan.stream.bufferFrames, kChunkFrames);
  plan.stream.delay = StreamDelay(plan.settings);
  plan.stream.keepLatency = plan.settings.keepLatency;
  // With a core to spare the reading and writing run on threads of their
  // own (the reading only from a regular file, whose reads do not wait on
  // another program).
  plan.threaded = job.ioThreads && HasSpareCore();
  plan.threadedRead = plan.threaded && IsRegularFile(job.input);
  return plan;
}

// The meters a run needs: the input's for the report, the output's (as
// written) for the report and for delivery's verdict.
struct Meters {
  std::unique_ptr<LoudnessMeter> in, out;
};

Meters StartMeters(const LevelJob& job, const RunPlan& plan, uint32_t rate, bool measured) {
  const int channels = plan.layout.fileChannels;
  const bool curves = !job.plots.empty();
  Meters m;
  if (measured) {
    m.in = std::make_unique<LoudnessMeter>(InputName(job), channels, rate, curves);
    m.in->SetSpeakers(plan.layout.map);
  }
  if (measured || job.delivery.active) {
    m.out = std::make_unique<LoudnessMeter>(job.output, plan.outChannels, plan.outRate, curves);
    m.out->SetSpeakers(plan.outMap);
  }
  // With cores to spare each meter measures beside the leveling.
  for (LoudnessMeter* meter : {m.in.get(), m.out.get()}) {
    if (meter != nullptr && plan.threaded) meter->RunOnThread();
  }
  return m;
}

// Every output claimed, under a temporary name beside it, before the work
// starts; none is moved into place before all are complete.
struct Outputs {
  std::vector<std::unique_ptr<PendingFile>> plots;
  std::unique_ptr<SoundFileWriter> writer;
  std::vector<std::string> lost;  // metadata the output cannot carry
};

Outputs ClaimOutputs(const LevelJob& job, const RunPlan& plan, const SoundFileReader& reader) {
  Outputs o;
  for (const std::string& plot : job.plots) o.plots.push_back(std::make_unique<PendingFile>(plot));
  WriteOptions options;
  if (HoldsChannelMap(plan.format)) options.channelMap = plan.outMap;
  options.dither = job.dither;
  options.quality = job.quality;
  o.writer = std::make_unique<SoundFileWriter>(job.output, plan.format, plan.outChannels,
                                               plan.outRate, options);
  o.lost = CopySoundFileMetadata(reader, *o.writer, job.output);
  return o;
}

// The writing pass: the file through the tech (and delivery's gain and
// limiter) onto the output's grid, measured as written. Returns the counts.
StreamCounts WriteLeveled(const LevelJob& job, const RunPlan& plan, InputSource& input,
                          int64_t inputFrames, uint32_t rate, TechHost& host, Meters& meters,
                          SoundFileWriter& writer, LevelOutcome& outcome, const PassFeed& feed) {
  const int channels = plan.outChannels;
  // A lossy encoder's output depends on how its input is handed to it: one
  // write per host buffer, as the stream delivers them.
  const bool lossy = IsLossy(plan.format);
  ChunkWriter output(writer, channels, plan.stream.chunkFrames,
                     lossy ? plan.stream.bufferFrames : 0, plan.threaded);
  FileSink fileSink(output, writer, meters.out.get(), channels);
  const std::unique_ptr<DeliverySink> delivery =
      DeliveryStage(outcome.delivered ? &outcome.delivery : nullptr, fileSink, feed);
  StreamSink& delivered = delivery ? static_cast<StreamSink&>(*delivery) : fileSink;
  // --rate, --channels: converted after the leveling, before delivery.
  std::unique_ptr<ConvertSink> convert;
  if (plan.converts) {
    convert = std::make_unique<ConvertSink>(delivered, plan.conversion, plan.stream.chunkFrames);
  }
  StreamSink& sink = convert ? static_cast<StreamSink&>(*convert) : delivered;
  Progress progress("leveling", inputFrames, rate, job.quiet);
  const StreamCounts counts =
      StreamThroughTech(input, host, plan.mapping, plan.stream, sink, {},
                        [&](int64_t read) { progress.Update(read); });
  if (convert) convert->Finish();
  if (delivery) delivery->Finish();
  output.Finish();
  if (delivery) FinishDelivery(&outcome.delivery, *delivery, meters.out->Result());
  writer.Close();
  progress.Finish();
  return counts;
}

// After the samples: the tags TagLib writes into the finished file (a pipe
// does not give it back), what the output could not carry, the warnings.
void FinishFile(const LevelJob& job, const RunPlan& plan, const SoundFileReader& reader,
                std::vector<std::string>* warnings,
                Outputs& outputs, int64_t read, const InputSource& input) {
  SoundFileWriter& writer = *outputs.writer;
  if (!writer.ToStandardOutput()) {
    const std::vector<std::string> tags =
        CopyTags(reader, writer.TempPath(), job.output, plan.format,
                 plan.order.maskTag ? ChannelMask(plan.order.map) : 0);
    outputs.lost.insert(outputs.lost.end(), tags.begin(), tags.end());
    if (job.input == kStandardStream || !IsRegularFile(job.input)) {
      outputs.lost.push_back(InputName(job) + " is a stream, read once: its tags are the "
                             "strings libsndfile read from it (no pictures, no others)");
    }
    // The same input gives the same bytes: libsndfile's serial is random.
    if ((plan.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) SetOggSerial(writer.TempPath());
    // Whatever the libraries said of their writes, the file must give back
    // every frame before it is committed.
    CheckWrittenFile(writer.TempPath(), job.output, plan.format, writer.Frames());
  }
  for (const std::string& l : outputs.lost) Note(l);
  WarnAfterRun(job, reader, read, writer, input, warnings);
}

// One writing pass with what it was written from, kept while it is the
// best encode.
struct Encode {
  std::unique_ptr<TechHost> host;
  Meters meters;
  Outputs outputs;
  StreamCounts counts;
  std::unique_ptr<SoundFileReader> again;  // the input read from its start once more
  std::unique_ptr<ChunkReader> chunks;
  std::unique_ptr<InputSource> input;
  DeliveryOutcome delivery;  // as this encode was judged
};

}  // namespace

LevelOutcome LevelFile(const LevelJob& job, const BeforeCommit& beforeCommit) {
  if (LevelsThroughFfmpeg(job)) {
    CheckJob(job, false);
    return LevelContainerFile(job, beforeCommit);
  }
  if (job.container.Given()) {
    throw UsageError("--codec, --bitrate and --audio-stream apply to containers read or written "
                     "through FFmpeg (.mp4, .m4a, .mkv, ...), not " + job.output);
  }
  CheckJob(job, true);
  SoundFileReader reader(job.input);
  const RunPlan plan = PlanRun(job, reader);
  const int channels = plan.layout.fileChannels;
  const uint32_t rate = reader.Rate();

  LevelOutcome outcome;
  outcome.settings = plan.settings;
  outcome.measured = job.report != ReportKind::kNone || !job.plots.empty();
  outcome.delivered = job.delivery.active;
  outcome.delay = static_cast<uint32_t>(plan.stream.delay);
  // Delivery: the passes that find the gain, before the one that writes.
  const Feeding feeding{plan.settings, plan.mapping, plan.stream, rate, channels,
                        WarmStartFrames(job.warmStartSeconds, rate, plan.stream.bufferFrames),
                        plan.threadedRead};
  const PassFeed feed{job.input, plan.outChannels, plan.outRate, plan.stream.chunkFrames,
                      [&](StreamSink& s, const char* label) {
                        if (!plan.converts) return LevelAgain(job, feeding, s, label);
                        ConvertSink convert(s, plan.conversion, plan.stream.chunkFrames);
                        LevelAgain(job, feeding, convert, label);
                        convert.Finish();
                      },
                      [&] {
                        auto meter = std::make_unique<LoudnessMeter>(job.output, plan.outChannels,
                                                                     plan.outRate, false);
                        meter->SetSpeakers(plan.outMap);
                        return meter;
                      }};
  if (outcome.delivered) outcome.delivery = PlanDelivery(job.delivery, feed);

  // The writing pass; for a lossy output that decodes outside the goal,
  // again with what the codec did made up for (an encoder that moves peaks
  // and loudness: delivery's verdict is on the file as it decodes; a pipe
  // does not give it back).
  // Of the encodes, the one nearest the request as decoded is kept, with
  // what it was written from; the others are discarded.
  std::unique_ptr<Encode> best;
  for (;;) {
    auto run = std::make_unique<Encode>();
    run->host = std::make_unique<TechHost>(rate, static_cast<uint32_t>(plan.mapping.Host()),
                                           plan.settings);
    run->meters = StartMeters(job, plan, rate, outcome.measured);
    run->outputs = ClaimOutputs(job, plan, reader);
    WarmStart(job, feeding, *run->host);
    if (outcome.delivery.writes > 0) run->again = std::make_unique<SoundFileReader>(job.input);
    run->chunks = std::make_unique<ChunkReader>(run->again ? *run->again : reader,
                                                plan.stream.chunkFrames, plan.threadedRead);
    run->input = std::make_unique<InputSource>(*run->chunks, run->meters.in.get(), channels);
    run->counts = WriteLeveled(job, plan, *run->input, reader.Frames(), rate, *run->host,
                               run->meters, *run->outputs.writer, outcome, feed);
    const bool judge = outcome.delivered && IsLossy(plan.format) &&
                       !run->outputs.writer->ToStandardOutput();
    if (judge) MeasureWrittenFile(run->outputs.writer->TempPath(), feed, &outcome.delivery, nullptr);
    run->delivery = outcome.delivery;
    const bool again =
        judge && PlanAnotherEncode(&outcome.delivery, feed, LossyCodecName(plan.format));
    if (!best || CostOf(run->delivery) < CostOf(best->delivery)) {
      best = std::move(run);  // the one kept before discarded
    }
    if (!again) break;
  }
  if (outcome.delivered) outcome.delivery = KeptEncode(best->delivery, outcome.delivery);
  Meters& meters = best->meters;
  Outputs& outputs = best->outputs;
  const StreamCounts counts = best->counts;
  const InputSource* input = best->input.get();
  if (!plan.layout.warning.empty()) outcome.warnings.push_back(plan.layout.warning);
  FinishFile(job, plan, reader, &outcome.warnings, outputs, counts.read, *input);

  if (outcome.measured) {
    outcome.input = {"input", InputName(job), channels, rate, counts.read, meters.in->Result()};
    outcome.output = {"output", job.output, plan.outChannels, plan.outRate,
                      plan.converts ? outputs.writer->Frames() : counts.written,
                      outcome.delivered && outcome.delivery.decoded ? outcome.delivery.achieved
                                                                    : meters.out->Result()};
  }
  SoundFileWriter& writer = *outputs.writer;
  if (!job.plots.empty()) DrawPlots(job, outcome, *meters.in, *meters.out, outputs.plots);
  if (beforeCommit) beforeCommit(outcome);
  // All outputs together or none; OUTPUT first: under --no-overwrite it is
  // the one that can still be refused.
  writer.Close();
  std::vector<PendingFile*> files;
  if (writer.Pending() != nullptr) files.push_back(writer.Pending());
  for (std::unique_ptr<PendingFile>& file : outputs.plots) files.push_back(file.get());
  CommitTogether(files, job.noOverwrite && writer.Pending() != nullptr);
  return outcome;
}

std::FILE* ReportStream(const LevelJob& job) { return ToStandardOutput(job) ? stderr : stdout; }

void PrintLevelReport(const LevelJob& job, const LevelOutcome& outcome, std::FILE* out) {
  if (!outcome.measured) return;
  const LevelSettings& settings = outcome.settings;
  // A container file: an input and an output entry for each leveled stream.
  std::vector<ReportEntry> entries;
  for (const StreamEntries& s : outcome.streams) {
    entries.push_back(s.input);
    entries.push_back(s.output);
  }
  if (entries.empty()) entries = {outcome.input, outcome.output};
  const DeliveryOutcome* delivery = outcome.delivered ? &outcome.delivery : nullptr;
  std::string text;
  if (job.report == ReportKind::kCsv) {
    text = LevelCsvHeader();
    for (size_t i = 0; i < entries.size(); i += 2) {
      const DeliveryOutcome* d = delivery && !outcome.streams.empty()
                                     ? &outcome.streams[i / 2].delivery : delivery;
      text += LevelCsvRow(entries[i], entries[i + 1], d);
    }
  } else if (job.report == ReportKind::kText) {
    char header[512];
    // A container's streams each have their channels, named in the table.
    char shape[64];
    if (outcome.streams.size() > 1) {
      std::snprintf(shape, sizeof shape, "%zu audio streams", outcome.streams.size());
    } else {
      std::snprintf(shape, sizeof shape, "%d channel%s, %u Hz", outcome.input.channels,
                    outcome.input.channels == 1 ? "" : "s", outcome.input.rate);
    }
    std::snprintf(header, sizeof header, "%.3f s, %s; leveling %s, mode %d%s\n",
                  static_cast<double>(outcome.input.frames) / outcome.input.rate, shape,
                  settings.leveling ? "on" : "off", settings.mode,
                  settings.keepLatency ? ", latency kept" : "");
    if (job.warmStartSeconds > 0) {
      const size_t end = std::strlen(header) - 1;  // over the line's newline
      std::snprintf(header + end, sizeof header - end, "; warm start %.1f s\n",
                    job.warmStartSeconds);
    }
    text = header + TextReport(entries);
    if (delivery && outcome.streams.empty()) text += DeliveryLine(*delivery);
    for (const StreamEntries& s : outcome.streams) {
      if (delivery) text += "stream " + std::to_string(s.input.stream) + ": " + DeliveryLine(s.delivery);
    }
    for (const std::string& plot : job.plots) text += "plot: " + plot + "\n";
  } else if (job.report == ReportKind::kJson) {
    std::string extra = SettingsJson(settings, outcome.delay);
    extra += ",\n  \"warm_start_seconds\": " + std::to_string(job.warmStartSeconds);
    if (delivery) extra += ",\n" + DeliveryJson(*delivery);
    if (!job.plots.empty()) {
      extra += ",\n  \"plots\": [";
      for (size_t i = 0; i < job.plots.size(); ++i) {
        extra += (i ? ", " : "") + JsonString(job.plots[i]);
      }
      extra += "]";
    }
    if (!outcome.streams.empty()) {
      extra += ",\n  \"streams\": [";
      for (size_t i = 0; i < outcome.streams.size(); ++i) {
        const StreamEntries& s = outcome.streams[i];
        extra += (i ? ", " : "") +
                 JsonReport({s.input, s.output}, true, delivery ? DeliveryJson(s.delivery) : "");
      }
      extra += "]";
    }
    text = JsonReport({outcome.input, outcome.output}, true, extra);
  }
  WriteReport(text, out);
}

int LevelExitStatus(const LevelOutcome& outcome) {
  if (outcome.delivered && outcome.delivery.goal.strict && !outcome.delivery.Met()) return kExitMissed;
  for (const StreamEntries& s : outcome.streams) {
    if (outcome.delivered && s.delivery.goal.strict && !s.delivery.Met()) return kExitMissed;
  }
  return 0;
}

}  // namespace tamborix
