#include "tools/file/av_level.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "loudness/delivery/delivery_passes.h"
#include "tools/file/audio_file.h"
#include "tools/file/output_check.h"
#include "tools/file/channel_layout.h"
#include "tools/file/chunk_io.h"
#include "tools/errors.h"
#include "tools/file/av_encoder.h"
#include "tools/file/av_input.h"
#include "tools/file/av_output.h"
#include "tools/file/av_measure.h"
#include "tools/file/av_stream_source.h"
#include "tools/file/av_streams.h"
#include "tools/file/warm_start.h"
#include "tools/delivery/written_file.h"
#include "tools/file/codec_choice.h"
#include "tools/level_stream.h"
#include "tools/progress.h"
#include "tools/tech_host.h"

namespace tamborix {

namespace {

constexpr int kMaxChannels = 8;
// Frames per chunk of a leveled stream (whole host buffers).
constexpr int64_t kChunkFrames = 65536;

void Note(const std::string& text) { std::fprintf(stderr, "tamborix: note: %s\n", text.c_str()); }
void Warn(const std::string& text) {
  std::fprintf(stderr, "tamborix: warning: %s\n", text.c_str());
}

std::string InputName(const LevelJob& job) {
  return job.inputName.empty() ? job.input : job.inputName;
}

bool SndfileWrites(const std::string& path) {
  try {
    OutputFormatFor(path, SampleFormat::kDefault);
    return true;
  } catch (const UsageError&) {
    return false;
  }
}

// False only when libsndfile does not know the file's format at all: a
// file it knows but finds broken stays its to report.
bool SndfileRecognises(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
  sf_close(f);
  return true;
}

// What the options of the libsndfile path alone do.
void RefuseOtherOptions(const LevelJob& job) {
  const std::string why = " is not available for files read or written through FFmpeg";
  if (!job.plots.empty()) throw UsageError("--plot" + why);
  if (job.output == kStandardStream) throw UsageError("OUTPUT - " + std::string(why));
}

// Where a leveled stream's aligned output goes: its encoder and the muxer,
// or a libsndfile file; measured as it goes.
class LaneSink : public StreamSink {
 public:
  LaneSink(int channels, int64_t chunkFrames, LoudnessMeter* meter)
      : chunk_(static_cast<size_t>(chunkFrames) * channels), channels_(channels), meter_(meter) {}
  float* Buffer() override { return chunk_.data(); }
  void Take(int64_t offset, int64_t frames) override {
    float* at = chunk_.data() + offset * channels_;
    Put(at, frames);
  }

 protected:
  virtual void Put(float* frames, int64_t count) = 0;
  void Measure(const float* frames, int64_t count) {
    if (meter_) meter_->Add(frames, count);
  }

 private:
  std::vector<float> chunk_;
  int channels_;
  LoudnessMeter* meter_;
};

class EncoderSink : public LaneSink {
 public:
  EncoderSink(int channels, int64_t chunkFrames, LoudnessMeter* meter, AvEncoder& encoder,
              AvOutput& output, int index, const int64_t& firstTime)
      : LaneSink(channels, chunkFrames, meter),
        encoder_(encoder),
        output_(output),
        index_(index),
        firstTime_(firstTime) {}
  void Finish() { encoder_.Finish(Taker()); }

 protected:
  void Put(float* frames, int64_t count) override {
    if (!started_) {
      encoder_.StartAt(firstTime_);
      started_ = true;
    }
    Measure(frames, count);
    encoder_.Push(frames, count, Taker());
  }

 private:
  PacketTaker Taker() {
    return [this](AVPacket* p) { output_.Write(p, index_, encoder_.Context()->time_base); };
  }
  AvEncoder& encoder_;
  AvOutput& output_;
  int index_;
  const int64_t& firstTime_;
  bool started_ = false;
};

class SndfileSink : public LaneSink {
 public:
  SndfileSink(int channels, int64_t chunkFrames, LoudnessMeter* meter, SoundFileWriter& writer)
      : LaneSink(channels, chunkFrames, meter), writer_(writer) {}

 protected:
  void Put(float* frames, int64_t count) override {
    writer_.Prepare(frames, count);
    Measure(frames, count);
    writer_.Write(frames, count);
  }

