// levelBuffer: a whole signal leveled at once, aligned with its input as
// the file tool aligns a file: the stream's delay dropped from the front
// and the input's last frames flushed out with silence.
import { loadModule } from './load.js';
import { checkChannels, resolveSettings } from './settings.js';
import { createTech } from './tech.js';
import { measureReport } from './report.js';
import { checkPreset, deliver } from './deliver.js';

// Host buffer size, the file tool's default (--buffer); the output does not
// depend on it.
const DEFAULT_BUFFER_FRAMES = 480;
const MAX_BUFFER_FRAMES = 1 << 20;
// How often onProgress hears of the leveling, in input frames.
const PROGRESS_FRAMES = 1 << 18;

function channelArrays(input) {
  if (input !== null && typeof input === 'object' && typeof input.getChannelData === 'function') {
    const list = [];
    for (let c = 0; c < input.numberOfChannels; c++) list.push(input.getChannelData(c));
    return list;
  }
  if (!Array.isArray(input) || !input.every((a) => a instanceof Float32Array)) {
    throw new TypeError('tamborix: levelBuffer takes an AudioBuffer or an array of Float32Arrays');
  }
  if (input.some((a) => a.length !== input[0].length)) {
    throw new RangeError('tamborix: the channels differ in length');
  }
  return input;
}

// The samples that are not finite, counted. They go to the leveler as they
// are, as the file tool's do: the tech takes them as 0.
function countNonFinite(channels) {
  let count = 0;
  for (const data of channels) {
    for (let i = 0; i < data.length; i++) {
      const v = data[i];
      if (v - v !== 0) count++;
    }
  }
  return count;
}

function checkRate(rate) {
  if (!Number.isInteger(rate) || rate < 1) {
    throw new RangeError(`tamborix: a sample rate of ${rate} Hz; it must be a whole number of Hz`);
  }
  return rate;
}

function checkBufferFrames(frames) {
  if (!Number.isInteger(frames) || frames < 1 || frames > MAX_BUFFER_FRAMES) {
    throw new RangeError(`tamborix: bufferFrames ${frames}; it takes 1 to ${MAX_BUFFER_FRAMES}`);
  }
  return frames;
}

// Levels `input` (an AudioBuffer, or one Float32Array per channel) at `rate`
// Hz (an AudioBuffer's own rate when omitted) with `options` (settings.js;
// empty for the file tool's defaults). Resolves to { channels, report,
// reportReason, latency, nonFinite, delivery }: the leveled channels, as
// long as the input's; the loudness report of input and output, or null
// with the reason; the delay dropped, in frames; the count of samples that
// were not finite; with `options.preset` (deliver.js's PRESETS) the
// channels delivered to it as `tamborix level --preset` delivers a file,
// and `delivery` its outcome and verdict (null without a preset).
// `options.onProgress`, where given, is called now and then with the share
// of the leveling done (0 to 1).
export async function levelBuffer(input, rate, options = {}) {
  const given = channelArrays(input);
  const streamRate = checkRate(rate ?? input.sampleRate);
  const count = checkChannels(given.length);
  // The preset is levelBuffer's own option, not the leveler's.
  const { preset: presetOption, ...levelerOptions } = options;
  const settings = resolveSettings(levelerOptions, count);
  const bufferFrames = checkBufferFrames(options.bufferFrames ?? DEFAULT_BUFFER_FRAMES);
  const preset = presetOption === undefined || presetOption === null ? null : checkPreset(presetOption);
  const module = options.module ?? (await loadModule());
  const nonFinite = countNonFinite(given);
  const source = given;
  const frames = source[0].length;

  const tech = await createTech(module, streamRate, count, settings, bufferFrames);
  try {
    const delay = tech.latency();
    const leveled = source.map(() => new Float32Array(frames));
    const scratch = source.map(() => new Float32Array(bufferFrames));
    const silence = source.map(() => new Float32Array(bufferFrames));
    const staged = source.map(() => new Float32Array(bufferFrames));
    const end = frames + delay;
    const onProgress = options.onProgress ?? null;
    let reported = 0;
    for (let at = 0; at < end; at += bufferFrames) {
      if (onProgress !== null && at - reported >= PROGRESS_FRAMES) {
        reported = at;
        onProgress(Math.min(1, at / end));
      }
      // Input frames [at, at + bufferFrames), silence past the input's end.
      const have = Math.max(0, Math.min(bufferFrames, frames - at));
      let inputs = source;
      let inAt = at;
      if (have < bufferFrames) {
        inputs = have === 0 ? silence : staged;
        inAt = 0;
        if (have > 0) {
          source.forEach((data, c) => {
            staged[c].fill(0);
            staged[c].set(data.subarray(at, at + have));
          });
        }
      }
      tech.process(inputs, inAt, scratch, 0, bufferFrames);
      // Stream frame at + i is output frame at + i - delay.
      const from = Math.max(at, delay);
      const to = Math.min(at + bufferFrames, end);
      for (let c = 0; c < count; c++) {
        if (to > from) leveled[c].set(scratch[c].subarray(from - at, to - at), from - delay);
      }
    }
    const delivery = preset === null ? null : await deliver(module, streamRate, leveled, preset);
    const { report, reason } = await measureReport(module, streamRate, given, leveled);
    return { channels: leveled, report, reportReason: reason, latency: delay, nonFinite, delivery };
  } finally {
    tech.destroy();
  }
}
