// The before and after short-term loudness, as the file tool's plot draws
// it: LUFS against time, the input grey, the output blue, silence a gap,
// each curve labelled with its integrated loudness.
const FLOOR_LUFS = -70;
const STEP_SECONDS = 0.1;  // the meter's short-term values come every 100 ms
const MARGIN = { left: 60, right: 14, top: 44, bottom: 36 };

function niceStep(span, count) {
  const raw = span / count;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5, 10]) if (raw <= m * power) return m * power;
  return 10 * power;
}

const minus = (v) => String(v).replace('-', '\u2212');

export function formatLufs(v, unit = 'LUFS') {
  return Number.isFinite(v) ? `${minus(v.toFixed(1))} ${unit}` : '\u2212\u221e';
}

// The plot's height for a width, in CSS pixels: wide screens 42 %, phones
// taller.
function heightFor(width) {
  return Math.round(width < 600 ? width * 0.75 : width * 0.42);
}

// Draws `curves` ([{ label, values: Float64Array, color }]) on `canvas`,
// at the size it is shown in (and the screen's pixel density).
export function drawPlot(canvas, curves) {
  const width = Math.max(280, canvas.clientWidth || canvas.parentElement.clientWidth);
  const height = heightFor(width);
  const density = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * density);
  canvas.height = Math.round(height * density);
  canvas.style.height = `${height}px`;
  const g = canvas.getContext('2d');
  g.setTransform(density, 0, 0, density, 0, 0);
  const style = getComputedStyle(document.body);
  g.clearRect(0, 0, width, height);
  g.fillStyle = '#fff';
  g.fillRect(0, 0, width, height);
  const steps = Math.max(1, ...curves.map((c) => c.values.length));
  const finite = curves.flatMap((c) => Array.from(c.values).filter(Number.isFinite));
  const top = Math.min(0, Math.ceil((Math.max(FLOOR_LUFS + 10, ...finite) + 3) / 5) * 5);
  const bottom = Math.max(FLOOR_LUFS, Math.floor((Math.min(top - 10, ...finite) - 3) / 5) * 5);
  const x0 = MARGIN.left, x1 = width - MARGIN.right, y0 = MARGIN.top, y1 = height - MARGIN.bottom;
  const x = (step) => x0 + ((step + 1) / steps) * (x1 - x0);
  const y = (lufs) => y0 + ((top - Math.max(bottom, lufs)) / (top - bottom)) * (y1 - y0);

  g.font = `${width < 600 ? 12 : 14}px ${style.fontFamily}`;
  g.strokeStyle = '#dcdcdc';
  g.fillStyle = '#5c5c5c';
  g.lineWidth = 1;
  g.textAlign = 'right';
  g.textBaseline = 'middle';
  for (let v = top; v >= bottom; v -= niceStep(top - bottom, 6)) {
    g.beginPath(); g.moveTo(x0, y(v)); g.lineTo(x1, y(v)); g.stroke();
    g.fillText(minus(v), x0 - 8, y(v));
  }
  const seconds = steps * STEP_SECONDS;
  const tick = niceStep(seconds, width < 600 ? 4 : 8);
  g.textAlign = 'center';
  g.textBaseline = 'top';
  for (let s = 0; s <= seconds; s += tick) {
    const px = x0 + (s / seconds) * (x1 - x0);
    g.beginPath(); g.moveTo(px, y0); g.lineTo(px, y1); g.stroke();
    g.fillText(s >= 120 ? `${Math.round(s / 60)} min` : `${Math.round(s)} s`, px, y1 + 8);
  }
  g.save();
  g.translate(12, (y0 + y1) / 2);
  g.rotate(-Math.PI / 2);
  g.fillText('LUFS', 0, 0);
  g.restore();

  g.lineWidth = 2;
  for (const c of curves) {
    g.strokeStyle = c.color;
    g.beginPath();
    let drawing = false;
    c.values.forEach((v, k) => {
      if (!Number.isFinite(v)) { drawing = false; return; }
      if (drawing) g.lineTo(x(k), y(v)); else g.moveTo(x(k), y(v));
      drawing = true;
    });
    g.stroke();
  }
  g.textAlign = 'left';
  g.textBaseline = 'middle';
  // The labels side by side where there is room, else one above the other.
  const stacked = width < 600;
  curves.forEach((c, k) => {
    const lx = stacked ? x0 : x0 + 8 + k * 300;
    const ly = stacked ? 10 + k * 16 : 16;
    g.fillStyle = c.color;
    g.fillRect(lx, ly - 2, 24, 4);
    g.fillStyle = '#1a1a1a';
    g.fillText(c.label, lx + 32, ly);
  });
}
