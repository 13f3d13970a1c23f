// WAV files of the leveled channels: 24-bit PCM (rounded, ties to even,
// clipped at full scale, no dither: the file tool's 24-bit output) or 32-bit
// float, a channel mask beyond two channels.
const PCM = 1;
const FLOAT = 3;
const EXTENSIBLE = 0xfffe;
// The speakers of the package's layouts (FL FR FC LFE BL BR SL SR bits;
// four channels are quad).
const MASKS = [0, 0x4, 0x3, 0x7, 0x33, 0x1f, 0x3f, 0x23f, 0x63f];
const INT24_MAX = 8388607;
// Rounds to the nearest integer, ties to even, as the file tool's quantizer
// does: adding and taking away 1.5 x 2^52 leaves no fraction bits.
const ROUNDING_SHIFT = 6755399441055744;
const roundEven = (v) => (v + ROUNDING_SHIFT) - ROUNDING_SHIFT;

// The WAV file's bytes; `format` is 'pcm24' or 'float'.
export function encodeWav(channels, rate, format) {
  const n = channels.length;
  const frames = channels[0].length;
  const bytesPer = format === 'float' ? 4 : 3;
  const extensible = n > 2;
  const fmtSize = extensible ? 40 : 16;
  const head = 12 + 8 + fmtSize + 8;
  const data = frames * n * bytesPer;
  const out = new ArrayBuffer(head + data);
  const v = new DataView(out);
  const text = (at, s) => { for (let i = 0; i < s.length; i++) v.setUint8(at + i, s.charCodeAt(i)); };
  const tag = format === 'float' ? FLOAT : PCM;
  text(0, 'RIFF');
  v.setUint32(4, head - 8 + data, true);
  text(8, 'WAVEfmt ');
  v.setUint32(16, fmtSize, true);
  v.setUint16(20, extensible ? EXTENSIBLE : tag, true);
  v.setUint16(22, n, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * n * bytesPer, true);
  v.setUint16(32, n * bytesPer, true);
  v.setUint16(34, bytesPer * 8, true);
  if (extensible) {
    v.setUint16(36, 22, true);
    v.setUint16(38, bytesPer * 8, true);
    v.setUint32(40, MASKS[n], true);
    // The sub-format GUID: the format tag, then 0000-0010-8000-00aa00389b71.
    [tag, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71].forEach((b, i) => v.setUint8(44 + i, b));
  }
  text(head - 8, 'data');
  v.setUint32(head - 4, data, true);
  let at = head;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < n; c++) {
      const s = channels[c][i];
      if (format === 'float') {
        v.setFloat32(at, s, true);
        at += 4;
      } else {
        const q = Math.max(-INT24_MAX - 1, Math.min(INT24_MAX, roundEven(s * (INT24_MAX + 1))));
        v.setUint8(at, q & 0xff);
        v.setUint8(at + 1, (q >> 8) & 0xff);
        v.setUint8(at + 2, (q >> 16) & 0xff);
        at += 3;
      }
    }
  }
  return out;
}

// "talk.flac" → "talk-leveled.wav".
export function leveledName(name) {
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}-leveled.wav`;
}
