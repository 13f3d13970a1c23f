// The WebAssembly tech against the native tech: the same host buffers and
// parameter changes over the same generated programs give the same floats,
// bit for bit, in both of the package's modules (plain, and SIMD128 where
// it was built).
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { PARAMETERS, PARAMETER_NAMES, resolveSettings } from '../dist/settings.js';
import { createTech } from '../dist/tech.js';
import { DIST, firstDifference, generator, nativeTech, program, scratch } from './support.js';

const MAX_BUFFER = 4096;
const SECONDS = 8;

// Host buffer sizes: a constant, or sizes drawn from 1 to 4096.
const sizes = {
  constant: (n) => () => n,
  drawn: (seed) => {
    const random = generator(seed);
    return () => 1 + Math.floor(random() * MAX_BUFFER);
  },
  // Single frames for the first second, then the largest buffers.
  singleThenLargest: (rate) => {
    let given = 0;
    return () => (given++ < rate ? 1 : MAX_BUFFER);
  },
};

// Each case: layout, rate, buffer sizes, and the parameters set at the
// given second of the stream.
const cases = [
  { name: 'stereo 48 kHz, drawn buffers, mode and gains and leveling switched', channels: 2, rate: 48000,
    buffers: sizes.drawn(7),
    changes: [[1.5, 'mode', 2], [2.5, 'inputGain', 6], [3.5, 'leveling', 0], [4.5, 'bypassGain', -6],
      [5, 'leveling', 1], [6, 'outputGain', -4], [6.5, 'mode', 0]] },
  { name: 'stereo 44.1 kHz, single frames then 4096, front trim', channels: 2, rate: 44100,
    buffers: sizes.singleThenLargest(44100), changes: [[2, 'frontTrim', -12], [5, 'frontTrim', 0]] },
  { name: '5.1 44.1 kHz, 128-frame quanta, centre and back trims', channels: 6, rate: 44100,
    buffers: sizes.constant(128),
    changes: [[1, 'centerTrim', -6], [2, 'backTrim', -12], [3, 'outputGain', 3], [4, 'mode', 2]] },
  { name: '5.1 32 kHz, drawn buffers, leveling off and on', channels: 6, rate: 32000,
    buffers: sizes.drawn(11), changes: [[2, 'leveling', 0], [3, 'leveling', 1], [4, 'inputGain', -10]] },
  { name: '7.1 32 kHz, 480-frame buffers, side pair and side trim', channels: 8, rate: 32000,
    buffers: sizes.constant(480),
    changes: [[1, 'sideTrim', -9], [3, 'sidePair', 0], [5, 'sidePair', 1], [6, 'mode', 0]] },
  { name: '7.1 48 kHz, 4096-frame buffers, every trim', channels: 8, rate: 48000,
    buffers: sizes.constant(MAX_BUFFER),
    changes: [[1, 'frontTrim', -1], [2, 'centerTrim', -2], [3, 'backTrim', -4], [4, 'sideTrim', -8]] },
  { name: 'stereo 48 kHz with samples that are not finite or far beyond full scale', channels: 2, rate: 48000,
    buffers: sizes.constant(256), changes: [], extremes: true },
];

// Samples the tech bounds: NaN, infinities and values past its limit.
function addExtremes(input, channels, rate) {
  const values = [NaN, Infinity, -Infinity, 1e30, -3e6, 2e6];
  values.forEach((v, k) => {
    for (let i = 0; i < 50; i++) input[((k + 1) * rate / 2 + i * 7) * channels + (i % channels)] = v;
  });
}

// The lines of the case's script: every setting first, then host buffers
// with the changes between them.
function scriptFor(c, frames) {
  const settings = resolveSettings({}, c.channels);
  const lines = PARAMETER_NAMES.map((name) => ['set', name, settings[name]]);
  const changes = c.changes.map(([s, name, v]) => [Math.round(s * c.rate), name, v]);
  const next = c.buffers;
  let at = 0;
  while (at < frames) {
    while (changes.length > 0 && changes[0][0] <= at) {
      const [, name, v] = changes.shift();
      lines.push(['set', name, v]);
    }
    const n = Math.min(next(), frames - at);
    lines.push(['process', n]);
    at += n;
  }
  return { settings, lines };
}

async function wasmTech(module, c, settings, lines, input) {
  const tech = await createTech(module, c.rate, c.channels, settings, MAX_BUFFER);
  const out = new Float32Array(input.length);
  let at = 0;
  for (const [what, a, b] of lines.slice(PARAMETER_NAMES.length)) {
    if (what === 'set') {
      assert.ok(tech.set(a, b), `set ${a} ${b}`);
      continue;
    }
    const n = a * c.channels;
    tech.checkViews();
    tech.input.set(input.subarray(at, at + n));
    tech.processInterleaved(a);
    out.set(tech.output.subarray(0, n), at);
    at += n;
  }
  tech.destroy();
  return out;
}

const modules = {};
for (const [name, file] of [['plain', 'tamborix.wasm'], ['SIMD128', 'tamborix-simd.wasm']]) {
  const where = path.join(DIST, file);
  if (existsSync(where)) modules[name] = await WebAssembly.compile(readFileSync(where));
}

test('the plain module is built, and no module imports anything', () => {
  assert.ok(modules.plain);
  for (const module of Object.values(modules)) assert.deepEqual(WebAssembly.Module.imports(module), []);
});

for (const c of cases) {
  test(`WebAssembly tech equals the native tech: ${c.name}`, async (t) => {
    const input = program(SECONDS, c.rate, c.channels, c.rate + c.channels);
    if (c.extremes) addExtremes(input, c.channels, c.rate);
    const { settings, lines } = scriptFor(c, input.length / c.channels);
    const native = nativeTech(scratch(t), c.rate, c.channels,
      lines.map(([w, a, b]) => (w === 'set' ? `set ${PARAMETERS[a].id} ${b}` : `process ${a}`)), input);
    assert.equal(native.length, input.length);
    // The programs make the leveler work: its output is not its input.
    assert.notEqual(firstDifference(native, input), -1);
    for (const [name, module] of Object.entries(modules)) {
      const wasm = await wasmTech(module, c, settings, lines, input);
      const at = firstDifference(wasm, native);
      assert.equal(at, -1, `${name}: first difference at frame ${Math.floor(at / c.channels)}, channel ${at % c.channels}: ` +
        `${wasm[at]} against ${native[at]}`);
    }
  });
}
