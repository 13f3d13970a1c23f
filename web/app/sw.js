// Keeps the page working offline once it has been loaded: its files and the
// package's are cached on install; a request goes to the server first (so
// that an updated page is seen) and to the cache when the server cannot be
// reached.
const CACHE = 'tamborix-app-v2';
const FILES = [
  './', './index.html', './app.css', './app.js', './decode.js', './listen.js', './plot.js', './wav.js',
  './level-worker.js',
  '../dist/index.js', '../dist/deliver.js', '../dist/load.js', '../dist/node.js', '../dist/offline.js', '../dist/processor.js',
  '../dist/processor-name.js', '../dist/report.js', '../dist/settings.js', '../dist/tech.js',
  '../dist/tamborix.wasm', '../dist/tamborix-simd.wasm',
];

self.addEventListener('install', (event) => {
  // Each file on its own: a package without its SIMD module still installs.
  event.waitUntil(caches.open(CACHE)
    .then((cache) => Promise.all(FILES.map((file) => cache.add(file).catch(() => {}))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  event.respondWith(caches.open(CACHE).then(async (cache) => {
    try {
      const answer = await fetch(event.request);
      if (answer.ok) cache.put(event.request, answer.clone());
      return answer;
    } catch (offline) {
      const kept = await cache.match(event.request);
      if (kept) return kept;
      throw offline;
    }
  }));
});
