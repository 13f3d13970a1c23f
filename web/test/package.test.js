// The npm package: `npm pack` in web/ makes a tarball with the module, the
// JavaScript and the types and no install script; a fresh project
// installs it offline and levels a buffer with it in Node.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { DIST, WEB, scratch } from './support.js';

// The files the package's JavaScript loads beside itself
// (`new URL('./NAME', import.meta.url)`): each must be exported, so that a
// bundler or an import of 'tamborix/NAME' finds it, and packed.
function filesLoaded() {
  const names = new Set();
  for (const file of readdirSync(DIST).filter((f) => f.endsWith('.js'))) {
    const text = readFileSync(path.join(DIST, file), 'utf8');
    for (const [, name] of text.matchAll(/new URL\(\s*['"]\.\/([^'"]+)['"]\s*,\s*import\.meta\.url\s*\)/g)) names.add(name);
  }
  return [...names].sort();
}
// web/build.sh leaves the SIMD module out, with a warning, where it does
// not build; the loader then takes the plain one.
const OPTIONAL = new Set(['tamborix-simd.wasm']);

// npm with its cache in the test's folder: nothing of the user's is read
// or written, and the install cannot reach for the registry.
function npm(args, cwd, cache) {
  const env = { ...process.env, npm_config_update_notifier: 'false', npm_config_cache: cache, npm_config_audit: 'false' };
  return execFileSync('npm', args, { cwd, encoding: 'utf8', env });
}

test('npm pack, an offline install in a fresh folder, an import in Node', (t) => {
  const dir = scratch(t);
  const cache = path.join(dir, 'npm-cache');
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', dir], WEB, cache));
  const files = packed.files.map((f) => f.path);
  const simd = existsSync(path.join(WEB, 'dist', 'tamborix-simd.wasm')) ? ['dist/tamborix-simd.wasm'] : [];
  for (const f of ['package.json', 'dist/index.js', 'dist/index.d.ts', 'dist/processor.js', 'dist/tamborix.wasm', ...simd]) {
    assert.ok(files.includes(f), `${f} in the tarball`);
  }
  assert.ok(!files.some((f) => f.startsWith('test/') || f.startsWith('src/')), files.join(' '));
  const manifest = JSON.parse(readFileSync(path.join(WEB, 'package.json'), 'utf8'));
  assert.equal(manifest.name, 'tamborix');
  assert.equal(manifest.scripts?.install ?? manifest.scripts?.postinstall ?? manifest.scripts?.preinstall, undefined);

  const app = path.join(dir, 'app');
  execFileSync('mkdir', [app]);
  writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', private: true, type: 'module' }));
  npm(['install', '--offline', '--no-audit', '--no-fund', path.join(dir, packed.filename)], app, cache);
  assert.ok(existsSync(path.join(app, 'node_modules', 'tamborix', 'dist', 'tamborix.wasm')));
  writeFileSync(path.join(app, 'main.js'), [
    "import { levelBuffer, TamborixLevelerNode } from 'tamborix';",
    'const tone = Float32Array.from({ length: 48000 }, (_, i) => 0.01 * Math.sin(i / 10));',
    'const { channels, latency } = await levelBuffer([tone, tone], 48000);',
    "console.log(JSON.stringify({ frames: channels[0].length, latency, node: typeof TamborixLevelerNode }));",
  ].join('\n'));
  const out = JSON.parse(execFileSync('node', ['main.js'], { cwd: app, encoding: 'utf8' }));
  assert.deepEqual(out, { frames: 48000, latency: 284, node: 'function' });

  // Each file the package loads, through its exports as a bundler finds it.
  const loaded = filesLoaded();
  assert.ok(loaded.includes('tamborix.wasm') && loaded.includes('tamborix-simd.wasm') && loaded.includes('processor.js'),
    loaded.join(' '));
  for (const name of loaded) {
    assert.equal(manifest.exports[`./${name}`], `./dist/${name}`, `${name} in the package's exports`);
    if (OPTIONAL.has(name) && !existsSync(path.join(DIST, name))) continue;
    assert.ok(files.includes(`dist/${name}`), `${name} in the tarball`);
    const resolved = execFileSync('node', ['--input-type=module', '-e',
      `console.log(new URL(import.meta.resolve('tamborix/${name}')).pathname)`], { cwd: app, encoding: 'utf8' }).trim();
    assert.ok(existsSync(resolved), `tamborix/${name} resolves to ${resolved}`);
  }
});
