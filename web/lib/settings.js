// The leveler's settings as a web page gives them: the tech's host
// parameters by name, with the file tool's defaults and the whole values
// it accepts, and the channel layouts the package takes.

// Each host parameter: its id (DLL_TAMBORIX/tech_host_facts.h), the range
// the file tool accepts for it and the tool's default. Decibels are whole.
export const PARAMETERS = Object.freeze({
  leveling: { id: 0, min: 0, max: 1, default: 1 },
  inputGain: { id: 1, min: -144, max: 30, default: 0 },
  outputGain: { id: 2, min: -144, max: 12, default: 0 },
  bypassGain: { id: 3, min: -144, max: 0, default: 0 },
  mode: { id: 6, min: 0, max: 2, default: 1 },
  frontTrim: { id: 7, min: -60, max: 0, default: -3 },
  centerTrim: { id: 8, min: -60, max: 0, default: 0 },
  backTrim: { id: 9, min: -60, max: 0, default: -3 },
  sideTrim: { id: 10, min: -60, max: 0, default: -3 },
  sidePair: { id: 11, min: 0, max: 1, default: 0 },
});

export const PARAMETER_NAMES = Object.freeze(Object.keys(PARAMETERS));

// The layouts: the file tool's order for a WAV file without a channel mask
// (FL FR FC LFE BL BR SL SR, a mono channel fed to the front pair), except
// that four channels are quad (FL FR BL BR), as in Web Audio, whose speaker
// order for 1, 2, 4 and 6 channels they all follow.
export const LAYOUTS = Object.freeze([
  null,
  ['M'],
  ['FL', 'FR'],
  ['FL', 'FR', 'FC'],
  ['FL', 'FR', 'BL', 'BR'],
  ['FL', 'FR', 'FC', 'LFE', 'BL'],
  ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR'],
  ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR', 'SL'],
  ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR', 'SL', 'SR'],
].map((names) => names && Object.freeze(names)));
export const MAX_CHANNELS = LAYOUTS.length - 1;

// The leveler's host positions of the speakers; mono is the front pair.
const HOST_POSITIONS = Object.freeze({ M: 0, FL: 0, FR: 1, FC: 2, LFE: 3, BL: 4, BR: 5, SL: 6, SR: 7 });

// The first host position of the side pair (SL): where a channel feeds it,
// the side pair is on unless the options say otherwise, so that no channel
// comes out silent.
const FIRST_SIDE_POSITION = HOST_POSITIONS.SL;

// Throws a RangeError naming the limit unless `channels` is a layout's.
export function checkChannels(channels) {
  if (!Number.isInteger(channels) || channels < 1 || channels > MAX_CHANNELS) {
    throw new RangeError(`tamborix: ${channels} channels; the leveler takes 1 to ${MAX_CHANNELS}`);
  }
  return channels;
}

// Where the channels of a stream of `channels` go among the tech's host
// channels: { host, positions }, `host` the count the tech is initialised
// with (one past the highest position; two for mono, whose one channel
// feeds both of the front pair) and `positions[k]` channel k's.
export function hostLayout(channels) {
  const positions = LAYOUTS[channels].map((name) => HOST_POSITIONS[name]);
  const host = channels === 1 ? 2 : Math.max(...positions) + 1;
  return { host, positions };
}

function wholeValue(name, value) {
  const p = PARAMETERS[name];
  const v = typeof value === 'boolean' ? Number(value) : value;
  if (!Number.isInteger(v) || v < p.min || v > p.max) {
    throw new RangeError(`tamborix: ${name} ${value}; it takes whole values from ${p.min} to ${p.max}`);
  }
  return v;
}

// The value of every parameter for a stream of `channels`: the options'
// where given, else the file tool's defaults. Unknown option names and
// values out of range throw (a TypeError, a RangeError).
export function resolveSettings(options = {}, channels = 2) {
  const known = new Set([...PARAMETER_NAMES, 'channels', 'module', 'bufferFrames', 'onProgress']);
  for (const key of Object.keys(options)) {
    if (!known.has(key)) throw new TypeError(`tamborix: unknown option ${key}`);
  }
  const settings = {};
  for (const name of PARAMETER_NAMES) {
    const given = options[name];
    settings[name] = given === undefined ? PARAMETERS[name].default : wholeValue(name, given);
  }
  if (options.sidePair === undefined) {
    settings.sidePair = hostLayout(channels).positions.some((p) => p >= FIRST_SIDE_POSITION) ? 1 : 0;
  }
  return settings;
}
