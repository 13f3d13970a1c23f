// levelBuffer with a preset against the file tool: `tamborix level --preset
// P --format float` of a file made by sox gives the same samples, and its
// report the same delivery figures and verdict line, as levelBuffer of that
// file's samples with { preset: P }.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { levelBuffer, PRESETS } from '../dist/index.js';
import { firstDifference, scratch, tool } from './support.js';
import { readFloatWav, writeFloatWav } from './wav.js';

// Speech-like noise with a moving level, peaking at `gain` dBFS.
function soxProgram(file, rate, channels, seconds, gain) {
  execFileSync('sox', ['-n', '-r', String(rate), '-c', String(channels), '-e', 'floating-point', '-b', '32',
    '-t', 'wavpcm', file, 'synth', String(seconds), 'pinknoise', 'synth', String(seconds), 'square', 'amod', '3',
    'tremolo', '0.4', '80', 'gain', '-n', String(gain)]);
}

// Quiet noise under a 3 ms click every half second peaking at `clicks`
// dBFS: a preset's gain drives the clicks into the limiter, which takes
// loudness with them (the gain is found by trials, and at the loudest
// clicks the target is missed).
function soxClicks(dir, file, seconds, clicks) {
  const noise = path.join(dir, 'noise.wav');
  const train = path.join(dir, 'clicks.wav');
  const f32 = ['-r', '48000', '-c', '2', '-e', 'floating-point', '-b', '32', '-t', 'wavpcm'];
  execFileSync('sox', ['-n', ...f32, noise, 'synth', String(seconds), 'pinknoise', 'gain', '-30']);
  execFileSync('sox', ['-n', ...f32, train, 'synth', '0.003', 'square', '300', 'pad', '0', '0.497',
    'repeat', String(2 * seconds - 1), 'gain', '-n', String(clicks)]);
  execFileSync('sox', ['-m', noise, train, ...f32, file]);
}

function toolDeliver(dir, input, args) {
  const out = path.join(dir, 'tool.wav');
  const json = JSON.parse(tool(['level', '--quiet', '--report', 'json', '--format', 'float', ...args, input, out])
    .toString());
  const text = tool(['level', '--quiet', '--format', 'float', ...args, input, out]).toString();
  const line = text.split('\n').find((l) => l.startsWith('delivery  '));
  return { channels: readFloatWav(out).channels, json: json.delivery, line };
}

function assertSameChannels(got, want) {
  assert.equal(got.length, want.length);
  got.forEach((data, c) => {
    assert.equal(data.length, want[c].length, `channel ${c} length`);
    const at = firstDifference(data, want[c]);
    assert.equal(at, -1, `channel ${c} differs first at frame ${at}: ${data[at]} against ${want[c][at]}`);
  });
}

// The JSON report's figures (two decimals) beside the package's.
function assertSameFigures(got, json) {
  const round = (v) => (Number.isFinite(v) ? Number(v.toFixed(2)) : null);
  assert.equal(got.met, json.met);
  assert.equal(got.passes, json.passes);
  assert.equal(got.trials, json.trials);
  for (const [mine, theirs] of [['gainDb', 'gain_db'], ['achievedLufs', 'achieved_lufs'],
    ['truePeakDbtp', 'true_peak_dbtp'], ['leveledLufs', 'leveled_lufs'],
    ['limiterCeilingDbtp', 'limiter_ceiling_dbtp'], ['maxReductionDb', 'max_reduction_db']]) {
    assert.ok(Math.abs(round(got[mine]) - json[theirs]) <= 0.0100001, `${mine} ${got[mine]} against ${json[theirs]}`);
  }
  assert.equal(got.limitedFrames, json.limited_frames);
  assert.equal(got.limitedRuns, json.limited_runs);
}

