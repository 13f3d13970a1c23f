// The WebAssembly tech's processor time against the native tech's on the
// same 10 minutes of stereo and 5 minutes of 7.1 at 48 kHz (the program of
// tests/web/bench_program.h), in 128-frame host buffers: the native tech on
// its fastest kernels, on the SSE2 baseline (a build without the AVX2
// kernels) and on the plain path (a build with TAMBORIX_NO_SIMD, the code
// the WebAssembly build runs), the WebAssembly tech (its plain and its SIMD128
// module) in Node and in headless Chromium (the page's main thread), in one
// run. Prints a Markdown table.
//
//   node web/bench/bench.js NATIVE_BUILD SSE2_BUILD PLAIN_BUILD   (web/bench/bench.sh)
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { Browser, serve } from '../test/browser.js';
import { DIST } from '../test/support.js';
import { QUANTUM, prepare, run } from './run.js';

const RATE = 48000;
const CASES = [
  { name: 'stereo, 10 min', channels: 2, seconds: 600 },
  { name: '7.1, 5 min', channels: 8, seconds: 300 },
];
const ROUNDS = Number(process.env.TAMBORIX_BENCH_ROUNDS ?? 3);

const [nativeBuild, sse2Build, plainBuild] = process.argv.slice(2);

function native(build, c) {
  const program = path.join(build, 'tests', 'web', 'tamborix_tech_script');
  const out = execFileSync(program, ['--bench', String(RATE), String(c.channels), String(c.seconds), String(QUANTUM)]);
  return Number(out.toString().trim());
}

async function inNode(module, c) {
  const prepared = await prepare(module, RATE, c.channels, c.seconds);
  const start = process.cpuUsage();
  run(prepared);
  const used = process.cpuUsage(start);
  return (used.user + used.system) / 1e6;
}

async function threadTime(browser) {
  const { metrics } = await browser.page('Performance.getMetrics');
  return metrics.find((m) => m.name === 'ThreadTime').value;
}

async function inChromium(browser, c, simd) {
  await browser.evaluate(`prepareBench(${RATE}, ${c.channels}, ${c.seconds}, ${simd})`);
  const before = await threadTime(browser);
  await browser.evaluate('runBench()');
  return (await threadTime(browser)) - before;
}

const best = (xs) => Math.min(...xs);

const plainModule = await WebAssembly.compile(readFileSync(path.join(DIST, 'tamborix.wasm')));
const simdModule = await WebAssembly.compile(readFileSync(path.join(DIST, 'tamborix-simd.wasm')));
const server = await serve();
const browser = await Browser.launch();
await browser.page('Performance.enable', { timeDomain: 'threadTicks' });
await browser.goto(`${server.origin}/bench/bench.html`);

const rows = [];
try {
  for (const c of CASES) {
    const t = { fastest: [], sse2: [], plain: [], nodePlain: [], node: [], chromiumPlain: [], chromium: [] };
    // Interleaved rounds, the best of each kept.
    for (let r = 0; r < ROUNDS; r++) {
      t.fastest.push(native(nativeBuild, c));
      t.sse2.push(native(sse2Build, c));
      t.plain.push(native(plainBuild, c));
      t.nodePlain.push(await inNode(plainModule, c));
      t.node.push(await inNode(simdModule, c));
      t.chromiumPlain.push(await inChromium(browser, c, false));
      t.chromium.push(await inChromium(browser, c, true));
    }
    rows.push(Object.fromEntries([['c', c], ...Object.entries(t).map(([k, v]) => [k, best(v)])]));
  }
} finally {
  await browser.close();
  await server.close();
}

const chromiumVersion = execFileSync(process.env.TAMBORIX_CHROMIUM ?? '/usr/bin/chromium', ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] })
  .toString().trim();
console.log(`48000 Hz, host buffers of ${QUANTUM} frames, processor seconds (best of ${ROUNDS}); Node ${process.version}, ${chromiumVersion}\n`);
console.log('| program | native, fastest kernels | native, SSE2 | native, plain | Node, plain | Node, SIMD128 | Chromium, plain | Chromium, SIMD128 | Node SIMD128 / SSE2 | Chromium SIMD128 / SSE2 | Chromium plain / native plain | × real time (Chromium, SIMD128) |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  const f = (x) => x.toFixed(3);
  const q = (x) => x.toFixed(2);
  console.log(`| ${r.c.name} | ${f(r.fastest)} | ${f(r.sse2)} | ${f(r.plain)} | ${f(r.nodePlain)} | ${f(r.node)} | ${f(r.chromiumPlain)} | ${f(r.chromium)} | ` +
    `${q(r.node / r.sse2)} | ${q(r.chromium / r.sse2)} | ${q(r.chromiumPlain / r.plain)} | ${Math.round(r.c.seconds / r.chromium)} |`);
}
