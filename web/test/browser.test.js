// The package in headless Chromium: an OfflineAudioContext at 48 kHz
// renders a generated program through TamborixLevelerNode, and its output
// is the native tech's stream for 128-frame host buffers; shifted by the
// latency the node reports, it is the file tool's aligned output. levelBuffer
// in a Worker gives the tool's samples too. No request leaves 127.0.0.1.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { PARAMETERS, PARAMETER_NAMES, resolveSettings } from '../dist/settings.js';
import { Browser, serve } from './browser.js';
import { firstDifference, nativeTech, program, scratch, tool } from './support.js';
import { readFloatWav, writeFloatWav } from './wav.js';

const RATE = 48000;
const QUANTUM = 128;
const SECONDS = 6;
const LAYOUTS = [2, 6];

const inputs = Object.fromEntries(LAYOUTS.map((n) => [n, program(SECONDS, RATE, n, 40 + n)]));
// Files the server gives besides the inputs, added by the tests.
const extraInputs = {};
let server;
let browser;

before(async () => {
  const extra = extraInputs;
  for (const n of LAYOUTS) {
    const f = inputs[n];
    extra[`/input-${n}.f32`] = Buffer.from(f.buffer, f.byteOffset, f.byteLength);
  }
  server = await serve(extra);
  browser = await Browser.launch();
  await browser.goto(`${server.origin}/test/pages/render.html`);
  assert.equal(await browser.evaluate('document.title'), 'ready', browser.console.join('\n'));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

function fromBase64(text) {
  const bytes = Buffer.from(text, 'base64');
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}

function planar(interleaved, channels) {
  const frames = interleaved.length / channels;
  return Array.from({ length: channels }, (_, c) => Float32Array.from({ length: frames }, (_, i) => interleaved[i * channels + c]));
}

function interleave(channels) {
  const n = channels.length;
  const out = new Float32Array(channels[0].length * n);
  channels.forEach((a, c) => a.forEach((v, i) => { out[i * n + c] = v; }));
  return out;
}

function toolOutput(dir, channels) {
  const input = path.join(dir, 'input.wav');
  const output = path.join(dir, 'tool.wav');
  writeFloatWav(input, RATE, planar(inputs[channels], channels));
  tool(['level', '--quiet', '--format', 'float', input, output]);
  return interleave(readFloatWav(output).channels);
}

function assertSame(got, want, channels, what) {
  const at = firstDifference(got, want);
  assert.equal(at, -1, `${what}: first difference at frame ${Math.floor(at / channels)}, channel ${at % channels}`);
}

for (const channels of LAYOUTS) {
  test(`OfflineAudioContext through TamborixLevelerNode, ${channels} channels: the native tech's stream`, async (t) => {
    const dir = scratch(t);
    const input = inputs[channels];
    const frames = input.length / channels;
    const r = await browser.evaluate(`renderThroughNode('/input-${channels}.f32', ${channels}, ${RATE})`);
    const rendered = fromBase64(r.output);
    assert.equal(rendered.length, input.length);

    const settings = resolveSettings({}, channels);
    const script = PARAMETER_NAMES.map((name) => `set ${PARAMETERS[name].id} ${settings[name]}`);
    for (let at = 0; at < frames; at += QUANTUM) script.push(`process ${Math.min(QUANTUM, frames - at)}`);
    assertSame(rendered, nativeTech(dir, RATE, channels, script, input), channels, 'against the native stream');

    // The tool drops the stream's delay: the reported latency must be it.
    const latency = r.latencyFrames;
    assert.equal(r.latencySeconds, latency / RATE);
    const aligned = toolOutput(dir, channels);
    assertSame(rendered.subarray(latency * channels), aligned.subarray(0, (frames - latency) * channels), channels,
      `shifted by the reported latency (${latency} frames) against the tool`);
  });
}

test('TamborixLevelerNode of one channel and of samples that are not finite: the native tech\'s stream', async (t) => {
  // Mono feeds both of the front pair; its output is the front left.
  const frames = inputs[2].length / 2;
  const mono = Float32Array.from({ length: frames }, (_, i) => inputs[2][2 * i]);
  const wild = Float32Array.from(inputs[2]);
  [NaN, Infinity, -Infinity, 3e6].forEach((v, k) => { for (let i = 0; i < 40; i++) wild[2 * (RATE + k * 9000 + 5 * i) + (i % 2)] = v; });
  extraInputs['/input-mono.f32'] = Buffer.from(mono.buffer);
  extraInputs['/input-wild.f32'] = Buffer.from(wild.buffer);
  for (const [url, channels, native] of [['/input-mono.f32', 1, inputs[2].map((v, i) => mono[i >> 1])], ['/input-wild.f32', 2, wild]]) {
    const r = await browser.evaluate(`renderThroughNode('${url}', ${channels}, ${RATE})`);
    const rendered = fromBase64(r.output);
    const settings = resolveSettings({}, channels);
    const script = PARAMETER_NAMES.map((name) => `set ${PARAMETERS[name].id} ${settings[name]}`);
    for (let at = 0; at < frames; at += QUANTUM) script.push(`process ${Math.min(QUANTUM, frames - at)}`);
    const stream = nativeTech(scratch(t), RATE, 2, script, Float32Array.from(native));
    const want = channels === 2 ? stream : Float32Array.from({ length: frames }, (_, i) => stream[2 * i]);
    assertSame(rendered, want, channels, url);
  }
});

test('TamborixLevelerNode parameters changed mid-stream as AudioParams: the native tech with the same changes', async (t) => {
  const channels = 2;
  const input = inputs[channels];
  const frames = input.length / channels;
  const schedule = [[300, 'mode', 2], [700, 'frontTrim', -9], [1000, 'leveling', 0], [1100, 'bypassGain', -4],
    [1400, 'leveling', 1], [1800, 'inputGain', 5], [2000, 'sidePair', 1]];
  const r = await browser.evaluate(`renderThroughNode('/input-2.f32', 2, ${RATE}, {}, ${JSON.stringify(schedule)})`);
  const settings = resolveSettings({}, channels);
  const script = PARAMETER_NAMES.map((name) => `set ${PARAMETERS[name].id} ${settings[name]}`);
  for (let q = 0; q * QUANTUM < frames; q++) {
    for (const [at, name, value] of schedule) if (at === q) script.push(`set ${PARAMETERS[name].id} ${value}`);
    script.push(`process ${Math.min(QUANTUM, frames - q * QUANTUM)}`);
  }
  assertSame(fromBase64(r.output), nativeTech(scratch(t), RATE, channels, script, input), channels, 'against the native stream');
  assert.equal(r.latencyFrames, 284);
});

test('TamborixLevelerNode reports the stream delay of its leveling: 284 frames on, 270 off', async () => {
  assert.deepEqual(await browser.evaluate('nodeLatencies({})'), [284, 270]);
  assert.deepEqual(await browser.evaluate('nodeLatencies({ leveling: false })'), [270, 284]);
});

test('levelBuffer in a Worker equals tamborix level --format float', async (t) => {
  const r = await browser.evaluate(`levelInWorker('/input-6.f32', 6, ${RATE})`);
  assertSame(fromBase64(r.output), toolOutput(scratch(t), 6), 6, 'against the tool');
});

test('TamborixLevelerNode.create refuses more than 8 channels, naming the limit', async () => {
  assert.match(await browser.evaluate('createNodeError(9)'), /9 channels; the leveler takes 1 to 8/);
  assert.equal(await browser.evaluate('createNodeError(8)'), null);
});

test('no request leaves 127.0.0.1', () => {
  assert.ok(browser.requests.length > 0);
  const away = browser.requests.filter((url) => !url.startsWith(`${server.origin}/`) && !url.startsWith('data:'));
  assert.deepEqual(away, []);
});
