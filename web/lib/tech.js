// One leveler tech in its own instance of the WebAssembly module, fed
// planar channels (Web Audio's form) in host buffers of up to `maxFrames`
// frames. Everything it needs is allocated here, so that process() never
// allocates.
import { PARAMETERS, PARAMETER_NAMES, hostLayout } from './settings.js';

const FLOAT_BYTES = 4;

// The tech stores a decibel value as a rounded linear factor and reads it
// back truncated toward zero: a value it took reads back as itself or one
// dB closer to zero.
function readsBackAsTaken(name, set, back) {
  if (name === 'mode' || PARAMETERS[name].max === 1) return back === set;
  if (set < 0) return back === set || back === set + 1;
  if (set > 0) return back === set || back === set - 1;
  return back === 0;
}

export class Tech {
  // `instance` is a fresh instance of the package's module.
  constructor(instance, rate, channels, settings, maxFrames) {
    const ex = instance.exports;
    ex._initialize();
    this.ex = ex;
    this.channels = channels;
    const { host, positions } = hostLayout(channels);
    this.host = host;
    this.positions = Int32Array.from(positions);
    // The stream channel each host channel carries, -1 for silence; mono
    // feeds both of the front pair.
    this.sourceOf = new Int32Array(host).fill(-1);
    positions.forEach((p, k) => { this.sourceOf[p] = k; });
    if (channels === 1) this.sourceOf[1] = 0;
    this.maxFrames = maxFrames;
    this.handle = ex.tbx_create(rate, this.host);
    if (this.handle === 0) throw new RangeError(`tamborix: the leveler refused ${channels} channels at ${rate} Hz`);
    const bytes = maxFrames * this.host * FLOAT_BYTES;
    this.inPtr = ex.tbx_alloc(bytes);
    this.outPtr = ex.tbx_alloc(bytes);
    this.valuePtr = ex.tbx_alloc(FLOAT_BYTES);
    if (this.inPtr === 0 || this.outPtr === 0 || this.valuePtr === 0) {
      throw new RangeError('tamborix: no memory for the host buffers');
    }
    this.refreshViews();
    this.values = {};
    for (const name of PARAMETER_NAMES) {
      if (!this.set(name, settings[name])) throw new RangeError(`tamborix: the leveler did not take ${name} ${settings[name]}`);
      const back = this.get(name);
      if (!readsBackAsTaken(name, settings[name], back)) {
        throw new RangeError(`tamborix: the leveler did not take ${name} ${settings[name]}`);
      }
    }
  }

  // Views of the host buffers, made again when the memory has grown.
  refreshViews() {
    const buffer = this.ex.memory.buffer;
    const samples = this.maxFrames * this.host;
    this.input = new Float32Array(buffer, this.inPtr, samples);
    this.output = new Float32Array(buffer, this.outPtr, samples);
    this.word = new Int32Array(buffer, this.valuePtr, 1);
  }

  checkViews() {
    if (this.input.buffer !== this.ex.memory.buffer) this.refreshViews();
  }

  // Sets one parameter by name (PARAMETERS); true when the tech took it.
  set(name, value) {
    this.values[name] = value;
    return this.ex.tbx_set(this.handle, PARAMETERS[name].id, value) === 1;
  }

  get(name) {
    this.checkViews();
    if (this.ex.tbx_get(this.handle, PARAMETERS[name].id, this.valuePtr) !== 1) return undefined;
    return this.word[0];
  }

  // The stream's delay in frames with the leveling as it is set now, or
  // with `leveling` (0 or 1).
  latency() {
    return this.latencyWith(this.values.leveling);
  }

  latencyWith(leveling) {
    return this.ex.tbx_stream_delay(leveling);
  }

  // One host buffer of the interleaved frames in this.input, out to
  // this.output (tests feed the host buffers directly).
  processInterleaved(frames) {
    if (this.ex.tbx_process(this.handle, this.inPtr, frames, this.outPtr) !== 1) {
      throw new Error('tamborix: the leveler failed to process');
    }
  }

  // `frames` frames of the planar `inputs` from `inAt` through the tech into
  // `outputs` at `outAt`. A missing input channel is silence.
  process(inputs, inAt, outputs, outAt, frames) {
    this.checkViews();
    const host = this.host;
    const input = this.input;
    for (let h = 0; h < host; h++) {
      const k = this.sourceOf[h];
      const src = k < 0 ? undefined : inputs[k];
      if (src === undefined) {
        for (let i = 0; i < frames; i++) input[i * host + h] = 0;
      } else {
        for (let i = 0; i < frames; i++) input[i * host + h] = src[inAt + i];
      }
    }
    this.processInterleaved(frames);
    const output = this.output;
    for (let k = 0; k < this.channels; k++) {
      const dst = outputs[k];
      if (dst === undefined) continue;
      const h = this.positions[k];
      for (let i = 0; i < frames; i++) dst[outAt + i] = output[i * host + h];
    }
  }

  destroy() {
    if (this.handle === 0) return;
    this.ex.tbx_destroy(this.handle);
    this.ex.tbx_free(this.inPtr);
    this.ex.tbx_free(this.outPtr);
    this.ex.tbx_free(this.valuePtr);
    this.handle = 0;
  }
}

// The module needs nothing from its host: it is instantiated with no imports.
export const IMPORTS = Object.freeze({});

export async function createTech(module, rate, channels, settings, maxFrames) {
  const instance = await WebAssembly.instantiate(module, IMPORTS);
  return new Tech(instance, rate, channels, settings, maxFrames);
}

// Synchronous, for an AudioWorklet's constructor, which cannot wait.
export function createTechNow(module, rate, channels, settings, maxFrames) {
  return new Tech(new WebAssembly.Instance(module, IMPORTS), rate, channels, settings, maxFrames);
}
