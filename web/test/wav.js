// WAV files of float samples, as the tests need them: reading the tool's
// output and other programs' files (fmt and data chunks), and writing
// inputs the generators cannot make.
import { readFileSync, writeFileSync } from 'node:fs';

const FLOAT_FORMAT = 3;
const EXTENSIBLE_FORMAT = 0xfffe;

const PCM_FORMAT = 1;

function sample(b, at, fmt) {
  if (fmt.format === FLOAT_FORMAT) return b.readFloatLE(at);
  return b.readIntLE(at, 3) / 8388608;
}

// { rate, channels: [Float32Array per channel] } of a 32-bit float or a
// 24-bit PCM WAV file (PCM scaled by 2^-23).
export function readFloatWav(file) {
  const b = readFileSync(file);
  if (b.toString('latin1', 0, 4) !== 'RIFF' || b.toString('latin1', 8, 12) !== 'WAVE') {
    throw new Error(`${file} is not a WAV file`);
  }
  let fmt = null;
  for (let at = 12; at + 8 <= b.length;) {
    const id = b.toString('latin1', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    const body = at + 8;
    if (id === 'fmt ') {
      let format = b.readUInt16LE(body);
      if (format === EXTENSIBLE_FORMAT) format = b.readUInt16LE(body + 24);
      fmt = { format, channels: b.readUInt16LE(body + 2), rate: b.readUInt32LE(body + 4), bits: b.readUInt16LE(body + 14) };
    } else if (id === 'data') {
      const float = fmt?.format === FLOAT_FORMAT && fmt.bits === 32;
      const pcm24 = fmt?.format === PCM_FORMAT && fmt.bits === 24;
      if (!float && !pcm24) throw new Error(`${file} holds neither 32-bit float nor 24-bit PCM samples`);
      const width = fmt.bits / 8;
      const n = Math.floor(Math.min(size, b.length - body) / width / fmt.channels);
      const channels = Array.from({ length: fmt.channels }, () => new Float32Array(n));
      for (let i = 0; i < n; i++) {
        for (let c = 0; c < fmt.channels; c++) channels[c][i] = sample(b, body + width * (i * fmt.channels + c), fmt);
      }
      return { rate: fmt.rate, channels };
    }
    at = body + size + (size & 1);
  }
  throw new Error(`${file} has no data chunk`);
}

// A 32-bit float WAV file: plain (no channel mask), or extensible with
// `mask` (WAVE_FORMAT_EXTENSIBLE's speaker bits) when one is given.
export function writeFloatWav(file, rate, channels, mask = null) {
  const n = channels[0].length;
  const count = channels.length;
  const data = n * count * 4;
  const fmtSize = mask === null ? 16 : 40;
  const head = 20 + fmtSize + 8;
  const b = Buffer.alloc(head + data);
  b.write('RIFF', 0, 'latin1');
  b.writeUInt32LE(head - 8 + data, 4);
  b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(fmtSize, 16);
  b.writeUInt16LE(mask === null ? FLOAT_FORMAT : EXTENSIBLE_FORMAT, 20);
  b.writeUInt16LE(count, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * count * 4, 28);
  b.writeUInt16LE(count * 4, 32);
  b.writeUInt16LE(32, 34);
  if (mask !== null) {
    b.writeUInt16LE(22, 36);   // the extension's size
    b.writeUInt16LE(32, 38);   // valid bits
    b.writeUInt32LE(mask, 40);
    // The IEEE float sub-format GUID: 00000003-0000-0010-8000-00aa00389b71.
    Buffer.from('0300000000001000800000aa00389b71', 'hex').copy(b, 44);
  }
  b.write('data', head - 8, 'latin1');
  b.writeUInt32LE(data, head - 4);
  for (let i = 0; i < n; i++) {
    for (let c = 0; c < count; c++) b.writeFloatLE(channels[c][i], head + 4 * (i * count + c));
  }
  writeFileSync(file, b);
}
