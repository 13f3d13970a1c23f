// The benchmark program, the same floats as tests/web/bench_program.h:
// noise from a 32-bit linear congruential generator, in sections of 3 s at
// levels that are powers of two; interleaved.
const LEVELS = [0.5, 0.0625, 0.25, 0.015625];

export function benchProgram(frames, channels, rate) {
  const out = new Float32Array(frames * channels);
  let state = 0x12345678;
  const section = 3 * rate;
  for (let i = 0; i < frames; i++) {
    const level = LEVELS[Math.floor(i / section) % 4];
    for (let c = 0; c < channels; c++) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      out[i * channels + c] = ((state >>> 8) - 8388608) * (1 / 8388608) * level;
    }
  }
  return out;
}

// The program as planar channels, as Web Audio hands them over.
export function planarProgram(frames, channels, rate) {
  const interleaved = benchProgram(frames, channels, rate);
  return Array.from({ length: channels }, (_, c) => {
    const a = new Float32Array(frames);
    for (let i = 0; i < frames; i++) a[i] = interleaved[i * channels + c];
    return a;
  });
}
