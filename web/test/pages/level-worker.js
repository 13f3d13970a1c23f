// levelBuffer in a module Worker: the interleaved input in, the leveled
// frames (interleaved) and the time levelBuffer took out.
import { levelBuffer } from '/dist/index.js';

self.onmessage = async ({ data }) => {
  try {
    const { input, channels, rate, options } = data;
    const frames = input.length / channels;
    const planar = Array.from({ length: channels }, (_, c) => {
      const a = new Float32Array(frames);
      for (let i = 0; i < frames; i++) a[i] = input[i * channels + c];
      return a;
    });
    const start = performance.now();
    const { channels: leveled } = await levelBuffer(planar, rate, options);
    const seconds = (performance.now() - start) / 1000;
    const output = new Float32Array(frames * channels);
    leveled.forEach((a, c) => { for (let i = 0; i < frames; i++) output[i * channels + c] = a[i]; });
    self.postMessage({ output, seconds }, [output.buffer]);
  } catch (e) {
    self.postMessage({ error: String(e?.message ?? e) });
  }
};
