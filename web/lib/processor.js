// The AudioWorklet side of TamborixLevelerNode: one tech fed the render
// quanta as host buffers (the tech's FIFO gathers them into its blocks).
// The module arrives compiled in processorOptions, since a worklet cannot
// fetch. Nothing is allocated in process().
import { PARAMETERS, PARAMETER_NAMES } from './settings.js';
import { PROCESSOR_NAME } from './processor-name.js';
import { createTechNow } from './tech.js';
// Web Audio's render quantum.
const QUANTUM_FRAMES = 128;

function clamp(name, value) {
  const p = PARAMETERS[name];
  return Math.min(p.max, Math.max(p.min, Math.round(value)));
}

class TamborixLevelerProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return PARAMETER_NAMES.map((name) => ({
      name,
      defaultValue: PARAMETERS[name].default,
      minValue: PARAMETERS[name].min,
      maxValue: PARAMETERS[name].max,
      automationRate: 'k-rate',
    }));
  }

  constructor(options) {
    super();
    const { module, channels, settings } = options.processorOptions;
    this.names = PARAMETER_NAMES;
    this.tech = createTechNow(module, sampleRate, channels, settings, QUANTUM_FRAMES);
    // The stream's delay with leveling on and off, the tech's own figures:
    // the node picks one by its leveling parameter, so that process()
    // never posts a message.
    this.port.postMessage({ type: 'ready', latency: { on: this.tech.latencyWith(1), off: this.tech.latencyWith(0) } });
  }

  // A parameter whose rounded value changed since the last quantum goes to
  // the tech before this quantum's frames.
  applyParameters(parameters) {
    const tech = this.tech;
    for (let k = 0; k < this.names.length; k++) {
      const name = this.names[k];
      const value = clamp(name, parameters[name][0]);
      if (value !== tech.values[name]) tech.set(name, value);
    }
  }

  process(inputs, outputs, parameters) {
    this.applyParameters(parameters);
    const output = outputs[0];
    const frames = output[0] ? output[0].length : QUANTUM_FRAMES;
    this.tech.process(inputs[0], 0, output, 0, frames);
    return true;
  }
}

registerProcessor(PROCESSOR_NAME, TamborixLevelerProcessor);
