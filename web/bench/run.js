// One benchmark run of the WebAssembly tech, the same in Node and in a
// page: the program through one tech in render quanta of 128 frames,
// planar in and out as an AudioWorklet feeds it (the copies into and out of
// the module's memory included). Returns the leveled program's first
// channel's sum, so that nothing is optimised away.
import { resolveSettings } from '../dist/settings.js';
import { createTech } from '../dist/tech.js';
import { planarProgram } from './program.js';

export const QUANTUM = 128;

export async function prepare(module, rate, channels, seconds) {
  const frames = Math.floor((seconds * rate) / QUANTUM) * QUANTUM;
  const input = planarProgram(frames, channels, rate);
  const output = input.map(() => new Float32Array(QUANTUM));
  const tech = await createTech(module, rate, channels, resolveSettings({}, channels), QUANTUM);
  return { frames, input, output, tech };
}

export function run({ frames, input, output, tech }) {
  let sum = 0;
  for (let at = 0; at < frames; at += QUANTUM) {
    tech.process(input, at, output, 0, QUANTUM);
    sum += output[0][0];
  }
  tech.destroy();
  return sum;
}
