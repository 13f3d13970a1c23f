#include "tools/file/av_level.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "loudness/delivery/delivery_passes.h"
#include "tools/delivery/written_file.h"
#include "tools/errors.h"
#include "tools/file/audio_file.h"
#include "tools/file/av_input.h"
#include "tools/file/av_lane.h"
#include "tools/file/av_measure.h"
#include "tools/file/av_output.h"
#include "tools/file/av_streams.h"
#include "tools/file/codec_choice.h"
#include "tools/file/gain_tags.h"
#include "tools/file/output_check.h"
#include "tools/level_stream.h"
#include "tools/plot.h"
#include "tools/progress.h"

namespace tamborix {

namespace {

void Note(const std::string& text) { ContainerNote(text); }
// Said on stderr, and kept for the outcome (a batch row's reason).
void Warn(const std::string& text, std::vector<std::string>* warnings) {
  ContainerWarning(text);
  warnings->push_back(text);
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
  const std::lock_guard<std::mutex> lock(SndfileOpenLock());
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
  sf_close(f);
  return true;
}

// What the options of the libsndfile path alone do.
void RefuseOtherOptions(const LevelJob& job) {
  const std::string why = " is not available for files read or written through FFmpeg";
  if (job.output == kStandardStream) throw UsageError("OUTPUT -" + why);
  // FFmpeg reads a container by seeking in it, and writes one likewise.
  if (job.input == kStandardStream) {
    throw UsageError("INPUT - (standard input) cannot go into " + job.output +
                     ": a container cannot be read from a pipe, nor written from one; name "
                     "INPUT's file");
  }
}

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
  std::vector<std::string> gains;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (IsGainTag(e->key)) {
      gains.push_back(e->key);
      continue;
    }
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
  if (!gains.empty()) Note(GainTagsNote(gains, "this sound file"));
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

// Each stream's gain to the target, found by the passes before the
// writing one, or carried from the encode before.
void PlanDeliveries(const LevelJob& job, const AvInput& input,
                    std::vector<std::unique_ptr<Lane>>& lanes,
                    const std::vector<DeliveryOutcome>& carried) {
  if (!job.delivery.active) return;
  for (size_t i = 0; i < lanes.size(); ++i) {
    Lane& lane = *lanes[i];
    lane.feed = FeedFor(job, input, lane);
    lane.delivery = i < carried.size() ? carried[i] : PlanDelivery(job.delivery, *lane.feed);
  }
}

bool LossyEncoder(const Lane& lane) {
  if (lane.choice.encoder == nullptr) return false;
  const AVCodecDescriptor* d = avcodec_descriptor_get(lane.choice.encoder->id);
  return d != nullptr && (d->props & AV_CODEC_PROP_LOSSY) != 0;
}

// A lossy encoder moves peaks and loudness: delivery's verdict, and the
// report's output entries, are on the written file as it decodes.
void MeasureWritten(const std::string& path, std::vector<std::unique_ptr<Lane>>& lanes) {
  const std::vector<ReportEntry> written = MeasureContainerFile(path, true);
  for (std::unique_ptr<Lane>& lane : lanes) {
    if (!LossyEncoder(*lane)) continue;
    for (const ReportEntry& e : written) {
      if (e.stream != lane->outIndex && !(e.stream < 0 && written.size() == 1)) continue;
      lane->delivery.achieved = e.loudness;
      lane->delivery.decoded = true;
      lane->delivery.verdict = Judge(lane->delivery.goal, e.loudness);
    }
  }
}

void WarnAfterRun(const LevelJob& job, const AvInput& input, std::vector<std::string>* warnings) {
  const std::string name = InputName(job);
  if (!input.ReadError().empty()) {
    Warn(name + " could not be read to its end (" + input.ReadError() + "); it was leveled as " +
         "far as it goes", warnings);
  } else if (!input.Damage().empty()) {
    Warn("FFmpeg met " + input.Damage() + " reading " + name + "; it was leveled as far as " +
         "it could be read", warnings);
  }
}

void WarnAfterRun(const Lane& lane, std::vector<std::string>* warnings) {
  const StreamFrames& f = *lane.frames;
  if (f.Stated() > 0 && f.Decoded() < f.Stated()) {
    Warn(lane.name + " gave " + std::to_string(f.Decoded()) + " frames; its container states " +
         std::to_string(f.Stated()) + "; it was leveled as far as it goes", warnings);
  }
  if (lane.decoder->Refused() > 0) {
    Warn(std::to_string(lane.decoder->Refused()) + " packets of " + lane.name +
         " could not be decoded and were left out", warnings);
  }
  if (f.Bounded() > 0) {
    Warn(std::to_string(f.Bounded()) + " samples of " + lane.name + " were not finite; the " +
         "leveler took them as 0, the meter measured NaN as 0 and infinities as full scale",
         warnings);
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
    // The stream, its shape and its length are known without measuring; the
    // loudness only when measured (a summary leaves its cells empty else).
    const int64_t written =
        lane->converts ? av_rescale(counts.written, lane->outRate, rate) : counts.written;
    StreamEntries e;
    e.input = {"input", InputName(job), lane->Channels(), rate, counts.read, {}};
    e.output = {"output", job.output, lane->outChannels, lane->outRate, written, {}};
    if (measured) {
      e.input.loudness = lane->in->Result();
      e.output.loudness = outcome.delivered ? lane->delivery.achieved : lane->out->Result();
    }
    e.input.stream = e.output.stream = lane->index;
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
    if (lane->convert) lane->convert->Finish();
    if (lane->stage) lane->stage->Finish();
    if (auto* sink = dynamic_cast<EncoderSink*>(lane->sink.get())) sink->Finish();
    if (lane->stage) FinishDelivery(&lane->delivery, *lane->stage, lane->out->Result());
  }
  progress.Finish();
}

// What a container run decides and holds: its lanes, and its output
// (a muxer and the streams beside the leveled ones, or a sound file).
struct ContainerRun {
  std::vector<std::unique_ptr<Lane>> lanes;
  bool muxed = false;
  std::unique_ptr<AvOutput> output;
  std::unique_ptr<StreamCopies> copies;
  std::unique_ptr<PendingFile> pending;
  int sndfileFormat = 0;
  std::unique_ptr<SoundFileWriter> writer;
  std::vector<std::string> warnings;
};

void CheckContainerOptions(const LevelJob& job, bool muxed) {
  if (!muxed && job.container.Given() && job.container.audioStream < 0) {
    throw UsageError("--codec and --bitrate apply to containers written through FFmpeg, not " +
                     job.output);
  }
}

// Each leveled stream's encoder, and every other stream's place.
void PlanMuxed(const LevelJob& job, const AvInput& input, ContainerRun& run) {
  run.output = std::make_unique<AvOutput>(job.output);
  std::vector<int> leveled;
  for (const std::unique_ptr<Lane>& lane : run.lanes) {
    leveled.push_back(lane->index);
    const AVStream* s = input.Stream(lane->index);
    const EncoderSource source{s->codecpar->codec_id,      s->codecpar->bit_rate,
                               s->codecpar->format,        s->codecpar->bits_per_raw_sample,
                               lane->outRate,              &lane->OutLayout()};
    lane->choice = ChooseEncoder(run.output->Muxer(), job.output, source, job.container, lane->name);
    const std::string note =
        ApplySampleFormat(job.format, run.output->Muxer(), job.output, lane->name, &lane->choice);
    if (!note.empty()) Note(note);
  }
  run.copies = std::make_unique<StreamCopies>(input, *run.output, leveled, InputName(job),
                                              job.output);
}

// The sound file's format, as a sound file's run chooses it.
void PlanSoundFile(const LevelJob& job, const AvInput& input, ContainerRun& run) {
  const Lane& lane = *run.lanes[0];
  int format = OutputFormatFor(job.output, job.format, SndfileFormatOf(input.Stream(lane.index)));
  if (job.format != SampleFormat::kDefault && IsLossy(format)) {
    Note(IgnoredFormatNote(job.format, job.output, LossyCodecName(format)));
  }
  CheckOutputFormat(job.output, format, lane.outChannels, lane.outRate);
  run.sndfileFormat = ContainerFormat(job.output, format, lane.outChannels,
                                      input.FramesOf(lane.index, lane.decoder->Rate()),
                                      !lane.outMap.empty());
}

// An encoder's priming that the container cannot mark for players to skip
// (AAC, AC-3 or MP3 in Matroska, ADTS, raw AC-3): the muxer starts every
// stream later by the longest, so the streams stay in sync with each other
// but all of them move against the input.
void WarnUnmarkedPriming(const LevelJob& job, ContainerRun& run) {
  if (!run.output) return;
  const Lane* longest = nullptr;
  double seconds = 0;
  for (const std::unique_ptr<Lane>& lane : run.lanes) {
    const AVCodecContext* c = lane->encoder->Context();
    if (c->initial_padding <= 0 || MarksPriming(run.output->Muxer(), c->codec_id)) continue;
    const double s = static_cast<double>(c->initial_padding) / c->sample_rate;
    if (s > seconds) {
      seconds = s;
      longest = lane.get();
    }
  }
  if (longest == nullptr) return;
  const AVCodecContext* c = longest->encoder->Context();
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f ms", seconds * 1000);
  Warn("everything in " + job.output + " starts " + ms + " later than in " + InputName(job) +
           ": " + run.output->Muxer()->name + " cannot mark the " +
           std::to_string(c->initial_padding) + " samples of priming that the " + c->codec->name +
           " encoder puts before " + longest->name + " for players to skip; the streams stay in "
           "sync with each other (.mp4, .m4a and .mov mark it, Opus marks it anywhere)",
       &run.warnings);
}

// OUTPUT claimed, the encoders opened, the header written.
void StartMuxed(const LevelJob& job, ContainerRun& run) {
  run.pending = std::make_unique<PendingFile>(job.output);
  const bool globalHeader = (run.output->Muxer()->flags & AVFMT_GLOBALHEADER) != 0;
  for (std::unique_ptr<Lane>& lane : run.lanes) {
    lane->encoder = std::make_unique<AvEncoder>(lane->choice, lane->outRate, 0,
                                                globalHeader, lane->name);
    if (lane->choice.layoutChanged) {
      char from[64], to[64];
      av_channel_layout_describe(&lane->OutLayout(), from, sizeof from);
      av_channel_layout_describe(&lane->choice.layout, to, sizeof to);
      Note(lane->name + ": its " + from + " channels are written as " + to + ", which " +
           lane->choice.encoder->name + " takes");
    }
    lane->outIndex = run.copies->AddEncoded(lane->index, lane->encoder->Context());
  }
  run.copies->CopyChapters();
  run.output->Start(*run.pending);
  for (std::unique_ptr<Lane>& lane : run.lanes) {
    lane->sink = std::make_unique<EncoderSink>(lane->outChannels, lane->plan.chunkFrames,
                                               lane->out.get(), *lane->encoder, *run.output,
                                               lane->outIndex, lane->firstTime, job.dither);
  }
}

// OUTPUT claimed through libsndfile, with the container's tags.
void StartSoundFile(const LevelJob& job, const AvInput& input, ContainerRun& run) {
  Lane& lane = *run.lanes[0];
  WriteOptions options;
  if (HoldsChannelMap(run.sndfileFormat)) options.channelMap = lane.outMap;
  options.dither = job.dither;
  options.quality = job.quality;
  run.writer = std::make_unique<SoundFileWriter>(job.output, run.sndfileFormat, lane.outChannels,
                                                 lane.outRate, options);
  lane.sink = std::make_unique<SndfileSink>(lane.outChannels, lane.plan.chunkFrames,
                                            lane.out.get(), *run.writer);
  CopyTagsInto(input, *run.writer);
  if (input.Streams() > 1) {
    Note("only the sound of " + InputName(job) + " goes into " + job.output +
         "; its other streams are not carried");
  }
}

// Delivery's passes, then each lane's loop in front of its sink (behind
// delivery's stage), warmed up.
void StartStreams(const LevelJob& job, const AvInput& input, ContainerRun& run,
                  const std::vector<DeliveryOutcome>& carried) {
  PlanDeliveries(job, input, run.lanes, carried);
  for (std::unique_ptr<Lane>& lane : run.lanes) {
    if (job.delivery.active) lane->stage = DeliveryStage(&lane->delivery, *lane->sink, *lane->feed);
    StreamSink& delivered = lane->stage ? static_cast<StreamSink&>(*lane->stage) : *lane->sink;
    // --rate, --channels: converted after the leveling, before delivery.
    if (lane->converts) {
      lane->convert = std::make_unique<ConvertSink>(delivered, lane->conversion,
                                                    lane->plan.chunkFrames);
    }
    StreamSink& sink = lane->convert ? static_cast<StreamSink&>(*lane->convert) : delivered;
    lane->stream = std::make_unique<TechStream>(*lane->host, *lane->mapping, lane->plan, sink);
    WarmStart(job, *lane, *lane->host);
  }
}

// The output completed under its temporary name and read back; delivery's
// verdict on a lossy encoder's file as it decodes.
void Complete(const LevelJob& job, ContainerRun& run) {
  if (run.output) {
    run.output->Finish();
    run.output->CheckWritten(run.pending->TempPath());
    if (job.delivery.active) MeasureWritten(run.pending->TempPath(), run.lanes);
  }
  if (run.writer) {
    run.writer->Close();
    CheckWrittenFile(run.writer->TempPath(), job.output, run.sndfileFormat, run.writer->Frames());
    if (job.delivery.active && IsLossy(run.sndfileFormat)) {
      MeasureWrittenFile(run.writer->TempPath(), *run.lanes[0]->feed, &run.lanes[0]->delivery,
                         nullptr);
    }
  }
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

namespace {

// One run of a container job: `carried` as PlanDeliveries takes it.
std::unique_ptr<ContainerRun> RunOnce(const LevelJob& job,
                                      const std::vector<DeliveryOutcome>& carried,
                                      LevelOutcome* outcome) {
  AvInput input(job.input);
  auto run = std::make_unique<ContainerRun>();
  run->muxed = IsContainerOutput(job.output);
  CheckContainerOptions(job, run->muxed);
  const bool measured = job.report != ReportKind::kNone || !job.plots.empty();
  for (int index : LeveledStreams(input, job, !run->muxed)) {
    run->lanes.push_back(PlanLane(job, input, index));
  }
  // Everything is decided and refused before the output is claimed.
  if (run->muxed) {
    PlanMuxed(job, input, *run);
  } else {
    PlanSoundFile(job, input, *run);
  }
  for (std::unique_ptr<Lane>& lane : run->lanes) StartLane(job, *lane, measured);
  if (run->muxed) {
    StartMuxed(job, *run);
  } else {
    StartSoundFile(job, input, *run);
  }
  StartStreams(job, input, *run, carried);

  Run(input, run->lanes, run->copies.get(), run->output.get(), job);
  Complete(job, *run);
  WarnAfterRun(job, input, &run->warnings);
  for (const std::unique_ptr<Lane>& lane : run->lanes) WarnAfterRun(*lane, &run->warnings);
  for (const std::unique_ptr<Lane>& lane : run->lanes) {
    const auto* sink = dynamic_cast<const EncoderSink*>(lane->sink.get());
    if (sink != nullptr && sink->Clipped() > 0) {
      Warn(std::to_string(sink->Clipped()) + " samples of " + lane->name + " beyond full scale "
               "were clipped in " + job.output,
           &run->warnings);
    }
  }
  if (run->writer && run->writer->Clipped() > 0) {
    Warn(std::to_string(run->writer->Clipped()) + " samples beyond full scale were clipped in " +
             job.output,
         &run->warnings);
  }
  WarnUnmarkedPriming(job, *run);
  *outcome = Outcome(job, input, run->lanes, measured);
  outcome->warnings = run->warnings;
  return run;
}

// A lossy encode that decodes outside the goal: each stream's plan for the
// next encode (found by PlanAnotherEncode's trials), or an empty list when
// no stream's miss can be mended that way.
std::vector<DeliveryOutcome> AnotherEncode(const LevelJob& job, ContainerRun& run) {
  if (!job.delivery.active) return {};
  bool again = false;
  for (std::unique_ptr<Lane>& lane : run.lanes) {
    const bool lossy = run.output ? LossyEncoder(*lane) : IsLossy(run.sndfileFormat);
    if (!lossy) continue;
    const std::string codec = run.output ? std::string("the ") + lane->choice.encoder->name +
                                               " encode"
                                         : LossyCodecName(run.sndfileFormat);
    if (PlanAnotherEncode(&lane->delivery, *lane->feed, codec)) again = true;
  }
  std::vector<DeliveryOutcome> carried;
  if (!again) return carried;
  for (const std::unique_ptr<Lane>& lane : run.lanes) carried.push_back(lane->delivery);
  return carried;
}

}  // namespace

LevelOutcome LevelContainerFile(const LevelJob& job, const BeforeCommit& beforeCommit) {
  RefuseOtherOptions(job);
  // The plots claimed before the work starts, as OUTPUT is.
  std::vector<std::unique_ptr<PendingFile>> plots;
  for (const std::string& path : job.plots) plots.push_back(std::make_unique<PendingFile>(path));
  LevelOutcome outcome;
  std::unique_ptr<ContainerRun> run = RunOnce(job, {}, &outcome);
  // A lossy encode that decodes outside the goal: again, from a fresh read
  // of the input, with what the codec did made up for (the notes and
  // warnings of the same input were said, and the repeats keep theirs for
  // the outcome alone). Of the encodes, the one nearest the request as
  // decoded is kept; the others are discarded.
  std::unique_ptr<ContainerRun> best;
  LevelOutcome bestOutcome;
  std::vector<DeliveryOutcome> bestJudged, latest;
  for (;;) {
    std::vector<DeliveryOutcome> judged;
    for (const std::unique_ptr<Lane>& lane : run->lanes) judged.push_back(lane->delivery);
    const std::vector<DeliveryOutcome> carried = AnotherEncode(job, *run);
    latest.clear();
    for (const std::unique_ptr<Lane>& lane : run->lanes) latest.push_back(lane->delivery);
    if (!best || CostOf(judged) < CostOf(bestJudged)) {
      best = std::move(run);
      bestOutcome = outcome;
      bestJudged = judged;
    }
    if (carried.empty()) break;
    run.reset();
    const HushedMessages once;
    run = RunOnce(job, carried, &outcome);
  }
  run = std::move(best);
  outcome = bestOutcome;
  if (job.delivery.active) {
    for (size_t i = 0; i < bestJudged.size(); ++i) {
      const DeliveryOutcome kept = KeptEncode(bestJudged[i], latest[i]);
      if (i < outcome.streams.size()) outcome.streams[i].delivery = kept;
      if (i == 0) outcome.delivery = kept;
    }
  }
  // The first leveled stream's curves.
  if (!plots.empty()) {
    const Lane& lane = *run->lanes[0];
    std::vector<PendingFile*> files;
    for (std::unique_ptr<PendingFile>& p : plots) files.push_back(p.get());
    DrawLevelPlots(InputName(job), job.output, outcome.input.loudness.integrated,
                   outcome.output.loudness.integrated, lane.in->Curve(), lane.out->Curve(),
                   job.spans, files);
  }
  if (beforeCommit) beforeCommit(outcome);
  // OUTPUT and the plots together, or none of them.
  std::vector<PendingFile*> files;
  if (run->pending) files.push_back(run->pending.get());
  if (run->writer) {
    run->writer->Close();
    if (run->writer->Pending() != nullptr) files.push_back(run->writer->Pending());
  }
  const bool outputFile = !files.empty();
  for (std::unique_ptr<PendingFile>& p : plots) files.push_back(p.get());
  CommitTogether(files, job.noOverwrite && outputFile);
  return outcome;
}

}  // namespace tamborix
