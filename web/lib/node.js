// TamborixLevelerNode: the leveler in a Web Audio graph.
//
//   const node = await TamborixLevelerNode.create(context, { channels: 2 });
//   source.connect(node).connect(context.destination);
//
// Its parameters are k-rate AudioParams named as the options (settings.js);
// a change takes effect from the next render quantum.
import { loadModule } from './load.js';
import { checkChannels, resolveSettings } from './settings.js';
import { PROCESSOR_NAME } from './processor-name.js';

const PROCESSOR_URL = new URL('./processor.js', import.meta.url);
const DEFAULT_CHANNELS = 2;

// Outside Web Audio (Node, a Worker) the class exists but cannot be made.
const Base = globalThis.AudioWorkletNode ?? class {
  constructor() {
    throw new Error('tamborix: TamborixLevelerNode needs Web Audio (AudioWorkletNode)');
  }
};

const registered = new WeakMap();

function addProcessor(context) {
  if (!registered.has(context)) {
    const added = context.audioWorklet.addModule(PROCESSOR_URL);
    registered.set(context, added);
    added.catch(() => registered.delete(context));
  }
  return registered.get(context);
}

export class TamborixLevelerNode extends Base {
  // Resolves to a node for `context` with `options` (settings.js, plus
  // `channels`, 1 to 8, and `module`, a compiled module to reuse).
  static async create(context, options = {}) {
    const channels = checkChannels(options.channels ?? DEFAULT_CHANNELS);
    const settings = resolveSettings(options, channels);
    const module = options.module ?? (await loadModule());
    await addProcessor(context);
    const node = new TamborixLevelerNode(context, channels, settings, module);
    await node.ready;
    return node;
  }

  constructor(context, channels, settings, module) {
    super(context, PROCESSOR_NAME, {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [channels],
      channelCount: channels,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
      parameterData: settings,
      processorOptions: { module, channels, settings },
    });
    this.channels = channels;
    // The tech's own figures with leveling on and off, from the worklet
    // once it has started.
    this.latencies = null;
    this.ready = new Promise((resolve, reject) => {
      this.onprocessorerror = (event) => reject(event.error ?? new Error('tamborix: the leveler failed to start'));
      this.port.onmessage = ({ data }) => {
        if (data.type !== 'ready') return;
        this.latencies = data.latency;
        resolve();
      };
    });
  }

  // The stream's delay in frames with the leveling as its parameter now
  // reads: the output's frame n + latencyFrames carries the input's frame n.
  get latencyFrames() {
    if (this.latencies === null) return undefined;
    return this.parameters.get('leveling').value >= 0.5 ? this.latencies.on : this.latencies.off;
  }

  get latencySeconds() {
    return this.latencyFrames / this.context.sampleRate;
  }
}
