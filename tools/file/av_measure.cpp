/*
 * Measures the loudness of each audio stream of a container in a single pass over its packets.
 * Each such stream gets a decoder and a meter of its own, and the read loop hands a packet to the
 * decoder of its stream, whose frames go straight into that meter. The decoders are drained after
 * the last packet, and only then are the meters asked for results. A read that broke off or met
 * damage prints a warning, and the entries are still returned.
 */
#include "tools/file/av_measure.h"

#include <cstdio>
#include <memory>

#include "tools/file/channel_layout.h"
#include "tools/errors.h"
#include "tools/file/av_input.h"
#include "tools/progress.h"

namespace tamborix {

namespace {

struct MeasuredStream {
  int index;
  std::unique_ptr<AvDecoder> decoder;
  std::unique_ptr<LoudnessMeter> meter;
  int64_t frames = 0;
};

}  // namespace

std::vector<ReportEntry> MeasureContainerFile(const std::string& path, bool quiet) {
  AvInput input(path);
  const std::vector<int> audio = input.AudioStreams();
  if (audio.empty()) throw RunError(path + " has no audio stream");
  std::vector<std::unique_ptr<MeasuredStream>> streams;
  // Null for streams that are not audio. The pointers stay good while `streams` grows, because it
  // holds owners of heap objects and not the objects themselves.
  std::vector<MeasuredStream*> byIndex(static_cast<size_t>(input.Streams()), nullptr);
  for (int i : audio) {
    auto s = std::make_unique<MeasuredStream>();
    s->index = i;
    const std::string name = StreamName(input.Stream(i), path);
    s->decoder = std::make_unique<AvDecoder>(input.Stream(i), name);
    s->meter = std::make_unique<LoudnessMeter>(name, s->decoder->Channels(), s->decoder->Rate(),
                                               false);
    s->meter->SetSpeakers(s->decoder->Speakers());
    byIndex[i] = s.get();
    streams.push_back(std::move(s));
  }
  MeasuredStream& first = *streams[0];
  const uint32_t rate = first.decoder->Rate();
  Progress progress("measuring", input.FramesOf(first.index, rate), rate, quiet);
  PacketPtr packet = NewPacket();
  const auto decode = [&](MeasuredStream& s, const AVPacket* p) {
    s.decoder->Decode(p, [&](const float* f, int64_t n) {
      s.meter->Add(f, n);
      s.frames += n;
    });
  };
  while (input.Read(packet.get())) {
    const int i = packet->stream_index;
    if (i >= 0 && i < input.Streams() && byIndex[i] != nullptr) {
      decode(*byIndex[i], packet.get());
      // The total given to Progress is the first audio stream's length, so frames of the others
      // must not be counted in.
      if (byIndex[i] == &first) progress.Update(first.frames);
    }
    av_packet_unref(packet.get());
  }
  // A null packet drains a decoder; without it the last frames would be missing from both the
  // loudness and the count.
  for (std::unique_ptr<MeasuredStream>& s : streams) decode(*s, nullptr);
  progress.Finish();
  if (!input.ReadError().empty()) {
    std::fprintf(stderr, "tamborix: warning: %s could not be read to its end (%s); it was "
                 "measured as far as it goes\n", path.c_str(), input.ReadError().c_str());
  } else if (!input.Damage().empty()) {
    std::fprintf(stderr, "tamborix: warning: FFmpeg met %s reading %s; it was measured as far "
                 "as it could be read\n", input.Damage().c_str(), path.c_str());
  }
  std::vector<ReportEntry> entries;
  for (const std::unique_ptr<MeasuredStream>& s : streams) {
    ReportEntry e{"", path, s->decoder->Channels(), s->decoder->Rate(), s->frames,
                  s->meter->Result()};
    if (streams.size() > 1) e.stream = s->index;
    entries.push_back(e);
  }
  return entries;
}

}  // namespace tamborix
