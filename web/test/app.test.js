// The page of web/app/ in headless Chromium: a WAV file given to its file
// input is leveled, and the WAV files it downloads hold the samples of
// `tamborix level --format float` and `--format pcm24`, and with a delivery
// preset `tamborix level --preset podcast` in both formats (the tool's
// verdict shown); a file the browser cannot decode shows what to do; no
// request leaves 127.0.0.1. Screenshots of the page after
// leveling, at a desktop's and a phone's width, are saved for a look
// ($TAMBORIX_SCREENSHOTS, else the build's web-screenshots/).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Browser, serve } from './browser.js';
import { BUILD, firstDifference, scratch, tool } from './support.js';
import { readFloatWav } from './wav.js';

function fromBase64(text) {
  const bytes = Buffer.from(text, 'base64');
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}

const SHOTS = path.resolve(process.env.TAMBORIX_SCREENSHOTS ?? path.join(BUILD, 'web-screenshots'));
let server;
let browser;

before(async () => {
  server = await serve();
  browser = await Browser.launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A talk-like program in 24-bit PCM at 44.1 kHz, as sox writes it: a
// quiet speaker (voice-band noise, syllable-like), then a loud one.
function talk(dir) {
  const part = (name, gain) => {
    const file = path.join(dir, name);
    execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '24', '-e', 'signed-integer', file,
      'synth', '8', 'pinknoise', 'band', '700', '500', 'tremolo', '4', '70', 'gain', String(gain)]);
    return file;
  };
  const file = path.join(dir, 'talk.wav');
  execFileSync('sox', [part('quiet.wav', -38), part('loud.wav', -16), file]);
  return file;
}

async function openPage() {
  await browser.goto(`${server.origin}/app/`);
  await browser.until("document.body.dataset.state === 'ready'", 'the page');
}

test('the page levels a WAV file as tamborix level --format float does, and downloads it', async (t) => {
  const dir = scratch(t);
  const input = talk(dir);
  await openPage();
  await browser.setInputFile('#file', input);
  await browser.until("['leveled', 'failed', 'undecodable'].includes(document.body.dataset.state)", 'the leveling');
  assert.equal(await browser.evaluate('document.body.dataset.state'), 'leveled', browser.console.join('\n'));
  assert.match(await browser.evaluate("document.getElementById('report').textContent"), /Integrated loudness.*LUFS/);

  // Each download against the tool's output in the same sample format.
  for (const [button, format] of [['download-float', 'float'], ['download-24', 'pcm24']]) {
    const { file, suggested } = await browser.download(dir, () => browser.evaluate(`document.getElementById('${button}').click()`));
    assert.equal(suggested, 'talk-leveled.wav');
    const got = readFloatWav(file);
    const wanted = path.join(dir, `tool-${format}.wav`);
    tool(['level', '--quiet', '--format', format, input, wanted]);
    const want = readFloatWav(wanted);
    assert.equal(got.rate, 44100);
    assert.equal(got.channels.length, want.channels.length);
    got.channels.forEach((a, c) => {
      assert.equal(a.length, want.channels[c].length);
      assert.equal(firstDifference(a, want.channels[c]), -1, `${format}, channel ${c}`);
    });
  }
});

test('with a preset the page delivers as tamborix level --preset does, and shows the tool\'s verdict', async (t) => {
  const dir = scratch(t);
  const input = talk(dir);
  await openPage();
  // By keyboard: the select focused, one arrow down to the podcast preset.
  await browser.evaluate("document.getElementById('preset').focus()");
  await browser.press('ArrowDown', 'ArrowDown', 40);
  assert.equal(await browser.evaluate("document.getElementById('preset').value"), 'podcast');
  await browser.setInputFile('#file', input);
  await browser.until("['leveled', 'failed', 'undecodable'].includes(document.body.dataset.state)", 'the delivery');
  assert.equal(await browser.evaluate('document.body.dataset.state'), 'leveled', browser.console.join('\n'));

  let report = '';
  for (const [button, format] of [['download-float', 'float'], ['download-24', 'pcm24']]) {
    const { file } = await browser.download(dir, () => browser.evaluate(`document.getElementById('${button}').click()`));
    const got = readFloatWav(file);
    const wanted = path.join(dir, `tool-podcast-${format}.wav`);
    report = tool(['level', '--quiet', '--preset', 'podcast', '--format', format, input, wanted]).toString();
    const want = readFloatWav(wanted);
    assert.equal(got.channels.length, want.channels.length);
    got.channels.forEach((a, c) => {
      assert.equal(a.length, want.channels[c].length);
      assert.equal(firstDifference(a, want.channels[c]), -1, `${format}, channel ${c}`);
    });
  }

  // The verdict as the tool words it, and each requirement with its margin.
  const line = report.split('\n').find((l) => l.startsWith('delivery  '));
  assert.equal(await browser.evaluate("document.getElementById('verdict-line').textContent"), line);
  const met = / met$/.test(line);
  assert.match(await browser.evaluate("document.getElementById('verdict').textContent"),
    new RegExp(`^Delivery to podcast: ${met ? 'met' : 'missed'}, gain [+-]\\d`));
  const items = await browser.evaluate("[...document.querySelectorAll('#requirements li')].map((li) => li.textContent)");
  assert.equal(items.length, 2);
  assert.match(items[0], /^Loudness .* LUFS: (pass|fail), \d+\.\d LU (inside|outside) the tolerance/);
  assert.match(items[1], /^True peak .* dBTP: (pass|fail), \d+\.\d dB (under|over) the ceiling/);
  assert.equal(await browser.evaluate("document.getElementById('delivery').hidden"), false);

  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(path.join(SHOTS, 'page-desktop.png'), await browser.screenshot(1280, 900, false));
  writeFileSync(path.join(SHOTS, 'page-phone.png'), await browser.screenshot(390, 844, true));
  await browser.page('Emulation.clearDeviceMetricsOverride');

  // Back to no preset: the verdict goes, and the download is the leveled file again.
  await browser.evaluate(`(() => { const s = document.getElementById('preset');
    s.value = ''; s.dispatchEvent(new Event('change')); })()`);
  await browser.until("document.body.dataset.state === 'leveled' && document.getElementById('delivery').hidden", 'the leveling');
});

