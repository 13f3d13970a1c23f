// The loudness meter (loudness/meter) beside libebur128 on the same buffers:
// each file is read into memory once, then every round feeds it, in chunks
// of kChunk frames as the tool reads them, to each meter in turn and takes
// the thread's CPU time. Prints, as Markdown, the median time of each
// meter over the rounds and the median of its per-round ratio to
// libebur128 measuring what the tool reports (integrated loudness, range
// and true peak; the sample peak comes with the true peak).
//
//   tamborix_bench_meter ROUNDS FILE.wav...
//   tamborix_bench_meter --compare FILE...  the readings of both meters, side by side
//   tamborix_bench_meter --tsv FILE.wav   one round, "meter<TAB>CPU seconds" lines
//                                         (libebur128's and the chosen kernels'), for
//                                         bench/meter.sh
#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "loudness/meter/meter.h"

namespace {

constexpr int64_t kChunk = 65536;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Audio {
  std::string name;
  int channels = 0;
  int rate = 0;
  std::vector<float> frames;
};

bool Load(const char* path, Audio* a) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr) return false;
  a->name = path;
  a->channels = info.channels;
  a->rate = info.samplerate;
  a->frames.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, a->frames.data(), info.frames);
  sf_close(f);
  return true;
}

using Run = std::function<double(const Audio&)>;  // returns a reading, so none is optimised away

template <typename Feed>
void InChunks(const Audio& a, Feed feed) {
  const int64_t frames = static_cast<int64_t>(a.frames.size()) / a.channels;
  for (int64_t at = 0; at < frames; at += kChunk) {
    feed(a.frames.data() + at * a.channels, std::min(kChunk, frames - at));
  }
}

Run Ours(tamborix::meter::MeterKernels kernels) {
  return [kernels](const Audio& a) {
    tamborix::meter::Meter m;
    if (m.Open(a.channels, static_cast<uint32_t>(a.rate), kernels) != tamborix::meter::MeterError::kNone) {
      std::abort();
    }
    InChunks(a, [&](const float* x, int64_t n) { m.Add(x, n); });
    tamborix::meter::MeterReading r;
    m.Read(&r);
    return r.integrated + r.range + r.truePeak;
  };
}

Run Libebur128(int mode) {
  return [mode](const Audio& a) {
    ebur128_state* s = ebur128_init(a.channels, a.rate, mode);
    InChunks(a, [&](const float* x, int64_t n) { ebur128_add_frames_float(s, x, n); });
    double i = 0, lra = 0, tp = 0;
    ebur128_loudness_global(s, &i);
    if (mode & EBUR128_MODE_LRA) ebur128_loudness_range(s, &lra);
    for (int c = 0; c < a.channels && (mode & EBUR128_MODE_TRUE_PEAK); ++c) {
      double v;
      ebur128_true_peak(s, c, &v);
      tp = std::max(tp, v);
    }
    ebur128_destroy(&s);
    return i + lra + tp;
  };
}

}  // namespace

