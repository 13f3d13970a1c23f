// Delivery: the file tool's --preset (loudness/delivery, compiled into the
// module) on a leveled stream: one gain to the preset's target, the
// true-peak limiter at its ceiling, the trial passes that find them, and the
// verdict on what comes out, in the words of the tool's report.
import { IMPORTS } from './tech.js';

// The presets in the tool's order (tamborix level --preset).
export const PRESETS = Object.freeze(['podcast', 'streaming', 'ebu-r128', 'ebu-r128-s1', 'atsc-a85']);

// The outcome's fields in the module's order (web/src/delivery_wasm.cpp).
const FIELDS = ['met', 'measurable', 'wantedGainDb', 'gainDb', 'limiterCeilingDbtp', 'leveledLufs',
  'leveledTruePeakDbtp', 'achievedLufs', 'truePeakDbtp', 'shortTermMaxLufs', 'hasTarget', 'targetLufs',
  'toleranceLu', 'ceilingDbtp', 'hasShortTermMax', 'shortTermMaxLimitLufs', 'limiter', 'verdictMeasurable',
  'loudnessPass', 'loudnessMarginLu', 'truePeakPass', 'truePeakMarginDb', 'shortTermPass',
  'shortTermMarginLu', 'maxReductionDb', 'limitedFrames', 'limiterFrames', 'limitedRuns', 'passes', 'trials'];
const FLAGS = new Set(['met', 'measurable', 'hasTarget', 'hasShortTermMax', 'limiter', 'verdictMeasurable',
  'loudnessPass', 'truePeakPass', 'shortTermPass']);
const ERRORS = ['', 'unknown preset', 'the limiter refuses the stream', 'the loudness meter refuses the stream'];
const FLOAT_BYTES = 4;
const DOUBLE_BYTES = 8;

export function checkPreset(preset) {
  if (!PRESETS.includes(preset)) {
    throw new RangeError(`tamborix: preset ${preset}: unknown; known presets: ${PRESETS.join(', ')}`);
  }
  return preset;
}

// Delivers the leveled `channels` (planar Float32Arrays) at `rate` in place
// to `preset`; resolves to the outcome (FIELDS, flags as booleans).
export async function deliver(module, rate, channels, preset) {
  checkPreset(preset);
  const { exports: ex } = await WebAssembly.instantiate(module, IMPORTS);
  ex._initialize();
  const n = channels.length;
  const frames = channels[0].length;
  const name = new TextEncoder().encode(`${preset}\0`);
  const namePtr = ex.tbx_alloc(name.length);
  const outPtr = ex.tbx_alloc(FIELDS.length * DOUBLE_BYTES);
  const streamPtr = ex.tbx_alloc(Math.max(1, frames * n) * FLOAT_BYTES);
  if (namePtr === 0 || outPtr === 0 || streamPtr === 0) {
    throw new RangeError('tamborix: no memory for delivery');
  }
  new Uint8Array(ex.memory.buffer, namePtr, name.length).set(name);
  let stream = new Float32Array(ex.memory.buffer, streamPtr, frames * n);
  for (let c = 0; c < n; c++) {
    const src = channels[c];
    for (let i = 0; i < frames; i++) stream[i * n + c] = src[i];
  }
  const code = ex.tbx_deliver(namePtr, streamPtr, frames, n, rate, outPtr);
  if (code !== 0) throw new RangeError(`tamborix: delivery: ${ERRORS[code] ?? `error ${code}`}`);
  stream = new Float32Array(ex.memory.buffer, streamPtr, frames * n);
  for (let c = 0; c < n; c++) {
    const dst = channels[c];
    for (let i = 0; i < frames; i++) dst[i] = stream[i * n + c];
  }
  const got = new Float64Array(ex.memory.buffer, outPtr, FIELDS.length);
  const outcome = { preset };
  FIELDS.forEach((field, k) => { outcome[field] = FLAGS.has(field) ? got[k] === 1 : got[k]; });
  outcome.text = deliveryText(outcome);
  return outcome;
}

// C's %.<digits>f: the nearest decimal, an exact tie to the even digit
// (JavaScript's toFixed takes ties upward); the sign kept on -0.
function fixed(v, digits, plus = false) {
  const negative = v < 0 || Object.is(v, -0);
  const a = Math.abs(v);
  const scale = 10 ** digits;
  const scaled = a * scale;
  let s = a.toFixed(digits);
  if (scaled - Math.floor(scaled) === 0.5 && Math.floor(scaled) % 2 === 0) {
    s = (Math.floor(scaled) / scale).toFixed(digits);
  }
  return (negative ? '-' : (plus ? '+' : '')) + s;
}

function level(v, unit) {
  return Number.isFinite(v) ? `${fixed(v, 1)} ${unit}` : `-inf ${unit}`;
}

function askedFor(o) {
  let s = `${o.preset}: `;
  if (o.hasTarget) s += `target ${level(o.targetLufs, 'LUFS')} +-${fixed(o.toleranceLu, 1)} LU, `;
  s += `true peak at most ${level(o.ceilingDbtp, 'dBTP')}`;
  if (o.hasShortTermMax) s += `, short-term at most ${level(o.shortTermMaxLimitLufs, 'LUFS')}`;
  return s;
}

function limiterText(o) {
  if (o.limitedFrames === 0) return 'limiter on, idle';
  const share = o.limiterFrames > 0 ? (100 * o.limitedFrames) / o.limiterFrames : 0;
  const runs = o.limitedRuns === 1 ? 'run' : 'runs';
  return `limiter on, up to ${fixed(o.maxReductionDb, 1)} dB on ${fixed(share, 1)}% of the time` +
    ` in ${o.limitedRuns} ${runs}`;
}

// The verdict as the tool's report words it ("delivery  podcast: ...: met").
export function deliveryText(o) {
  let s = `delivery  ${askedFor(o)}; `;
  s += o.measurable ? `gain ${fixed(o.gainDb, 1, true)} dB` : 'the input is too short for an integrated loudness: no gain';
  s += `, ${o.limiter ? limiterText(o) : 'no limiter'}`;
  s += `; achieved ${level(o.achievedLufs, 'LUFS')}, ${level(o.truePeakDbtp, 'dBTP')}: `;
  if (o.met) return `${s}met`;
  s += 'missed';
  if (o.hasTarget && o.verdictMeasurable && !o.loudnessPass) {
    const off = o.achievedLufs - o.targetLufs;
    s += `, ${fixed(Math.abs(off), 1)} LU ${off < 0 ? 'under' : 'over'} the target`;
  }
  if (!o.truePeakPass) s += `, true peak ${fixed(-o.truePeakMarginDb, 1)} dB over the ceiling`;
  if (o.hasShortTermMax && !o.shortTermPass) {
    s += `, short-term maximum ${fixed(-o.shortTermMarginLu, 1)} LU over its limit`;
  }
  return s;
}
