// levelBuffer against the file tool: `tamborix level --format float` of a
// file made by sox gives the same samples as levelBuffer of that file's
// samples, with the same options.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { levelBuffer, loadModule } from '../dist/index.js';
import { DIST, firstDifference, nativeMeter, scratch, tool } from './support.js';
import { readFloatWav, writeFloatWav } from './wav.js';

// sox's synth: a voice-like mix of pink noise and a tone whose level moves
// (tremolo) and a loud passage after a quiet one.
function soxProgram(file, rate, channels, seconds) {
  execFileSync('sox', ['-n', '-r', String(rate), '-c', String(channels), '-e', 'floating-point', '-b', '32',
    '-t', 'wavpcm', file, 'synth', String(seconds), 'pinknoise', 'synth', String(seconds), 'sine', 'amod', '220',
    'tremolo', '0.3', '90', 'fade', 'q', '0.5', String(seconds), '0.5',
    'gain', '-20', 'pad', '0', '2', 'repeat', '1', 'gain', '-n', '-6']);
}

function toolLevel(dir, input, args) {
  const out = path.join(dir, 'tool.wav');
  tool(['level', '--quiet', '--format', 'float', ...args, input, out]);
  return readFloatWav(out).channels;
}

function assertSameChannels(got, want) {
  assert.equal(got.length, want.length);
  got.forEach((data, c) => {
    assert.equal(data.length, want[c].length, `channel ${c} length`);
    const at = firstDifference(data, want[c]);
    assert.equal(at, -1, `channel ${c} differs first at frame ${at}: ${data[at]} against ${want[c][at]}`);
  });
}

// Each case: channels, rate, the tool's options and levelBuffer's.
const cases = [
  { channels: 2, rate: 44100, args: [], options: {} },
  { channels: 1, rate: 48000, args: [], options: {} },
  { channels: 2, rate: 48000, args: ['--mode', '2', '--input-gain', '4', '--front-trim', '-6'],
    options: { mode: 2, inputGain: 4, frontTrim: -6 } },
  { channels: 3, rate: 32000, args: ['--center-trim', '-5'], options: { centerTrim: -5 } },
  { channels: 6, rate: 48000, args: ['--back-trim', '-9', '--output-gain', '2'], options: { backTrim: -9, outputGain: 2 } },
  { channels: 8, rate: 44100, args: [], options: {} },
  { channels: 7, rate: 48000, args: ['--no-side-pair'], options: { sidePair: false } },
  { channels: 2, rate: 48000, args: ['--off', '--bypass-gain', '-3'], options: { leveling: false, bypassGain: -3 } },
  { channels: 2, rate: 22050, args: [], options: {} },
];

for (const c of cases) {
  const label = `${c.channels} channels at ${c.rate} Hz ${c.args.join(' ') || '(defaults)'}`;
  test(`levelBuffer equals tamborix level --format float: ${label}`, async (t) => {
    const dir = scratch(t);
    const input = path.join(dir, 'input.wav');
    soxProgram(input, c.rate, c.channels, 4);
    const { rate, channels } = readFloatWav(input);
    const want = toolLevel(dir, input, c.args);
    const got = await levelBuffer(channels, rate, c.options);
    assertSameChannels(got.channels, want);
  });
}

// Four channels are quad (FL FR BL BR), as in Web Audio: the tool's output
// for a WAV file whose mask says quad. (The tool takes four channels
// without a mask as FL FR FC LFE.)
const QUAD_MASK = 0x33;

test('levelBuffer of four channels levels them as quad', async (t) => {
  const dir = scratch(t);
  const made = path.join(dir, 'made.wav');
  soxProgram(made, 48000, 4, 4);
  const { channels } = readFloatWav(made);
  // Each channel its own level, so that a wrong position shows.
  channels.forEach((a, c) => a.forEach((v, i) => { a[i] = v * [1, 0.5, 0.25, 0.125][c]; }));
  const quad = path.join(dir, 'quad.wav');
  writeFloatWav(quad, 48000, channels, QUAD_MASK);
  const got = await levelBuffer(channels, 48000);
  assertSameChannels(got.channels, toolLevel(dir, quad, []));
});

// The report's readings against the project's meter built natively, over
// the same input and the same leveled output. The two builds' libm (glibc's
// and wasi-libc's log10) may round a last digit apart: readings agree to
// 1e-9 dB, counts exactly.
const READING_TOLERANCE = 1e-9;

function near(a, b) {
  return a === b || Math.abs(a - b) <= READING_TOLERANCE;
}