 private:
  SoundFileWriter& writer_;
};

// One leveled stream: its decoder, its tech object and loop, its meters
// and where its output goes.
struct Lane {
  int index = 0;       // the input stream's
  int outIndex = -1;   // the output stream's, -1 for a libsndfile file
  std::string name;
  std::unique_ptr<AvDecoder> decoder;
  ChannelPlan layout;
  LevelSettings settings;
  std::unique_ptr<HostChannels> mapping;
  StreamPlan plan;
  std::unique_ptr<TechHost> host;
  std::unique_ptr<LoudnessMeter> in, out;
  EncoderChoice choice;
  std::unique_ptr<AvEncoder> encoder;
  std::unique_ptr<LaneSink> sink;
  std::unique_ptr<TechStream> stream;
  std::vector<float> chunk;  // decoded frames waiting for a whole chunk
  int64_t filled = 0;
  int64_t firstTime = 0;
  std::unique_ptr<StreamFrames> frames;
  // Delivery: its passes' feed, its outcome and its stage in front of the
  // sink.
  std::unique_ptr<PassFeed> feed;
  DeliveryOutcome delivery;
  std::unique_ptr<DeliverySink> stage;

  int Channels() const { return layout.fileChannels; }
  // Decoded frames into the chunk, each whole chunk into the loop.
  void Take(const float* decoded, int64_t count) {
    firstTime = decoder->FirstFrameTime();
    frames->Take(decoded, count, [this](const float* f, int64_t n) { Feed(f, n); });
  }
  void Feed(const float* f, int64_t count) {
    const int ch = Channels();
    while (count > 0) {
      const int64_t n = std::min(count, plan.chunkFrames - filled);
      float* at = chunk.data() + filled * ch;
      std::copy(f, f + n * ch, at);
      if (in) in->Add(at, n);
      filled += n;
      f += n * ch;
      count -= n;
      if (filled == plan.chunkFrames) {
        stream->Feed(chunk.data(), filled);
        filled = 0;
      }
    }
  }
  void Finish() { stream->Feed(chunk.data(), filled); }
};

// The container's common tags into a sound file, as libsndfile carries
// them (the others are not: a note says so).
void CopyTagsInto(const AvInput& input, SoundFileWriter& writer) {
  static const struct {
    int id;
    const char* key;
  } kTags[] = {{SF_STR_TITLE, "title"},     {SF_STR_ARTIST, "artist"},
               {SF_STR_ALBUM, "album"},     {SF_STR_COMMENT, "comment"},
               {SF_STR_DATE, "date"},       {SF_STR_GENRE, "genre"},
               {SF_STR_TRACKNUMBER, "track"}, {SF_STR_COPYRIGHT, "copyright"}};
  const AVDictionary* tags = input.Context()->metadata;
  std::string lost;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    bool kept = false;
    for (const auto& t : kTags) {
      if (av_strcasecmp(e->key, t.key) == 0) {
        kept = sf_set_string(writer.Handle(), t.id, e->value) == 0;
      }
    }
    // The container's own bookkeeping is not a tag of the recording.
    const bool bookkeeping = av_strcasecmp(e->key, "major_brand") == 0 ||
                             av_strcasecmp(e->key, "minor_version") == 0 ||
                             av_strcasecmp(e->key, "compatible_brands") == 0 ||
                             av_strcasecmp(e->key, "encoder") == 0;
    if (!kept && !bookkeeping) lost += (lost.empty() ? "" : ", ") + std::string(e->key);
  }
  if (!lost.empty()) {
    Note("the tags " + lost + " of " + input.Path() + " are not carried into this sound file");
  }
}

// The streams the job levels: --audio-stream's, or every audio stream.
std::vector<int> LeveledStreams(const AvInput& input, const LevelJob& job, bool oneOnly) {
  const std::vector<int> audio = input.AudioStreams();
  const std::string name = InputName(job);
  if (audio.empty()) throw UsageError(name + " has no audio stream");
  std::string list;
  for (int i : audio) list += (list.empty() ? "" : ", ") + std::to_string(i);
  const int asked = job.container.audioStream;
  if (asked >= 0) {
    if (std::find(audio.begin(), audio.end(), asked) == audio.end()) {
      throw UsageError("--audio-stream " + std::to_string(asked) + ": " + name +
                       "'s audio streams are " + list);
    }
    return {asked};
  }
  if (oneOnly && audio.size() > 1) {
    const int best = av_find_best_stream(input.Context(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const int chosen = best >= 0 ? best : audio[0];
    Note(name + " has audio streams " + list + "; " + "stream " + std::to_string(chosen) +
         " is leveled into " + job.output + ", which holds one (--audio-stream chooses)");
    return {chosen};
  }
  return audio;
}

std::unique_ptr<Lane> PlanLane(const LevelJob& job, AvInput& input, int index) {
  auto lane = std::make_unique<Lane>();
  lane->index = index;
  AVStream* stream = input.Stream(index);
  lane->name = StreamName(stream, InputName(job));
  lane->decoder = std::make_unique<AvDecoder>(stream, lane->name);
  const int channels = lane->decoder->Channels();
  if (channels > kMaxChannels) {
    throw UsageError(lane->name + " has " + std::to_string(channels) +
                     " channels; the leveler takes 1 to 8");
  }
  lane->layout = PlanChannels(lane->name, channels, lane->decoder->Speakers(), false);
  lane->settings = job.settings;
  if (lane->settings.sidePairAuto) lane->settings.sidePair = lane->layout.UsesSidePair();
  lane->mapping = std::make_unique<HostChannels>(lane->layout.position, lane->layout.hostChannels);
  lane->plan.bufferFrames = lane->settings.bufferFrames;
  lane->plan.chunkFrames = ChunkFramesFor(lane->plan.bufferFrames, kChunkFrames);
  lane->plan.delay = StreamDelay(lane->settings);
  lane->plan.keepLatency = lane->settings.keepLatency;
  const uint32_t rate = lane->decoder->Rate();
  lane->frames = std::make_unique<StreamFrames>(channels, input.StatedFrames(index, rate));
  if (TableRate(rate) != rate) {
    Note(std::to_string(rate) + " Hz is processed at its own rate with the leveler's " +
         std::to_string(TableRate(rate)) + " Hz tables");
  }
  return lane;
}

// With a warm start, the opening of the stream through `host` before it.
void WarmStart(const LevelJob& job, const Lane& lane, TechHost& host) {
  const int64_t frames =
      WarmStartFrames(job.warmStartSeconds, lane.decoder->Rate(), lane.plan.bufferFrames);
  if (frames == 0) return;
  DecodedSource opening(job.input, lane.index, lane.plan.chunkFrames);
  WarmUp(opening, host, *lane.mapping, frames, lane.plan.bufferFrames);
}

// How delivery's passes feed the stream again: from the file's start,
// decoded alone, through a fresh tech object, as the writing pass feeds it.
std::unique_ptr<PassFeed> FeedFor(const LevelJob& job, const AvInput& input, const Lane& lane) {
  auto feed = std::make_unique<PassFeed>();
  const uint32_t rate = lane.decoder->Rate();
  const int64_t frames = input.FramesOf(lane.index, rate);
  feed->input = lane.name;
  feed->channels = lane.Channels();
  feed->rate = rate;
  feed->chunkFrames = lane.plan.chunkFrames;
  feed->level = [&job, &lane, rate, frames](StreamSink& sink, const char* label) {
    DecodedSource source(job.input, lane.index, lane.plan.chunkFrames);
    TechHost host(rate, static_cast<uint32_t>(lane.mapping->Host()), lane.settings);
    WarmStart(job, lane, host);
    Progress progress(label, frames, rate, job.quiet);
    StreamThroughTech(source, host, *lane.mapping, lane.plan, sink, {},
                      [&](int64_t read) { progress.Update(read); });
    progress.Finish();
  };
  feed->meter = [&job, &lane, rate] {
    auto meter = std::make_unique<LoudnessMeter>(job.output, lane.Channels(), rate, false);
    meter->SetSpeakers(lane.layout.map);
    return meter;
  };
  return feed;
}

void StartLane(const LevelJob& job, Lane& lane, bool measured) {
  const uint32_t rate = lane.decoder->Rate();
  lane.host = std::make_unique<TechHost>(rate, static_cast<uint32_t>(lane.mapping->Host()),
                                         lane.settings);
  if (measured) {
    lane.in = std::make_unique<LoudnessMeter>(lane.name, lane.Channels(), rate, false);
    lane.in->SetSpeakers(lane.layout.map);
  }
  if (measured || job.delivery.active) {
    lane.out = std::make_unique<LoudnessMeter>(job.output, lane.Channels(), rate, false);
    lane.out->SetSpeakers(lane.layout.map);
  }
  // With cores to spare each meter measures beside the leveling.
  for (LoudnessMeter* meter : {lane.in.get(), lane.out.get()}) {
    if (meter != nullptr && job.ioThreads && HasSpareCore()) meter->RunOnThread();
  }
  lane.chunk.resize(static_cast<size_t>(lane.plan.chunkFrames) * lane.Channels());
}

// Each stream's gain to the target, found by the passes before the
// writing one.
void PlanDeliveries(const LevelJob& job, const AvInput& input,
                    std::vector<std::unique_ptr<Lane>>& lanes) {
  if (!job.delivery.active) return;
  for (std::unique_ptr<Lane>& lane : lanes) {
    lane->feed = FeedFor(job, input, *lane);
    lane->delivery = PlanDelivery(job.delivery, *lane->feed);
  }
}

// A lossy encoder moves peaks and loudness: delivery's verdict, and the
// report's output entries, are on the written file as it decodes.
void MeasureWritten(const std::string& path, std::vector<std::unique_ptr<Lane>>& lanes) {
  const std::vector<ReportEntry> written = MeasureContainerFile(path, true);
  for (std::unique_ptr<Lane>& lane : lanes) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(lane->choice.encoder->id);
    if (d == nullptr || (d->props & AV_CODEC_PROP_LOSSY) == 0) continue;
    for (const ReportEntry& e : written) {
      if (e.stream != lane->outIndex && !(e.stream < 0 && written.size() == 1)) continue;
      lane->delivery.achieved = e.loudness;
      lane->delivery.verdict = Judge(lane->delivery.goal, e.loudness);
    }
  }
}

void WarnAfterRun(const LevelJob& job, const AvInput& input) {
  const std::string name = InputName(job);
  if (!input.ReadError().empty()) {
    Warn(name + " could not be read to its end (" + input.ReadError() + "); it was leveled as " +
         "far as it goes");
  } else if (!input.Damage().empty()) {
    Warn("FFmpeg met " + input.Damage() + " reading " + name + "; it was leveled as far as " +
         "it could be read");
  }
}

void WarnAfterRun(const Lane& lane) {
  const StreamFrames& f = *lane.frames;
  if (f.Stated() > 0 && f.Decoded() < f.Stated()) {
    Warn(lane.name + " gave " + std::to_string(f.Decoded()) + " frames; its container states " +
         std::to_string(f.Stated()) + "; it was leveled as far as it goes");
  }
  if (lane.decoder->Refused() > 0) {
    Warn(std::to_string(lane.decoder->Refused()) + " packets of " + lane.name +
         " could not be decoded and were left out");
  }
  if (f.Bounded() > 0) {
    Warn(std::to_string(f.Bounded()) + " samples of " + lane.name + " were not finite; the " +
         "leveler and the meter were given 0 for NaN and full scale for infinities");
  }
}

// Each leveled stream's entries, naming the stream where the input has
// several audio streams.
LevelOutcome Outcome(const LevelJob& job, const AvInput& input,
                     const std::vector<std::unique_ptr<Lane>>& lanes, bool measured) {
  LevelOutcome outcome;
  outcome.measured = measured;
  outcome.settings = lanes[0]->settings;
  outcome.delay = static_cast<uint32_t>(lanes[0]->plan.delay);
  outcome.delivered = job.delivery.active;
  for (const std::unique_ptr<Lane>& lane : lanes) {
    const uint32_t rate = lane->decoder->Rate();
    const StreamCounts& counts = lane->stream->Counts();
    StreamEntries e;
    if (measured) {
      e.input = {"input", InputName(job), lane->Channels(), rate, counts.read, lane->in->Result()};
      e.output = {"output", job.output, lane->Channels(), rate, counts.written,
                  outcome.delivered ? lane->delivery.achieved : lane->out->Result()};
      e.input.stream = e.output.stream = lane->index;
    }
    e.delivery = lane->delivery;
    outcome.streams.push_back(e);
  }
  outcome.input = outcome.streams[0].input;
  outcome.output = outcome.streams[0].output;
  outcome.delivery = outcome.streams[0].delivery;
  if (input.AudioStreams().size() == 1) {
    outcome.streams.clear();
    outcome.input.stream = outcome.output.stream = -1;
  }
  return outcome;
}

// Reads the input once: each leveled stream's packets decoded into its
// lane, every copied stream's packets to the muxer (if any).
void Run(AvInput& input, std::vector<std::unique_ptr<Lane>>& lanes, const StreamCopies* copies,
         AvOutput* output, const LevelJob& job) {
  std::vector<Lane*> byIndex(static_cast<size_t>(input.Streams()), nullptr);
  for (std::unique_ptr<Lane>& lane : lanes) byIndex[lane->index] = lane.get();
  Lane& first = *lanes[0];
  const uint32_t rate = first.decoder->Rate();
  Progress progress("leveling", input.FramesOf(first.index, rate), rate, job.quiet);
  PacketPtr packet = NewPacket();
  while (input.Read(packet.get())) {
    const int i = packet->stream_index;
    if (i >= 0 && i < input.Streams()) {
      if (Lane* lane = byIndex[i]) {
        lane->decoder->Decode(packet.get(),
                              [lane](const float* f, int64_t n) { lane->Take(f, n); });
        if (lane == &first) progress.Update(first.stream->Counts().read + first.filled);
      } else if (copies != nullptr && copies->Copied(i)) {
        output->Write(packet.get(), copies->OutputIndex(i), input.Stream(i)->time_base);
      }
    }
    av_packet_unref(packet.get());
  }
  for (std::unique_ptr<Lane>& lane : lanes) {
    lane->decoder->Decode(nullptr, [&](const float* f, int64_t n) { lane->Take(f, n); });
    lane->Finish();
    if (lane->stage) lane->stage->Finish();
    if (auto* sink = dynamic_cast<EncoderSink*>(lane->sink.get())) sink->Finish();
    if (lane->stage) FinishDelivery(&lane->delivery, *lane->stage, lane->out->Result());
  }
  progress.Finish();
}

}  // namespace

bool IsContainerOutput(const std::string& path) {
  return path != kStandardStream && !SndfileWrites(path) && MuxerFor(path) != nullptr;
}

bool LeftToFfmpeg(const std::string& input) {
  if (input == kStandardStream || !IsRegularFile(input)) return false;
  return !SndfileRecognises(input) && AvReadsAudio(input);
}

bool LevelsThroughFfmpeg(const LevelJob& job) {
  return IsContainerOutput(job.output) || LeftToFfmpeg(job.input);
}

LevelOutcome LevelContainerFile(const LevelJob& job, const BeforeCommit& beforeCommit) {
  RefuseOtherOptions(job);
  AvInput input(job.input);
  const bool muxed = IsContainerOutput(job.output);
  if (!muxed && job.container.Given() && job.container.audioStream < 0) {
    throw UsageError("--codec and --bitrate apply to containers written through FFmpeg, not " +
                     job.output);
  }
  if (muxed && job.format != SampleFormat::kDefault) {
    throw UsageError("--format applies to sound files; choose the codec of " + job.output +
                     " with --codec");
  }
  const bool measured = job.report != ReportKind::kNone;
  std::vector<std::unique_ptr<Lane>> lanes;
  for (int index : LeveledStreams(input, job, !muxed)) lanes.push_back(PlanLane(job, input, index));

  // Everything is decided and refused before the output is claimed.
  std::unique_ptr<AvOutput> output;
  std::unique_ptr<StreamCopies> copies;
  std::unique_ptr<SoundFileWriter> writer;
  int sndfileFormat = 0;
  if (muxed) {
    output = std::make_unique<AvOutput>(job.output);
    std::vector<int> leveled;
    for (const std::unique_ptr<Lane>& lane : lanes) {
      leveled.push_back(lane->index);
      const AVStream* s = input.Stream(lane->index);
      EncoderSource source{s->codecpar->codec_id,
                           s->codecpar->bit_rate,
                           s->codecpar->format,
                           s->codecpar->bits_per_raw_sample,
                           lane->decoder->Rate(),
                           &lane->decoder->Layout()};
      lane->choice = ChooseEncoder(output->Muxer(), job.output, source, job.container, lane->name);
    }
    copies = std::make_unique<StreamCopies>(input, *output, leveled, InputName(job), job.output);
  } else {
    Lane& lane = *lanes[0];
    sndfileFormat = OutputFormatFor(job.output, job.format, SndfileFormatOf(input.Stream(lane.index)));
    CheckOutputFormat(job.output, sndfileFormat, lane.Channels(), lane.decoder->Rate());
    sndfileFormat = ContainerFormat(job.output, sndfileFormat, lane.Channels(),
                                    input.FramesOf(lane.index, lane.decoder->Rate()),
                                    !lane.layout.map.empty());
  }

  for (std::unique_ptr<Lane>& lane : lanes) StartLane(job, *lane, measured);
  PendingFile* pending = nullptr;
  std::unique_ptr<PendingFile> pendingOwned;
  if (muxed) {
    pendingOwned = std::make_unique<PendingFile>(job.output);
    pending = pendingOwned.get();
    const bool globalHeader = (output->Muxer()->flags & AVFMT_GLOBALHEADER) != 0;
    for (std::unique_ptr<Lane>& lane : lanes) {
      lane->encoder = std::make_unique<AvEncoder>(lane->choice, lane->decoder->Rate(), 0,
                                                  globalHeader, lane->name);
      if (lane->choice.layoutChanged) {
        char from[64], to[64];
        av_channel_layout_describe(&lane->decoder->Layout(), from, sizeof from);
        av_channel_layout_describe(&lane->choice.layout, to, sizeof to);
        Note(lane->name + ": its " + from + " channels are written as " + to + ", which " +
             lane->choice.encoder->name + " takes");
      }
      lane->outIndex = copies->AddEncoded(lane->index, lane->encoder->Context());
    }
    copies->CopyChapters();
    output->Start(*pending);
    for (std::unique_ptr<Lane>& lane : lanes) {
      lane->sink = std::make_unique<EncoderSink>(lane->Channels(), lane->plan.chunkFrames,
                                                 lane->out.get(), *lane->encoder, *output,
                                                 lane->outIndex, lane->firstTime);
    }
  } else {
    Lane& lane = *lanes[0];
    WriteOptions options;
    if (HoldsChannelMap(sndfileFormat)) options.channelMap = lane.layout.map;
    options.dither = job.dither;
    options.quality = job.quality;
    writer = std::make_unique<SoundFileWriter>(job.output, sndfileFormat, lane.Channels(),
                                               lane.decoder->Rate(), options);
    lane.sink = std::make_unique<SndfileSink>(lane.Channels(), lane.plan.chunkFrames,
                                              lane.out.get(), *writer);
    CopyTagsInto(input, *writer);
    if (input.Streams() > 1) {
      Note("only the sound of " + InputName(job) + " goes into " + job.output +
           "; its other streams are not carried");
    }
  }
  PlanDeliveries(job, input, lanes);
  for (std::unique_ptr<Lane>& lane : lanes) {
    if (job.delivery.active) lane->stage = DeliveryStage(&lane->delivery, *lane->sink, *lane->feed);
    StreamSink& sink = lane->stage ? static_cast<StreamSink&>(*lane->stage) : *lane->sink;
    lane->stream = std::make_unique<TechStream>(*lane->host, *lane->mapping, lane->plan, sink);
    WarmStart(job, *lane, *lane->host);
  }

  Run(input, lanes, copies.get(), output.get(), job);
  if (output) output->Finish();
  if (writer) writer->Close();
  if (output) output->CheckWritten(pending->TempPath());
  if (writer) CheckWrittenFile(writer->TempPath(), job.output, sndfileFormat, writer->Frames());
  if (job.delivery.active && output) MeasureWritten(pending->TempPath(), lanes);
  if (job.delivery.active && writer && IsLossy(sndfileFormat)) {
    MeasureWrittenFile(writer->TempPath(), *lanes[0]->feed, &lanes[0]->delivery, nullptr);
  }
  WarnAfterRun(job, input);
  for (const std::unique_ptr<Lane>& lane : lanes) WarnAfterRun(*lane);
  if (writer && writer->Clipped() > 0) {
    Warn(std::to_string(writer->Clipped()) + " samples beyond full scale were clipped in " +
         job.output);
  }

  LevelOutcome outcome = Outcome(job, input, lanes, measured);
  if (beforeCommit) beforeCommit(outcome);
  if (pending) pending->Commit(job.noOverwrite);
  if (writer) writer->Commit(job.noOverwrite);
  return outcome;
}

}  // namespace tamborix