// Integrated loudness, range (libebur128's: short-term once a second), sample
// and true peak by libebur128, then by the meter, as a Markdown row.
void Compare(const Audio& a) {
  const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                   EBUR128_MODE_SAMPLE_PEAK;
  ebur128_state* s = ebur128_init(a.channels, a.rate, mode);
  if (a.channels >= 7) {  // the tool's map: the back pair, then the side pair
    ebur128_set_channel(s, 4, EBUR128_Mp135);
    ebur128_set_channel(s, 5, EBUR128_Mm135);
    ebur128_set_channel(s, 6, EBUR128_Mp090);
    if (a.channels == 8) ebur128_set_channel(s, 7, EBUR128_Mm090);
  }
  InChunks(a, [&](const float* x, int64_t n) { ebur128_add_frames_float(s, x, n); });
  double i = 0, lra = 0, sp = 0, tp = 0;
  ebur128_loudness_global(s, &i);
  ebur128_loudness_range(s, &lra);
  for (int c = 0; c < a.channels; ++c) {
    double v;
    ebur128_sample_peak(s, c, &v), sp = std::max(sp, v);
    ebur128_true_peak(s, c, &v), tp = std::max(tp, v);
  }
  ebur128_destroy(&s);
  tamborix::meter::Meter m;
  m.Open(a.channels, static_cast<uint32_t>(a.rate));
  InChunks(a, [&](const float* x, int64_t n) { m.Add(x, n); });
  tamborix::meter::MeterReading r;
  m.Read(&r);
  const auto db = [](double v) { return 20 * std::log10(v); };
  std::printf("| %s | %.3f / %.3f | %.2f / %.2f | %.3f / %.3f | %.3f / %.3f |\n", a.name.c_str(), i,
              r.integrated, lra, r.range, db(sp), r.samplePeak, db(std::max(sp, tp)), r.truePeak);
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--compare") {
    std::printf("| file | integrated LUFS, libebur128 / meter | range LU | sample peak dBFS | true peak dBTP |\n|---|---:|---:|---:|---:|\n");
    for (int f = 2; f < argc; ++f) {
      Audio a;
      if (!Load(argv[f], &a)) return 1;
      Compare(a);
    }
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS FILE.wav... | --tsv FILE.wav\n", argv[0]);
    return 2;
  }
  const bool tsv = std::string(argv[1]) == "--tsv";
  const int rounds = tsv ? 1 : std::atoi(argv[1]);
  using tamborix::meter::MeterKernels;
  const constexpr int kFull = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
  const std::vector<std::pair<std::string, Run>> meters = {
      {"libebur128, I + LRA + true peak", Libebur128(kFull)},
      {"libebur128, I + LRA", Libebur128(EBUR128_MODE_I | EBUR128_MODE_LRA)},
      {"meter, plain", Ours(MeterKernels::kPlain)},
      {"meter, SSE2", Ours(MeterKernels::kSse2)},
      {"meter, AVX2", Ours(MeterKernels::kAvx2)},
      {"meter, as chosen", Ours(MeterKernels::kFastest)},
  };
  for (int f = 2; f < argc; ++f) {
    Audio a;
    if (!Load(argv[f], &a)) {
      std::fprintf(stderr, "cannot read %s\n", argv[f]);
      return 1;
    }
    const double seconds = static_cast<double>(a.frames.size()) / a.channels / a.rate;
    std::vector<std::vector<double>> times(meters.size()), ratios(meters.size());
    double sink = 0;
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> t(meters.size());
      for (size_t m = 0; m < meters.size(); ++m) {
        if (tsv && m != 0 && m + 1 != meters.size()) continue;
        if (m >= 3 && m <= 4 &&
            !tamborix::meter::MeterKernelsAvailable(m == 3 ? MeterKernels::kSse2 : MeterKernels::kAvx2)) {
          continue;
        }
        const double start = CpuSeconds();
        sink += meters[m].second(a);
        t[m] = CpuSeconds() - start;
        times[m].push_back(t[m]);
      }
      for (size_t m = 0; m < meters.size(); ++m) {
        if (t[m] > 0) ratios[m].push_back(t[0] / t[m]);
      }
    }
    if (tsv) {
      for (size_t m : {size_t{0}, meters.size() - 1}) {
        std::printf("%s\t%.4f\n", m == 0 ? "libebur128" : "meter", times[m][0]);
      }
      continue;
    }
    std::printf("\n%s: %d channels, %d Hz, %.0f s (%d rounds)\n\n", a.name.c_str(), a.channels,
                a.rate, seconds, rounds);
    std::printf("| meter | CPU s (median) | x realtime | libebur128 (I+LRA+TP) / this |\n");
    std::printf("|---|---:|---:|---:|\n");
    for (size_t m = 0; m < meters.size(); ++m) {
      if (times[m].empty()) continue;
      const double t = Median(times[m]);
      std::printf("| %s | %.3f | %.0f | %.1fx |\n", meters[m].first.c_str(), t, seconds / t,
                  Median(ratios[m]));
    }
    if (sink == 12345.678) std::printf(" ");
  }
  return 0;
}