function assertReading(got, want, what) {
  for (const key of ['frames', 'nonFinite']) assert.equal(got[key], want[key], `${what} ${key}`);
  for (const key of ['integrated', 'range', 'momentaryMax', 'shortTermMax', 'samplePeak', 'truePeak']) {
    assert.ok(near(got[key], want[key]), `${what} ${key}: ${got[key]} against ${want[key]}`);
  }
  assert.equal(got.shortTerm.length, want.shortTerm.length);
  got.shortTerm.forEach((v, k) => assert.ok(near(v, want.shortTerm[k]), `${what} short-term ${k}: ${v} against ${want.shortTerm[k]}`));
}

for (const [channels, rate] of [[1, 44100], [2, 48000], [6, 32000], [8, 48000]]) {
  test(`levelBuffer's report is the project's meter's reading: ${channels} channels at ${rate} Hz`, async (t) => {
    const dir = scratch(t);
    const input = path.join(dir, 'input.wav');
    soxProgram(input, rate, channels, 4);
    const { channels: samples } = readFloatWav(input);
    const got = await levelBuffer(samples, rate);
    assert.equal(got.reportReason, null);
    assertReading(got.report.input, nativeMeter(dir, rate, samples), 'input');
    assertReading(got.report.output, nativeMeter(dir, rate, got.channels), 'output');
    // The leveler raised the quiet passages: the range shrank, the whole got louder.
    assert.ok(got.report.output.integrated > got.report.input.integrated);
  });
}

test('levelBuffer levels at a rate the meter refuses, with the report null and the reason', async () => {
  const tone = Float32Array.from({ length: 3000 }, (_, i) => Math.sin(i / 3) * 0.1);
  const got = await levelBuffer([tone, tone], 3000);
  assert.equal(got.report, null);
  assert.match(got.reportReason, /rate is outside 3364 to 2822400 Hz/);
  assert.equal(got.channels[0].length, 3000);
});

test('levelBuffer levels samples that are not finite as the file tool does (the tech takes them as 0)', async (t) => {
  const dir = scratch(t);
  const input = path.join(dir, 'input.wav');
  soxProgram(input, 48000, 2, 2);
  const { channels } = readFloatWav(input);
  [NaN, Infinity, -Infinity].forEach((v, k) => { channels[k % 2][1000 + 5000 * k] = v; });
  const held = path.join(dir, 'nonfinite.wav');
  writeFloatWav(held, 48000, channels);
  const got = await levelBuffer(channels, 48000);
  assert.equal(got.nonFinite, 3);
  assert.ok(Number.isNaN(channels[0][1000]), 'the input is left as it was');
  assertSameChannels(got.channels, toolLevel(dir, held, []));
});

test('levelBuffer takes any host buffer size, and either module, with the same result', async () => {
  const random = Array.from({ length: 3 }, (_, c) => Float32Array.from({ length: 30000 }, (_, i) => Math.sin(i * (c + 1) / 40) * 0.3));
  const base = await levelBuffer(random, 44100);
  for (const bufferFrames of [1, 128, 4096]) {
    assertSameChannels((await levelBuffer(random, 44100, { bufferFrames })).channels, base.channels);
  }
  // In Node the default is the SIMD128 module, where the package has one.
  const plain = await loadModule({ simd: false });
  if (existsSync(path.join(DIST, 'tamborix-simd.wasm'))) assert.notEqual(plain, await loadModule());
  assertSameChannels((await levelBuffer(random, 44100, { module: plain })).channels, base.channels);
});

test('levelBuffer refuses what it cannot level, naming the limit', async () => {
  const nine = Array.from({ length: 9 }, () => new Float32Array(10));
  await assert.rejects(levelBuffer(nine, 48000), /9 channels; the leveler takes 1 to 8/);
  await assert.rejects(levelBuffer([], 48000), /0 channels/);
  await assert.rejects(levelBuffer([new Float32Array(4)], 48000, { frontTrim: -61 }), /frontTrim -61; .* -60 to 0/);
  await assert.rejects(levelBuffer([new Float32Array(4)], 48000, { mode: 1.5 }), /mode 1.5/);
  await assert.rejects(levelBuffer([new Float32Array(4)], 48000, { lookAhead: 3 }), /unknown option lookAhead/);
  await assert.rejects(levelBuffer([new Float32Array(4)], 0), /0 Hz/);
  await assert.rejects(levelBuffer([new Float32Array(4), new Float32Array(3)], 48000), /differ in length/);
});

test('levelBuffer of an empty buffer is empty', async () => {
  const got = await levelBuffer([new Float32Array(0), new Float32Array(0)], 48000);
  assert.deepEqual(got.channels.map((a) => a.length), [0, 0]);
});