test('a file the browser cannot decode shows what to do', async (t) => {
  const file = path.join(scratch(t), 'notes.wav');
  writeFileSync(file, 'these are notes, not sound\n'.repeat(20));
  await openPage();
  await browser.setInputFile('#file', file);
  await browser.until("document.body.dataset.state === 'undecodable'", 'the message');
  const message = await browser.evaluate("document.getElementById('message').textContent");
  assert.match(message, /cannot decode notes\.wav.*Convert it to WAV or FLAC/);
  assert.equal(await browser.evaluate("document.getElementById('message').hidden"), false);
});

test('no request of the page leaves 127.0.0.1', () => {
  assert.ok(browser.requests.some((url) => url.endsWith('/dist/tamborix.wasm')));
  const away = browser.requests.filter((url) => !url.startsWith(`${server.origin}/`) && !/^(data|blob):/.test(url));
  assert.deepEqual(away, []);
});

// RMS of `a` over [from, to).
function rms(a, from, to) {
  let sum = 0;
  for (let i = from; i < to; i++) sum += a[i] * a[i];
  return Math.sqrt(sum / (to - from));
}

test('switching the leveling off while listening: no gap, no click, then the original in time', async () => {
  await browser.goto(`${server.origin}/test/pages/render.html`);
  const rate = 48000;
  const at = 6;
  const r = await browser.evaluate(`renderListening(8, ${at})`);
  const out = fromBase64(r.output);
  const tone = fromBase64(r.tone);
  const s = at * rate;
  const period = rate / 440;
  // The leveled tone before the switch, the original after it.
  const before = rms(out, s - rate / 2, s);
  const after = rms(out, s + rate / 2, s + rate);
  assert.ok(Math.abs(after - rms(tone, 0, rate)) < 1e-3, `after the switch ${after}`);
  // Through the crossfade, every period's RMS lies between the two: the
  // paths are in time (no cancellation, no gap).
  const low = Math.min(before, after) * 0.98;
  const high = Math.max(before, after) * 1.02;
  for (let i = s - 2 * period; i < s + 0.06 * rate; i += period) {
    const v = rms(out, Math.round(i), Math.round(i + period));
    assert.ok(v >= low && v <= high, `RMS ${v} at frame ${Math.round(i)} outside ${low} to ${high}`);
  }
  // No click: no step between samples larger than the louder tone's own.
  const steepest = 2 * Math.PI * 440 / rate * Math.max(before, after) * Math.SQRT2 * 1.05;
  for (let i = s - rate / 10; i < s + rate / 10; i++) {
    assert.ok(Math.abs(out[i + 1] - out[i]) <= steepest, `a step of ${out[i + 1] - out[i]} at frame ${i}`);
  }
  // Afterwards the original arrives exactly the node's latency late.
  for (let i = s + rate; i < s + rate + 1000; i++) {
    assert.ok(Math.abs(out[i] - tone[i - r.latency]) < 1e-6, `frame ${i}: ${out[i]} against ${tone[i - r.latency]}`);
  }
});

test('once loaded, the page keeps working with its server gone', async (t) => {
  const dir = scratch(t);
  const input = talk(dir);
  await openPage();
  await browser.evaluate('navigator.serviceWorker.ready.then(() => true)');
  await server.close();
  await browser.goto(`${server.origin}/app/`);
  await browser.until("document.body.dataset.state === 'ready'", 'the page from its cache');
  await browser.setInputFile('#file', input);
  await browser.until("['leveled', 'failed', 'undecodable'].includes(document.body.dataset.state)", 'the leveling');
  assert.equal(await browser.evaluate('document.body.dataset.state'), 'leveled', browser.console.join('\n'));
  server = null;
});
