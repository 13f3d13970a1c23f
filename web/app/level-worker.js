// Levels a file's channels away from the page, so that it stays
// responsive: { channels, rate, mode } in, progress messages, then
// { done: { channels, report, reportReason } } (the channels transferred).
import { levelBuffer } from '../dist/index.js';

self.onmessage = async ({ data }) => {
  try {
    const { channels, rate, mode } = data;
    const result = await levelBuffer(channels, rate, {
      mode,
      onProgress: (done) => self.postMessage({ progress: done }),
    });
    self.postMessage({ done: { channels: result.channels, report: result.report, reportReason: result.reportReason } },
      result.channels.map((a) => a.buffer));
  } catch (e) {
    self.postMessage({ error: String(e?.message ?? e) });
  }
};
