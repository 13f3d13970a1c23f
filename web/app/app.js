// The page: a file chosen or dropped, decoded at its own rate, leveled in a
// Worker (levelBuffer) with progress, the before and after loudness shown,
// delivered to a preset where one is chosen (with the verdict shown),
// listened to through the AudioWorklet node, downloaded as WAV.
import { MAX_CHANNELS } from '../dist/index.js';
import { decodeFile } from './decode.js';
import { Listener } from './listen.js';
import { drawPlot, formatLufs } from './plot.js';
import { encodeWav, leveledName } from './wav.js';

const $ = (id) => document.getElementById(id);
const COLORS = { before: '#8a8a8a', after: '#1a66cc' };

const state = {
  name: null,
  decoded: null,   // { buffer, rate, resampled }
  leveled: null,   // { channels, report, reportReason }
  worker: null,
};
const listener = new Listener();

function setState(name) {
  document.body.dataset.state = name;
}

function showMessage(text) {
  $('message').textContent = text;
  $('message').hidden = text === '';
}

function selectedMode() {
  return Number(document.querySelector('input[name="mode"]:checked').value);
}

function selectedPreset() {
  return $('preset').value || null;
}

function planar(buffer) {
  return Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c).slice());
}

const ROWS = [
  ['Integrated loudness', 'integrated', 'LUFS'],
  ['Loudness range', 'range', 'LU'],
  ['True peak', 'truePeak', 'dBTP'],
  ['Maximum short-term loudness', 'shortTermMax', 'LUFS'],
];

function showReport(report, reason) {
  const body = $('report').tBodies[0];
  body.replaceChildren();
  if (report === null) {
    const row = body.insertRow();
    const cell = row.insertCell();
    cell.colSpan = 3;
    cell.textContent = `No loudness report: ${reason}.`;
    return;
  }
  for (const [label, key, unit] of ROWS) {
    const row = body.insertRow();
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = label;
    row.append(th);
    row.insertCell().textContent = formatLufs(report.input[key], unit);
    row.insertCell().textContent = formatLufs(report.output[key], unit);
  }
  redrawPlot();
}

// The plot of the last report, drawn again when the page's width changes.
function redrawPlot() {
  const report = state.leveled?.report;
  if (!report) return;
  drawPlot($('plot'), [
    { label: `before, integrated ${formatLufs(report.input.integrated)}`, values: report.input.shortTerm, color: COLORS.before },
    { label: `after, integrated ${formatLufs(report.output.integrated)}`, values: report.output.shortTerm, color: COLORS.after },
  ]);
}

// The verdict on the delivered file: met or missed, each requirement with
// its margin (the words of the tool's --verdict), and the tool's report line.
function requirementLines(d) {
  const lines = [];
  if (d.hasTarget) {
    if (!d.verdictMeasurable) {
      lines.push([false, 'Loudness: fail (too short for an integrated loudness)']);
    } else {
      lines.push([d.loudnessPass, `Loudness ${formatLufs(d.achievedLufs)}: ${d.loudnessPass ? 'pass' : 'fail'}, ` +
        `${Math.abs(d.loudnessMarginLu).toFixed(1)} LU ${d.loudnessPass ? 'inside' : 'outside'} the tolerance ` +
        `(${formatLufs(d.targetLufs)} \u00b1${d.toleranceLu.toFixed(1)} LU)`]);
    }
  }
  const peak = Number.isFinite(d.truePeakMarginDb)
    ? `, ${Math.abs(d.truePeakMarginDb).toFixed(1)} dB ${d.truePeakPass ? 'under' : 'over'} the ceiling` : '';
  lines.push([d.truePeakPass, `True peak ${formatLufs(d.truePeakDbtp, 'dBTP')}: ${d.truePeakPass ? 'pass' : 'fail'}` +
    `${peak} (${formatLufs(d.ceilingDbtp, 'dBTP')})`]);
  if (d.hasShortTermMax) {
    const margin = Number.isFinite(d.shortTermMarginLu)
      ? `, ${Math.abs(d.shortTermMarginLu).toFixed(1)} LU ${d.shortTermPass ? 'under' : 'over'} the limit` : '';
    lines.push([d.shortTermPass, `Short-term maximum ${formatLufs(d.shortTermMaxLufs)}: ` +
      `${d.shortTermPass ? 'pass' : 'fail'}${margin} (${formatLufs(d.shortTermMaxLimitLufs)})`]);
  }
  return lines;
}

