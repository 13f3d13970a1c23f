// The loudness report of levelBuffer: the project's meter (compiled into
// the module beside the tech) over the input and over the leveled output,
// in their own instance of the module.
import { IMPORTS } from './tech.js';

const CHUNK_FRAMES = 4096;
const FIELDS = ['frames', 'integrated', 'range', 'momentaryMax', 'shortTermMax', 'samplePeak', 'truePeak',
  'nonFinite', 'firstNonFinite'];
const DOUBLE_BYTES = 8;
const FLOAT_BYTES = 4;

function cString(memory, at) {
  const bytes = new Uint8Array(memory.buffer, at);
  return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
}

// One reading of `channels` (planar) at `rate`: { integrated, range,
// momentaryMax, shortTermMax, samplePeak, truePeak (LUFS, LU, dBFS, dBTP;
// -Infinity where nothing was measured), frames, nonFinite, firstNonFinite,
// shortTerm } (shortTerm: a Float64Array, the short-term loudness every
// 100 ms, value k for the 3 s that end at (k + 1) × 100 ms), or
// { error }.
function measure(ex, rate, channels, scratch, values) {
  const meter = ex.tbx_meter_new();
  if (meter === 0) return { error: 'out of memory' };
  try {
    const n = channels.length;
    let code = ex.tbx_meter_open(meter, n, rate);
    const frames = channels[0].length;
    for (let at = 0; code === 0 && at < frames; at += CHUNK_FRAMES) {
      const m = Math.min(CHUNK_FRAMES, frames - at);
      const view = new Float32Array(ex.memory.buffer, scratch, m * n);
      for (let c = 0; c < n; c++) {
        const src = channels[c];
        for (let i = 0; i < m; i++) view[i * n + c] = src[at + i];
      }
      code = ex.tbx_meter_add(meter, scratch, m);
    }
    if (code === 0) code = ex.tbx_meter_read(meter, values);
    if (code !== 0) return { error: cString(ex.memory, ex.tbx_meter_error(code)) };
    const got = new Float64Array(ex.memory.buffer, values, FIELDS.length);
    const reading = Object.fromEntries(FIELDS.map((name, k) => [name, got[k]]));
    const steps = ex.tbx_meter_steps(meter);
    reading.shortTerm = Float64Array.from({ length: steps }, (_, s) => ex.tbx_meter_short_term(meter, s));
    return reading;
  } finally {
    ex.tbx_meter_delete(meter);
  }
}

// { report: { input, output }, reason: null }, or { report: null, reason }
// where the meter refuses the stream (a rate outside its range).
export async function measureReport(module, rate, input, output) {
  const { exports: ex } = await WebAssembly.instantiate(module, IMPORTS);
  ex._initialize();
  const scratch = ex.tbx_alloc(CHUNK_FRAMES * input.length * FLOAT_BYTES);
  const values = ex.tbx_alloc(FIELDS.length * DOUBLE_BYTES);
  if (scratch === 0 || values === 0) return { report: null, reason: 'out of memory' };
  const before = measure(ex, rate, input, scratch, values);
  const after = before.error ? before : measure(ex, rate, output, scratch, values);
  if (after.error) return { report: null, reason: `the loudness meter: ${after.error}` };
  return { report: { input: before, output: after }, reason: null };
}
