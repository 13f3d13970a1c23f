// A chosen file's samples at its own rate. The browser's decoder resamples
// to its context's rate, so the rate is read from the file's header first
// (WAV, FLAC, Ogg Opus and Vorbis, MP3) and the file decoded at it; other
// formats decode at 48 kHz.
const FALLBACK_RATE = 48000;
// OfflineAudioContext's range in the browsers this page serves.
const LOWEST_RATE = 3000;
const HIGHEST_RATE = 768000;

function ascii(bytes, at, n) {
  return String.fromCharCode(...bytes.subarray(at, at + n));
}

function wavRate(view, bytes) {
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    if (ascii(bytes, at, 4) === 'fmt ') return view.getUint32(at + 12, true);
    at += 8 + size + (size & 1);
  }
  return null;
}

function flacRate(bytes) {
  // STREAMINFO, the first metadata block: 20 bits of rate at byte 18.
  return (bytes[18] << 12) | (bytes[19] << 4) | (bytes[20] >> 4);
}

function oggRate(view, bytes) {
  const at = 28 + bytes[26];  // the first packet, after the segment table
  if (ascii(bytes, at, 8) === 'OpusHead') return 48000;
  if (ascii(bytes, at + 1, 6) === 'vorbis') return view.getUint32(at + 12, true);
  return null;
}

const MP3_RATES = [[11025, 12000, 8000], null, [22050, 24000, 16000], [44100, 48000, 32000]];

function mp3Rate(bytes) {
  let at = 0;
  if (ascii(bytes, 0, 3) === 'ID3') {
    at = 10 + ((bytes[6] & 0x7f) << 21 | (bytes[7] & 0x7f) << 14 | (bytes[8] & 0x7f) << 7 | (bytes[9] & 0x7f));
  }
  for (; at + 4 < bytes.length && at < 1 << 20; at++) {
    if (bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) continue;
    const version = (bytes[at + 1] >> 3) & 3;
    const index = (bytes[at + 2] >> 2) & 3;
    if (MP3_RATES[version] && index < 3) return MP3_RATES[version][index];
  }
  return null;
}

// The rate the file's header names, or null.
export function sniffRate(buffer) {
  const bytes = new Uint8Array(buffer);
  const view = new DataView(buffer);
  if (bytes.length < 64) return null;
  const magic = ascii(bytes, 0, 4);
  if ((magic === 'RIFF' || magic === 'RF64') && ascii(bytes, 8, 4) === 'WAVE') return wavRate(view, bytes);
  if (magic === 'fLaC') return flacRate(bytes);
  if (magic === 'OggS') return oggRate(view, bytes);
  return mp3Rate(bytes);
}

// { buffer: AudioBuffer, rate, resampled } of the file's bytes; throws an
// Error whose message says what to do when the browser cannot decode it.
export async function decodeFile(name, bytes) {
  const sniffed = sniffRate(bytes);
  const usable = sniffed !== null && sniffed >= LOWEST_RATE && sniffed <= HIGHEST_RATE;
  const rate = usable ? sniffed : FALLBACK_RATE;
  const context = new OfflineAudioContext({ numberOfChannels: 1, length: 1, sampleRate: rate });
  try {
    const buffer = await context.decodeAudioData(bytes.slice(0));
    return { buffer, rate, resampled: !usable };
  } catch {
    throw new Error(`This browser cannot decode ${name}. Convert it to WAV or FLAC first ` +
      `(for example: ffmpeg -i "${name}" out.wav), or try another browser.`);
  }
}
