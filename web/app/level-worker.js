// Levels a file's channels away from the page, so that it stays
// responsive: { channels, rate, mode, preset } in (preset null for none),
// progress messages, then { done: { channels, report, reportReason,
// delivery } } (the channels transferred).
import { levelBuffer } from '../dist/index.js';

self.onmessage = async ({ data }) => {
  try {
    const { channels, rate, mode, preset } = data;
    const result = await levelBuffer(channels, rate, {
      mode,
      preset,
      onProgress: (done) => self.postMessage({ progress: done }),
    });
    const { report, reportReason, delivery } = result;
    self.postMessage({ done: { channels: result.channels, report, reportReason, delivery } },
      result.channels.map((a) => a.buffer));
  } catch (e) {
    self.postMessage({ error: String(e?.message ?? e) });
  }
};
