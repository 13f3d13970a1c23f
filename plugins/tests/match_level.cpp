// Checks a recording of a live stream (the PipeWire filter-chain) against
// the tech's reference stream of the same input. The recording starts at an
// unknown time and the plugin's blocks lie at an unknown phase to it, so the
// two cannot be equal sample for sample; instead:
//  1. the recording's delay against the reference is found (coarse match of
//     10 ms level envelopes, then the best sample lag around it);
//  2. every 100 ms window where the reference is not silent must have the
//     reference's level within the tolerance (dB), per channel;
//  3. with --input, the same windows of the unleveled input, delayed by the
//     latency, must be farther off on average than the tolerance: the
//     recording is the leveled input, not the input;
//  4. where the delay is a whole number of 256-frame blocks (PipeWire's
//     quantum is a multiple of 256, so it usually is), the samples must
//     agree too.
//   tamborix_match_level RECORDED REFERENCE.f32 --channels N [--tolerance DB]
//                        [--input IN --latency FRAMES] [--skip SECONDS]
// --skip: seconds at the start of the reference left out of the comparison.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/tests/stream_files.h"

using namespace tamborix_plugin_tests;

namespace {

constexpr double kSilentDb = -60.0;
constexpr long kBlockFrames = 256;
// The live stream carries the plugin's floats unchanged (float format, unit
// volumes); the bound only absorbs a host that converts through 24 bits.
constexpr double kSampleTolerance = 1e-6;

// Level in dB of frames [begin, begin + length) of one channel.
double LevelDb(const Stream& s, long begin, long length, int channel) {
  double sum = 0.0;
  for (long f = begin; f < begin + length; ++f) {
    const double v = (f >= 0 && f < static_cast<long>(s.Frames())) ? s.samples[f * s.channels + channel] : 0.0;
    sum += v * v;
  }
  return 10.0 * std::log10(sum / length + 1e-20);
}

std::vector<double> Envelope(const Stream& s, long hop) {
  std::vector<double> e;
  for (long f = 0; f + hop <= static_cast<long>(s.Frames()); f += hop) {
    double sum = 0.0;
    for (long k = f; k < f + hop; ++k)
      for (int c = 0; c < s.channels; ++c) sum += std::fabs(s.samples[k * s.channels + c]);
    e.push_back(sum);
  }
  return e;
}

// The lag L (recording frame = reference frame + L) that best aligns the two.
long FindLag(const Stream& recorded, const Stream& reference) {
  const long hop = 480;
  const std::vector<double> er = Envelope(recorded, hop);
  const std::vector<double> ee = Envelope(reference, hop);
  long best = 0;
  double bestScore = -1.0;
  for (long lag = -static_cast<long>(ee.size()) + 1; lag < static_cast<long>(er.size()); ++lag) {
    double dot = 0.0, nr = 0.0, ne = 0.0;
    for (long i = 0; i < static_cast<long>(ee.size()); ++i) {
      const long j = i + lag;
      if (j < 0 || j >= static_cast<long>(er.size())) continue;
      dot += er[j] * ee[i];
      nr += er[j] * er[j];
      ne += ee[i] * ee[i];
    }
    const double score = (nr > 0 && ne > 0) ? dot / std::sqrt(nr * ne) : 0.0;
    if (score > bestScore) {
      bestScore = score;
      best = lag * hop;
    }
  }
  // Refine to the sample: the largest correlation of the waveforms.
  long refined = best;
  double refinedScore = -INFINITY;
  for (long lag = best - hop; lag <= best + hop; ++lag) {
    double dot = 0.0;
    for (long f = 0; f < static_cast<long>(reference.Frames()); f += 1) {
      const long g = f + lag;
      if (g < 0 || g >= static_cast<long>(recorded.Frames())) continue;
      for (int c = 0; c < reference.channels; ++c)
        dot += static_cast<double>(recorded.samples[g * recorded.channels + c]) *
               reference.samples[f * reference.channels + c];
    }
    if (dot > refinedScore) {
      refinedScore = dot;
      refined = lag;
    }
  }
  return refined;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Fail("usage: tamborix_match_level RECORDED REFERENCE.f32 --channels N [--tolerance DB] "
                     "[--input IN --latency FRAMES] [--skip SECONDS]");
  int channels = 0;
  double tolerance = 1.0;
  double skip = 0.0;
  long latency = 0;
  std::string inputPath;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Fail("missing value after " + option);
    const char* value = argv[++i];
    if (option == "--channels") channels = std::atoi(value);
    else if (option == "--tolerance") tolerance = std::atof(value);
    else if (option == "--skip") skip = std::atof(value);
    else if (option == "--input") inputPath = value;
    else if (option == "--latency") latency = std::atol(value);
    else Fail("unknown option " + option);
  }
  const Stream recorded = ReadSoundFile(argv[1]);
  Stream reference = ReadRaw(argv[2], channels);
  if (recorded.channels != channels) Fail("the recording has " + std::to_string(recorded.channels) + " channels");
  reference.rate = recorded.rate;

