// The native side of the WebAssembly package's tests and benchmarks: the
// tech, through its host interface only, run by a script that the package's
// tests run through the WebAssembly tech as well.
//
//   tamborix_tech_script RATE CHANNELS SCRIPT INPUT OUTPUT
//     SCRIPT holds lines "set ID VALUE" and "process FRAMES"; INPUT the
//     interleaved float32 frames the process lines consume in order;
//     OUTPUT receives every frame the tech delivers, as float32.
//   tamborix_tech_script --bench RATE CHANNELS SECONDS BUFFER
//     Levels SECONDS of the benchmark program (bench_program.h) in host
//     buffers of BUFFER frames and prints the processor time it took.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "DLL_TAMBORIX/tech_wrapper.h"
#include "tests/web/bench_program.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "tamborix_tech_script: %s\n", why.c_str());
  return 1;
}

ZALTechWrapper* Create(uint32_t rate, uint32_t channels) {
  ZALTechWrapper* tech = ZALCreateTechInstance();
  if (tech != nullptr && !tech->LockedInit(rate, channels, channels, true)) {
    ZALDestroyTechInstance(tech);
    return nullptr;
  }
  return tech;
}

int RunScript(uint32_t rate, uint32_t channels, const char* script, const char* input,
              const char* output) {
  FILE* lines = std::fopen(script, "r");
  FILE* in = std::fopen(input, "rb");
  FILE* out = std::fopen(output, "wb");
  if (lines == nullptr || in == nullptr || out == nullptr) return Fail("cannot open the files");
  ZALTechWrapper* tech = Create(rate, channels);
  if (tech == nullptr) return Fail("the tech refused the stream");
  std::vector<float> inBuf, outBuf;
  char word[16];
  long a = 0, b = 0;
  int status = 0;
  while (status == 0 && std::fscanf(lines, "%15s %ld", word, &a) == 2) {
    if (std::strcmp(word, "set") == 0) {
      if (std::fscanf(lines, "%ld", &b) != 1 ||
          !tech->SetParameter(static_cast<uint32_t>(a), static_cast<int32_t>(b))) {
        status = Fail("set " + std::to_string(a) + " refused");
      }
      continue;
    }
    const size_t samples = static_cast<size_t>(a) * channels;
    inBuf.resize(samples);
    outBuf.resize(samples);
    if (std::fread(inBuf.data(), sizeof(float), samples, in) != samples) {
      status = Fail("the input ends before the script");
    } else if (!tech->Process(inBuf.data(), static_cast<uint32_t>(a), outBuf.data())) {
      status = Fail("process refused");
    } else {
      std::fwrite(outBuf.data(), sizeof(float), samples, out);
    }
  }
  ZALDestroyTechInstance(tech);
  std::fclose(lines);
  std::fclose(in);
  if (std::fclose(out) != 0 && status == 0) status = Fail("cannot write the output");
  return status;
}

int RunBench(uint32_t rate, uint32_t channels, double seconds, uint32_t buffer) {
  ZALTechWrapper* tech = Create(rate, channels);
  if (tech == nullptr) return Fail("the tech refused the stream");
  const int64_t frames = static_cast<int64_t>(seconds * rate);
  std::vector<float> program(static_cast<size_t>(frames) * channels);
  BenchProgram(program.data(), frames, channels, rate);
  std::vector<float> out(static_cast<size_t>(buffer) * channels);
  const std::clock_t start = std::clock();
  for (int64_t at = 0; at + buffer <= frames; at += buffer) {
    tech->Process(program.data() + at * channels, buffer, out.data());
  }
  const double cpu = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("%.3f\n", cpu);
  ZALDestroyTechInstance(tech);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--bench") == 0) {
    return RunBench(static_cast<uint32_t>(std::atol(argv[2])), static_cast<uint32_t>(std::atol(argv[3])),
                    std::atof(argv[4]), static_cast<uint32_t>(std::atol(argv[5])));
  }
  if (argc == 6) {
    return RunScript(static_cast<uint32_t>(std::atol(argv[1])), static_cast<uint32_t>(std::atol(argv[2])),
                     argv[3], argv[4], argv[5]);
  }
  std::fprintf(stderr, "usage: tamborix_tech_script RATE CHANNELS SCRIPT INPUT OUTPUT\n"
                       "       tamborix_tech_script --bench RATE CHANNELS SECONDS BUFFER\n");
  return 2;
}