// Each case: the preset, the stream (sox's program, or clicks through the
// limiter) and the leveler's options, for the tool and for levelBuffer.
const cases = [
  { preset: 'podcast', channels: 2, rate: 48000, gain: -1, args: [], options: {} },
  { preset: 'streaming', channels: 2, rate: 44100, gain: -0.1, args: ['--mode', '2'], options: { mode: 2 } },
  { preset: 'ebu-r128', channels: 1, rate: 48000, gain: -3, args: [], options: {} },
  { preset: 'ebu-r128-s1', channels: 6, rate: 48000, gain: -1, args: [], options: {} },
  { preset: 'atsc-a85', channels: 2, rate: 32000, gain: -20, args: ['--mode', '0'], options: { mode: 0 } },
  { preset: 'podcast', clicks: -6, args: [], options: {}, met: true },
  { preset: 'streaming', clicks: -0.5, args: [], options: {}, met: false },
];

for (const c of cases) {
  const stream = c.clicks === undefined ? `${c.channels} ch at ${c.rate} Hz` : `clicks at ${c.clicks} dBFS`;
  test(`levelBuffer { preset: '${c.preset}' } equals tamborix level --preset ${c.preset}: ${stream}`, async (t) => {
    const dir = scratch(t);
    const input = path.join(dir, 'input.wav');
    if (c.clicks === undefined) {
      soxProgram(input, c.rate, c.channels, 12, c.gain);
    } else {
      soxClicks(dir, input, 12, c.clicks);
    }
    const { rate, channels } = readFloatWav(input);
    const want = toolDeliver(dir, input, ['--preset', c.preset, ...c.args]);
    const got = await levelBuffer(channels, rate, { ...c.options, preset: c.preset });
    assertSameChannels(got.channels, want.channels);
    assertSameFigures(got.delivery, want.json);
    assert.equal(got.delivery.text, want.line);
    // The report's output reading is of the delivered stream.
    assert.ok(Math.abs(got.report.output.integrated - want.json.achieved_lufs) <= 0.0100001);
    if (c.clicks !== undefined) {
      // The limiter's path and the trials are what this case compares.
      assert.ok(got.delivery.limitedFrames > 0 && got.delivery.trials >= 2, got.delivery.text);
      assert.equal(got.delivery.met, c.met);
    }
  });
}

// Four channels are quad in the package: delivered as the tool delivers a
// WAV file whose mask says quad (its back pair measured as surrounds).
const QUAD_MASK = 0x33;

test('levelBuffer { preset } of four channels delivers them as quad', async (t) => {
  const dir = scratch(t);
  const made = path.join(dir, 'made.wav');
  soxProgram(made, 48000, 4, 12, -1);
  const { channels } = readFloatWav(made);
  // The back pair louder than the front, so that a back pair left out of the measure shows.
  channels.forEach((a, c) => a.forEach((v, i) => { a[i] = v * [0.1, 0.1, 1, 1][c]; }));
  const quad = path.join(dir, 'quad.wav');
  writeFloatWav(quad, 48000, channels, QUAD_MASK);
  const want = toolDeliver(dir, quad, ['--preset', 'podcast']);
  const got = await levelBuffer(channels, 48000, { preset: 'podcast' });
  assertSameChannels(got.channels, want.channels);
  assert.equal(got.delivery.text, want.line);
});

test('a stream too short to measure is delivered without gain and missed, as the tool says', async (t) => {
  const dir = scratch(t);
  const input = path.join(dir, 'short.wav');
  soxProgram(input, 48000, 2, 0.3, -6);
  const { rate, channels } = readFloatWav(input);
  const want = toolDeliver(dir, input, ['--preset', 'podcast']);
  const got = await levelBuffer(channels, rate, { preset: 'podcast' });
  assertSameChannels(got.channels, want.channels);
  assert.equal(got.delivery.measurable, false);
  assert.equal(got.delivery.met, false);
  assert.equal(got.delivery.text, want.line);
});

test('an unknown preset is refused before any leveling, naming the known ones', async () => {
  const input = [new Float32Array(4800)];
  await assert.rejects(levelBuffer(input, 48000, { preset: 'loud' }),
    (e) => e instanceof RangeError && e.message.includes(PRESETS.join(', ')));
  assert.deepEqual([...PRESETS], ['podcast', 'streaming', 'ebu-r128', 'ebu-r128-s1', 'atsc-a85']);
});