function showDelivery(d) {
  $('delivery').hidden = d === null;
  $('listen-note').hidden = d === null;
  if (d === null) return;
  $('verdict').textContent = `Delivery to ${d.preset}: ${d.met ? 'met' : 'missed'}` +
    (d.measurable ? `, gain ${d.gainDb >= 0 ? '+' : ''}${d.gainDb.toFixed(1)} dB` : ', no gain');
  $('verdict').dataset.met = String(d.met);
  $('requirements').replaceChildren(...requirementLines(d).map(([pass, text]) => {
    const li = document.createElement('li');
    li.className = pass ? 'pass' : 'fail';
    li.textContent = text;
    return li;
  }));
  $('verdict-line').textContent = d.text;
}

function setBusy(busy) {
  for (const id of ['play', 'download-24', 'download-float']) $(id).disabled = busy;
}

// Levels the decoded file with the chosen mode in a fresh Worker.
function level() {
  const { buffer, rate } = state.decoded;
  state.worker?.terminate();
  const worker = new Worker(new URL('./level-worker.js', import.meta.url), { type: 'module' });
  state.worker = worker;
  state.leveled = null;
  setBusy(true);
  setState('leveling');
  $('result').hidden = false;
  $('progress').value = 0;
  $('progress').hidden = false;
  $('status').textContent = `Leveling ${state.name} (${buffer.numberOfChannels} channels, ${rate} Hz, ` +
    `${buffer.duration.toFixed(1)} s)\u2026`;
  worker.onmessage = ({ data }) => {
    if (data.progress !== undefined) {
      $('progress').value = data.progress;
      return;
    }
    worker.terminate();
    state.worker = null;
    if (data.error) {
      showMessage(`The leveler stopped: ${data.error}`);
      setState('failed');
      return;
    }
    state.leveled = data.done;
    $('progress').hidden = true;
    $('status').textContent = `Leveled ${state.name} with mode ${selectedMode()}` +
      (data.done.delivery ? `, delivered to ${data.done.delivery.preset}` : '') +
      (state.decoded.resampled ? ` (the browser decoded it at ${rate} Hz)` : '') + '.';
    showReport(data.done.report, data.done.reportReason);
    showDelivery(data.done.delivery);
    setBusy(false);
    setState('leveled');
  };
  showDelivery(null);
  worker.postMessage({ channels: planar(buffer), rate, mode: selectedMode(), preset: selectedPreset() });
}

async function open(file) {
  listener.stop();
  showMessage('');
  state.name = file.name;
  setState('decoding');
  try {
    const decoded = await decodeFile(file.name, await file.arrayBuffer());
    if (decoded.buffer.numberOfChannels > MAX_CHANNELS) {
      throw new Error(`${file.name} has ${decoded.buffer.numberOfChannels} channels; the leveler takes 1 to ${MAX_CHANNELS}.`);
    }
    state.decoded = decoded;
  } catch (e) {
    state.decoded = null;
    $('result').hidden = true;
    showMessage(e.message);
    setState('undecodable');
    return;
  }
  level();
}

function download(format) {
  const bytes = encodeWav(state.leveled.channels, state.decoded.rate, format);
  const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = leveledName(state.name);
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function togglePlay() {
  if (listener.playing) {
    listener.stop();
    return;
  }
  $('play').textContent = 'Stop';
  await listener.play(state.decoded.buffer, selectedMode(), () => { $('play').textContent = 'Play'; });
}

function wire() {
  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    if (file) open(file);
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const file = e.dataTransfer.files[0];
    if (file) open(file);
  });
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener('change', () => { if (state.decoded) { listener.stop(); level(); } });
  }
  $('preset').addEventListener('change', () => { if (state.decoded) { listener.stop(); level(); } });
  $('play').addEventListener('click', togglePlay);
  $('leveling').addEventListener('change', () => listener.setLeveled($('leveling').checked));
  $('download-24').addEventListener('click', () => download('pcm24'));
  $('download-float').addEventListener('click', () => download('float'));
  new ResizeObserver(redrawPlot).observe($('result'));
}

wire();
setState('ready');
// Once loaded, the page and the leveler keep working offline.
if ('serviceWorker' in navigator) navigator.serviceWorker.register('./sw.js').catch(() => {});