  const long lag = FindLag(recorded, reference);
  const long window = recorded.rate / 10;
  const long first = static_cast<long>(skip * recorded.rate);
  Stream input;
  if (!inputPath.empty()) input = ReadSoundFile(inputPath);

  int windows = 0, outside = 0;
  double worst = 0.0, sumRecorded = 0.0, sumInput = 0.0;
  for (long f = first; f + window <= static_cast<long>(reference.Frames()); f += window) {
    if (f + lag < 0 || f + lag + window > static_cast<long>(recorded.Frames())) {
      Fail("the recording does not cover the reference at frame " + std::to_string(f));
    }
    for (int c = 0; c < channels; ++c) {
      const double expected = LevelDb(reference, f, window, c);
      if (expected < kSilentDb) continue;
      const double got = LevelDb(recorded, f + lag, window, c);
      const double diff = std::fabs(got - expected);
      ++windows;
      sumRecorded += diff;
      worst = std::max(worst, diff);
      if (diff > tolerance) ++outside;
      if (!inputPath.empty()) sumInput += std::fabs(LevelDb(input, f - latency, window, c) - expected);
    }
  }
  if (windows == 0) Fail("the reference is silent; nothing was compared");

  // Samples: where the recording's delay is a whole number of engine blocks,
  // the plugin's blocks fall where the reference's do, and after the leading
  // silence both techs are in the same state: the samples must then agree.
  double sampleWorst = 0.0;
  for (long f = first; f < static_cast<long>(reference.Frames()); ++f) {
    if (f + lag < 0 || f + lag >= static_cast<long>(recorded.Frames())) continue;
    for (int c = 0; c < channels; ++c) {
      sampleWorst = std::max(sampleWorst, std::fabs(static_cast<double>(recorded.samples[(f + lag) * channels + c]) -
                                                    reference.samples[f * channels + c]));
    }
  }
  std::printf("delay %ld frames; %d windows of 100 ms: level off by %.2f dB on average, %.2f dB at most, "
              "%d beyond %.2f dB",
              lag, windows, sumRecorded / windows, worst, outside, tolerance);
  bool inputFar = true;
  if (!inputPath.empty()) {
    std::printf("; the unleveled input is off by %.2f dB on average", sumInput / windows);
    inputFar = sumInput / windows > tolerance;
  }
  bool samplesAgree = true;
  if (lag % kBlockFrames == 0) {
    std::printf("; block-aligned, samples off by %.3g at most", sampleWorst);
    samplesAgree = sampleWorst <= kSampleTolerance;
  } else {
    std::printf("; not block-aligned (samples off by %.3g at most, not compared)", sampleWorst);
  }
  std::printf("\n");
  return outside == 0 && inputFar && samplesAgree ? 0 : 1;
}
