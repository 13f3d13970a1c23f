// The package's WebAssembly module, compiled once per page (or Worker, or
// Node process) from the files beside this one: tamborix-simd.wasm where
// the engine runs WebAssembly SIMD and the package has it, else
// tamborix.wasm. Both give the same floats.
const PLAIN_URL = new URL('./tamborix.wasm', import.meta.url);
const SIMD_URL = new URL('./tamborix-simd.wasm', import.meta.url);

// The smallest module with a SIMD instruction (i8x16.splat): valid where
// the engine has SIMD128.
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 8, 1, 6, 0, 65, 0, 253, 15, 11]);

const compiled = new Map();

async function readBytes(url) {
  if (url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`tamborix: cannot load ${url} (${response.status})`);
  return response.arrayBuffer();
}

function compile(url) {
  if (!compiled.has(url.href)) {
    const module = readBytes(url).then((bytes) => WebAssembly.compile(bytes));
    compiled.set(url.href, module);
    module.catch(() => compiled.delete(url.href));
  }
  return compiled.get(url.href);
}

// The compiled module (a WebAssembly.Module), to hand to levelBuffer or
// TamborixLevelerNode.create as `module` or to keep. `{ simd: false }`
// asks for the plain module.
export async function loadModule({ simd = true } = {}) {
  if (simd && WebAssembly.validate(SIMD_PROBE)) {
    try {
      return await compile(SIMD_URL);
    } catch {
      // A package without its SIMD module: the plain one.
    }
  }
  return compile(PLAIN_URL);
}
