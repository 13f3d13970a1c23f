// Listening before downloading: the original through TamborixLevelerNode
// (the same leveler, live) beside the original delayed by the node's
// latency, and a switch between the two by a short crossfade, so that
// switching leaves neither a gap nor a click.
import { TamborixLevelerNode } from '../dist/index.js';

const FADE_SECONDS = 0.03;

export class Listener {
  // `context` a context to play in (an OfflineAudioContext in the tests);
  // by default an AudioContext at each file's rate.
  constructor(context = null) {
    this.context = context;
    this.ownsContext = context === null;
    this.source = null;
    this.leveled = true;
  }

  // Plays `buffer` with the leveler's `mode`; resolves once it has started.
  async play(buffer, mode, onEnded = () => {}) {
    this.stop();
    if (this.ownsContext && (this.context === null || this.context.sampleRate !== buffer.sampleRate)) {
      await this.context?.close();
      this.context = new AudioContext({ sampleRate: buffer.sampleRate });
    }
    const context = this.context;
    if (this.ownsContext) await context.resume();
    const channels = buffer.numberOfChannels;
    const node = await TamborixLevelerNode.create(context, { channels, mode });
    this.latency = node.latencySeconds;
    const delay = new DelayNode(context, { delayTime: this.latency, maxDelayTime: 1,
      channelCount: channels, channelCountMode: 'explicit', channelInterpretation: 'discrete' });
    this.wet = new GainNode(context, { gain: this.leveled ? 1 : 0 });
    this.dry = new GainNode(context, { gain: this.leveled ? 0 : 1 });
    const source = new AudioBufferSourceNode(context, { buffer });
    source.connect(node).connect(this.wet).connect(context.destination);
    source.connect(delay).connect(this.dry).connect(context.destination);
    source.onended = () => {
      if (this.source === source) this.source = null;
      onEnded();
    };
    source.start();
    this.source = source;
  }

  stop() {
    if (this.source !== null) {
      const s = this.source;
      this.source = null;
      s.stop();
    }
  }

  get playing() {
    return this.source !== null;
  }

  // Crossfades to the leveled output (true) or the original (false).
  setLeveled(on) {
    this.leveled = on;
    if (this.source === null) return;
    const t = this.context.currentTime;
    for (const [gain, to] of [[this.wet.gain, on ? 1 : 0], [this.dry.gain, on ? 0 : 1]]) {
      gain.cancelScheduledValues(t);
      gain.setValueAtTime(gain.value, t);
      gain.linearRampToValueAtTime(to, t + FADE_SECONDS);
    }
  }
}
