// The benchmark program of the WebAssembly package's speed comparison, the
// same floats in C++ and in JavaScript (web/bench/program.js): noise from a
// 32-bit linear congruential generator, in sections of 3 s at levels that
// are powers of two, so that every sample is exact in both languages.
#ifndef TAMBORIX_TESTS_WEB_BENCH_PROGRAM_H
#define TAMBORIX_TESTS_WEB_BENCH_PROGRAM_H

#include <cstdint>

inline void BenchProgram(float* out, int64_t frames, uint32_t channels, uint32_t rate) {
  static const float kLevels[] = {0.5f, 0.0625f, 0.25f, 0.015625f};
  uint32_t state = 0x12345678u;
  const int64_t section = 3 * static_cast<int64_t>(rate);
  for (int64_t i = 0; i < frames; ++i) {
    const float level = kLevels[(i / section) % 4];
    for (uint32_t c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const int32_t centred = static_cast<int32_t>(state >> 8) - 8388608;
      out[i * channels + c] = static_cast<float>(centred) * (1.0f / 8388608.0f) * level;
    }
  }
}

#endif  // TAMBORIX_TESTS_WEB_BENCH_PROGRAM_H
