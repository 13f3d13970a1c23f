// The package's WebAssembly module, compiled once per page (or Worker, or
// Node process) from the tamborix.wasm beside this file.
const WASM_URL = new URL('./tamborix.wasm', import.meta.url);

let compiled = null;

async function readBytes() {
  if (WASM_URL.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(WASM_URL);
  }
  const response = await fetch(WASM_URL);
  if (!response.ok) throw new Error(`tamborix: cannot load ${WASM_URL} (${response.status})`);
  return response.arrayBuffer();
}

// The compiled module (a WebAssembly.Module), to hand to levelBuffer or
// TamborixLevelerNode.create as `module` or to keep.
export function loadModule() {
  if (compiled === null) {
    compiled = readBytes().then((bytes) => WebAssembly.compile(bytes));
    compiled.catch(() => { compiled = null; });
  }
  return compiled;
}
