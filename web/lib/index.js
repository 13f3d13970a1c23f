// The tamborix package: the loudness leveler in WebAssembly, as a Web
// Audio node and as a function over whole buffers.
export { levelBuffer } from './offline.js';
export { PRESETS, deliveryText } from './deliver.js';
export { TamborixLevelerNode } from './node.js';
export { loadModule } from './load.js';
export { LAYOUTS, MAX_CHANNELS, PARAMETERS } from './settings.js';
