/*
 * Sets up the leveling of one stream of a container. PlanLane() opens the decoder and settles
 * everything that follows from it: channel places, settings, chunk size and output conversion.
 * StartLane() needs that plan and adds the tech object, meters and chunk buffer. FeedFor() builds
 * the callbacks with which delivery runs the same stream again, each run with its own source and
 * host, so the lane's own decoder and host are left alone. WarmStart() serves any host that is
 * about to receive the stream's start.
 */
#include "tools/file/av_lane.h"

#include <cstdio>

#include "tools/errors.h"
#include <sndfile.h>

#include "tools/file/av_downmix_levels.h"
#include "tools/file/channel_layout.h"
#include "tools/file/chunk_io.h"
#include "tools/file/downmix.h"
#include "tools/file/warm_start.h"
#include "tools/progress.h"

namespace tamborix {

namespace {

constexpr int kMaxChannels = 8;
// Frames per chunk of a leveled stream (whole host buffers), as a sound
// file's.
constexpr int64_t kChunkFrames = 65536;

void Note(const std::string& text) { ContainerNote(text); }

}  // namespace

int IntegerBits(const AVCodecContext* encoder) {
  // The packed form lets one test cover planar and interleaved floats alike.
  const AVSampleFormat f = av_get_packed_sample_fmt(encoder->sample_fmt);
  if (f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_DBL) return 0;
  // The raw bit count wins over the container size: 24 bits held in 32-bit samples give 24, while
  // 16-bit samples without a raw count give 8 * 2 = 16.
  if (encoder->bits_per_raw_sample > 0) return encoder->bits_per_raw_sample;
  return 8 * av_get_bytes_per_sample(f);
}

std::string InputName(const LevelJob& job) {
  return job.inputName.empty() ? job.input : job.inputName;
}

// --rate and --channels: the conversion after the leveling, and the
// output's speakers.
static void PlanConversion(const LevelJob& job, Lane& lane) {
  const int in = lane.Channels();
  const uint32_t rate = lane.decoder->Rate();
  lane.outChannels = job.outputChannels > 0 ? job.outputChannels : in;
  lane.outRate = job.outputRate > 0 ? job.outputRate : rate;
  // The input's speakers stand unless the channel count changes; a change of rate alone leaves
  // them and the gains untouched.
  lane.outMap = lane.layout.map;
  lane.converts = lane.outChannels != in || lane.outRate != rate;
  if (!lane.converts) return;
  Conversion& c = lane.conversion;
  c.inChannels = in;
  c.outChannels = lane.outChannels;
  c.inRate = rate;
  c.outRate = lane.outRate;
  if (lane.outChannels == in) return;
  // The gains depend on which speaker each channel is, so a stream without a map gets the speakers
  // implied by its channel count.
  const std::vector<int> speakers =
      lane.layout.map.empty() ? ImpliedSpeakers(0, in) : lane.layout.map;
  // An AC-3 or E-AC-3 stream's own mix levels win over BS.775's.
  const DownmixLevels levels = StreamDownmixLevels(job.input, lane.index);
  if (levels.fromFile) {
    char text[160];
    std::snprintf(text, sizeof text, "%s is downmixed with its own levels: centre %.1f dB, "
                  "surrounds %.1f dB", lane.name.c_str(), levels.centreDb, levels.surroundDb);
    Note(text);
  }
  c.gains = DownmixGains(lane.name, speakers, lane.outChannels, levels);
  av_channel_layout_default(&lane.outLayout, lane.outChannels);
  // The downmix goes to mono for one channel and to left and right for any other count.
  lane.outMap = lane.outChannels == 1 ? std::vector<int>{SF_CHANNEL_MAP_MONO}
                                      : std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
}

std::unique_ptr<Lane> PlanLane(const LevelJob& job, AvInput& input, int index) {
  auto lane = std::make_unique<Lane>();
  lane->index = index;
  AVStream* stream = input.Stream(index);
  lane->name = StreamName(stream, InputName(job));
  lane->decoder = std::make_unique<AvDecoder>(stream, lane->name);
  const int channels = lane->decoder->Channels();
  // Checked before the channel plan, which then sees at most kMaxChannels.
  if (channels > kMaxChannels) {
    throw UsageError(lane->name + " has " + std::to_string(channels) +
                     " channels; the leveler takes 1 to 8");
  }
  lane->layout = PlanChannels(lane->name, channels, lane->decoder->Speakers(), false);
  lane->settings = job.settings;
  // An automatic side pair is settled here, before StreamDelay() and the hosts read the settings,
  // so that all of them work with the same choice.
  if (lane->settings.sidePairAuto) lane->settings.sidePair = lane->layout.UsesSidePair();
  lane->mapping = std::make_unique<HostChannels>(lane->layout.position, lane->layout.hostChannels);
  lane->plan.bufferFrames = lane->settings.bufferFrames;
  lane->plan.chunkFrames = ChunkFramesFor(lane->plan.bufferFrames, kChunkFrames);
  lane->plan.delay = StreamDelay(lane->settings);
  lane->plan.keepLatency = lane->settings.keepLatency;
  const uint32_t rate = lane->decoder->Rate();
  // Comes after the channel plan, because Channels() and the output map are read from
  // lane->layout.
  PlanConversion(job, *lane);
  // StatedFrames() gives 0 where the container does not state an exact length.
  lane->frames = std::make_unique<StreamFrames>(channels, input.StatedFrames(index, rate));
  if (TableRate(rate) != rate) {
    Note(std::to_string(rate) + " Hz is processed at its own rate with the leveler's " +
         std::to_string(TableRate(rate)) + " Hz tables");
  }
  return lane;
}

void WarmStart(const LevelJob& job, const Lane& lane, TechHost& host) {
  const int64_t frames =
      WarmStartFrames(job.warmStartSeconds, lane.decoder->Rate(), lane.plan.bufferFrames);
  if (frames == 0) return;
  // The opening is decoded by a source of its own, so neither the lane's decoder nor the caller's
  // input moves.
  DecodedSource opening(job.input, lane.index, lane.plan.chunkFrames);
  WarmUp(opening, host, *lane.mapping, frames, lane.plan.bufferFrames);
}

std::unique_ptr<PassFeed> FeedFor(const LevelJob& job, const AvInput& input, const Lane& lane) {
  auto feed = std::make_unique<PassFeed>();
  const uint32_t rate = lane.decoder->Rate();
  const int64_t frames = input.FramesOf(lane.index, rate);
  feed->input = lane.name;
  feed->channels = lane.outChannels;
  feed->rate = lane.outRate;
  feed->chunkFrames = lane.plan.chunkFrames;
  // The job and lane are captured by reference and must outlive the feed, and the lane must stay
  // at its address. The rate and length are copies, and the input is not kept.
  feed->level = [&job, &lane, rate, frames](StreamSink& sink, const char* label) {
    DecodedSource source(job.input, lane.index, lane.plan.chunkFrames);
    // A fresh host for each run starts without the state of the run before.
    TechHost host(rate, static_cast<uint32_t>(lane.mapping->Host()), lane.settings);
    WarmStart(job, lane, host);
    Progress progress(label, frames, rate, job.quiet);
    std::unique_ptr<ConvertSink> convert;
    // With a conversion, the leveled stream goes through ConvertSink on its way to the caller's
    // sink; otherwise it goes there directly.
    if (lane.converts) convert = std::make_unique<ConvertSink>(sink, lane.conversion, lane.plan.chunkFrames);
    StreamThroughTech(source, host, *lane.mapping, lane.plan,
                      convert ? static_cast<StreamSink&>(*convert) : sink, {},
                      [&](int64_t read) { progress.Update(read); });
    // The converter is finished only once the whole stream has gone through it.
    if (convert) convert->Finish();
    progress.Finish();
  };
  // Each call gives a new meter, set to the converted output's channels, rate and speakers, not
  // the input's.
  feed->meter = [&job, &lane] {
    auto meter = std::make_unique<LoudnessMeter>(job.output, lane.outChannels, lane.outRate, false);
    meter->SetSpeakers(lane.outMap);
    return meter;
  };
  return feed;
}

// The input meter exists only when measuring is asked for, and it uses the input's rate and
// speakers.
void StartLane(const LevelJob& job, Lane& lane, bool measured) {
  const uint32_t rate = lane.decoder->Rate();
  const bool curves = !job.plots.empty();
  lane.host = std::make_unique<TechHost>(rate, static_cast<uint32_t>(lane.mapping->Host()),
                                         lane.settings);
  if (measured) {
    lane.in = std::make_unique<LoudnessMeter>(lane.name, lane.Channels(), rate, curves);
    lane.in->SetSpeakers(lane.layout.map);
  }
  // Delivery needs the output's loudness even when no measurement was asked for.
  if (measured || job.delivery.active) {
    lane.out = std::make_unique<LoudnessMeter>(job.output, lane.outChannels, lane.outRate, curves);
    lane.out->SetSpeakers(lane.outMap);
  }
  // With cores to spare each meter measures beside the leveling.
  for (LoudnessMeter* meter : {lane.in.get(), lane.out.get()}) {
    if (meter != nullptr && job.ioThreads && HasSpareCore()) meter->RunOnThread();
  }
  // Lane::Feed() fills this one chunk over and over, so it is sized by the input's channels,
  // before any conversion.
  lane.chunk.resize(static_cast<size_t>(lane.plan.chunkFrames) * lane.Channels());
}

}  // namespace tamborix
