// What the package's tests share: where the native build is, generated
// programs, float files, and the native tech run by a script.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const ROOT = path.dirname(WEB);
export const BUILD = path.resolve(process.env.TAMBORIX_BUILD ?? path.join(ROOT, 'build'));
export const TOOL = path.join(BUILD, 'tools', 'tamborix');
export const TECH_SCRIPT = path.join(BUILD, 'tests', 'web', 'tamborix_tech_script');
export const METER_READINGS = path.join(BUILD, 'tests', 'web', 'tamborix_meter_readings');
export const DIST = path.join(WEB, 'dist');

// A folder removed when the test ends (t.after).
export function scratch(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tamborix-web-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A 32-bit linear congruential generator: the same numbers every run.
export function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

// A program that makes the leveler work: sections of noise and tone at
// levels from -60 to -6 dBFS, with pauses, different in each channel;
// interleaved, `channels` wide.
export function program(seconds, rate, channels, seed = 1) {
  const frames = Math.round(seconds * rate);
  const out = new Float32Array(frames * channels);
  for (let c = 0; c < channels; c++) {
    const random = generator(seed * 977 + c);
    let at = 0;
    while (at < frames) {
      const length = Math.round((0.3 + 1.2 * random()) * rate);
      const kind = Math.floor(random() * 4);  // noise, tone, pause, loud noise
      const level = kind === 3 ? 0.5 : 10 ** ((-60 + 54 * random()) / 20);
      const hz = 100 + 900 * random();
      for (let i = at; i < Math.min(frames, at + length); i++) {
        let v = 0;
        if (kind === 0 || kind === 3) v = (2 * random() - 1) * level;
        if (kind === 1) v = Math.sin((2 * Math.PI * hz * i) / rate) * level;
        out[i * channels + c] = v;
      }
      at += length;
    }
  }
  return out;
}

export function floats(file) {
  const bytes = readFileSync(file);
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}

export function writeFloats(file, data) {
  writeFileSync(file, Buffer.from(data.buffer, data.byteOffset, data.byteLength));
}

// The index of the first sample whose bits differ, or -1.
export function firstDifference(a, b) {
  const x = new Uint32Array(a.buffer, a.byteOffset, a.length);
  const y = new Uint32Array(b.buffer, b.byteOffset, b.length);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return i;
  return x.length === y.length ? -1 : n;
}

// Runs the native tech (tests/web/tech_script.cpp) through `script`, lines
// of "set ID VALUE" and "process FRAMES", over the interleaved `input`.
export function nativeTech(dir, rate, channels, script, input) {
  const files = ['script.txt', 'input.f32', 'output.f32'].map((f) => path.join(dir, f));
  writeFileSync(files[0], script.join('\n') + '\n');
  writeFloats(files[1], input);
  execFileSync(TECH_SCRIPT, [String(rate), String(channels), ...files]);
  return floats(files[2]);
}

// The native meter's reading (tests/web/meter_readings.cpp) of planar
// `channels`: the fields of levelBuffer's report, infinities as -Infinity.
export function nativeMeter(dir, rate, channels) {
  const n = channels.length;
  const interleaved = new Float32Array(channels[0].length * n);
  channels.forEach((a, c) => a.forEach((v, i) => { interleaved[i * n + c] = v; }));
  const file = path.join(dir, 'meter.f32');
  writeFloats(file, interleaved);
  const text = execFileSync(METER_READINGS, [String(rate), String(n), file], { encoding: 'utf8' });
  return JSON.parse(text, (key, v) => (v === '-inf' ? -Infinity : v === 'inf' ? Infinity : v));
}

export function tool(args) {
  return execFileSync(TOOL, args, { stdio: ['ignore', 'pipe', 'pipe'] });
}
