// A leveled stream of a container file: its decoder, the length its
// container states, its channels' places, its tech object and chunked
// loop, its meters, delivery's feed and stage, and the sink its output
// goes to (the encoder and the muxer, or a libsndfile file).
#ifndef TAMBORIX_TOOLS_FILE_AV_LANE_H
#define TAMBORIX_TOOLS_FILE_AV_LANE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loudness/delivery/delivery_passes.h"
#include "tools/file/audio_file.h"
#include "tools/file/convert_sink.h"
#include "tools/file/av_encoder.h"
#include "tools/file/av_input.h"
#include "tools/file/av_output.h"
#include "tools/file/av_stream_source.h"
#include "tools/file/channel_layout.h"
#include "tools/file/codec_choice.h"
#include "tools/file/quantizer.h"
#include "tools/level_job.h"
#include "tools/level_stream.h"
#include "tools/tech_host.h"

namespace tamborix {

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

// The bits of an encoder's integer samples, 0 for float ones.
int IntegerBits(const AVCodecContext* encoder);

// Into an encoder: an integer one (FLAC, ALAC, PCM) gets the samples on
// its grid as a sound file's writer puts them (TPDF dither at 16 bits or
// fewer unless `dither` is false), measured as the file will hold them.
class EncoderSink : public LaneSink {
 public:
  EncoderSink(int channels, int64_t chunkFrames, LoudnessMeter* meter, AvEncoder& encoder,
              AvOutput& output, int index, const int64_t& firstTime, bool dither)
      : LaneSink(channels, chunkFrames, meter),
        encoder_(encoder),
        output_(output),
        index_(index),
        firstTime_(firstTime),
        channels_(channels),
        grid_(IntegerBits(encoder.Context()), dither) {}
  void Finish() { encoder_.Finish(Taker()); }
  int64_t Clipped() const { return grid_.Clipped(); }

 protected:
  void Put(float* frames, int64_t count) override {
    if (!started_) {
      encoder_.StartAt(firstTime_);
      started_ = true;
    }
    grid_.Apply(frames, count * channels_);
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
  int channels_;
  Quantizer grid_;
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
  // --rate, --channels: the leveled stream converted in front of delivery's
  // stage and the encoder; out* are the input's without them.
  bool converts = false;
  Conversion conversion;
  int outChannels = 0;
  uint32_t outRate = 0;
  std::vector<int> outMap;       // the output's speakers
  AVChannelLayout outLayout{};   // mono or stereo after a downmix (no allocation)
  std::unique_ptr<ConvertSink> convert;

  int Channels() const { return layout.fileChannels; }
  const AVChannelLayout& OutLayout() const {
    return outChannels != Channels() ? outLayout : decoder->Layout();
  }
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

// The lane of input stream `index`: its decoder and channel plan, the
// settings for them. Throws UsageError for a stream the leveler does not
// take, RunError for one that cannot be decoded.
std::unique_ptr<Lane> PlanLane(const LevelJob& job, AvInput& input, int index);
// Its tech object, meters and chunk.
void StartLane(const LevelJob& job, Lane& lane, bool measured);
// With a warm start, the opening of the stream through `host` before it.
void WarmStart(const LevelJob& job, const Lane& lane, TechHost& host);
// How delivery's passes feed the stream again: from the file's start,
// decoded alone, through a fresh tech object, as the writing pass feeds it.
std::unique_ptr<PassFeed> FeedFor(const LevelJob& job, const AvInput& input, const Lane& lane);
// INPUT as messages name it.
std::string InputName(const LevelJob& job);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_LANE_H
