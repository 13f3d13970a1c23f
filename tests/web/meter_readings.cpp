// The native side of the WebAssembly package's report test: the project's
// loudness meter over a file of interleaved float32 frames, its reading
// printed as JSON with every digit.
//
//   tamborix_meter_readings RATE CHANNELS INPUT
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "loudness/meter/meter.h"

namespace {

// JSON has no infinities: -Infinity as the string "-inf".
void Field(const char* name, double v, bool last = false) {
  if (std::isinf(v)) {
    std::printf("\"%s\": \"%s\"%s", name, v < 0 ? "-inf" : "inf", last ? "" : ", ");
  } else {
    std::printf("\"%s\": %.17g%s", name, v, last ? "" : ", ");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamborix::meter;
  if (argc != 4) {
    std::fprintf(stderr, "usage: tamborix_meter_readings RATE CHANNELS INPUT\n");
    return 2;
  }
  const uint32_t rate = static_cast<uint32_t>(std::atol(argv[1]));
  const int channels = std::atoi(argv[2]);
  FILE* in = std::fopen(argv[3], "rb");
  if (in == nullptr) return 1;
  Meter meter;
  MeterError e = meter.Open(channels, rate);
  std::vector<float> chunk(static_cast<size_t>(4096) * channels);
  size_t got = 0;
  while (e == MeterError::kNone && (got = std::fread(chunk.data(), sizeof(float), chunk.size(), in)) > 0) {
    e = meter.Add(chunk.data(), static_cast<int64_t>(got / channels));
  }
  std::fclose(in);
  MeterReading r;
  if (e == MeterError::kNone) e = meter.Read(&r);
  if (e != MeterError::kNone) {
    std::printf("{\"error\": \"%s\"}\n", DescribeMeterError(e));
    return 0;
  }
  std::printf("{");
  Field("frames", static_cast<double>(r.frames));
  Field("integrated", r.integrated);
  Field("range", r.range);
  Field("momentaryMax", r.momentaryMax);
  Field("shortTermMax", r.shortTermMax);
  Field("samplePeak", r.samplePeak);
  Field("truePeak", r.truePeak);
  Field("nonFinite", static_cast<double>(r.nonFinite));
  std::printf("\"shortTerm\": [");
  for (int64_t s = 0; s < meter.Steps(); ++s) {
    const double v = meter.ShortTermAt(s);
    if (std::isinf(v)) std::printf("%s\"-inf\"", s ? ", " : "");
    else std::printf("%s%.17g", s ? ", " : "", v);
  }
  std::printf("]}\n");
  return 0;
}
