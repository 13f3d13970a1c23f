// Headless Chromium for the package's tests: Debian's browser driven through
// its DevTools protocol over a pipe (--remote-debugging-pipe), pages served
// from web/ on 127.0.0.1, and every request the page makes recorded.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { WEB } from './support.js';

export const CHROMIUM = process.env.TAMBORIX_CHROMIUM ?? '/usr/bin/chromium';
const LOOPBACK = '127.0.0.1';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.css': 'text/css', '.json': 'application/json', '.wav': 'audio/wav', '.svg': 'image/svg+xml' };

// Serves the files under web/, and `extra` (path → Buffer) beside them.
export function serve(extra = {}) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, `http://${LOOPBACK}`);
    // A folder's page is its index.html.
    const name = decodeURIComponent(url.pathname).replace(/\/$/, '/index.html');
    let body = extra[name];
    if (body === undefined) {
      const file = path.join(WEB, path.normalize(name));
      if (!file.startsWith(WEB + path.sep) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
        res.writeHead(404).end();
        return;
      }
      body = readFileSync(file);
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(name)] ?? 'application/octet-stream',
      'cache-control': 'no-store' });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, LOOPBACK, () => resolve({
      origin: `http://${LOOPBACK}:${server.address().port}`,
      // The browser keeps its connections open: they are cut, not waited for.
      close: () => new Promise((done) => {
        server.close(done);
        server.closeAllConnections();
      }),
    }));
  });
}

// One browser and one page in it. `requests` lists every URL the page asked
// for.
export class Browser {
  static async launch() {
    const profile = mkdtempSync(path.join(tmpdir(), 'tamborix-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync', '--disable-extensions',
      '--disable-default-apps', '--mute-audio', '--disable-dev-shm-usage', `--user-data-dir=${profile}`, '--remote-debugging-pipe'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const child = spawn(CHROMIUM, [...args, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const browser = new Browser(child, profile);
    // Every target, the page's workers and service workers included, is
    // attached and its network watched.
    await browser.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true });
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    browser.session = sessionId;
    browser.watched.add(sessionId);
    await browser.watch(sessionId, false);
    await browser.page('Page.enable');
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = [];
    this.requests = [];
    this.console = [];
    this.watched = new Set();
    this.stderr = '';
    child.stderr.on('data', (d) => { this.stderr = (this.stderr + d).slice(-4000); });
    let pending = '';
    child.stdio[4].on('data', (chunk) => {
      pending += chunk.toString('utf8');
      let end;
      while ((end = pending.indexOf('\0')) >= 0) {
        this.receive(JSON.parse(pending.slice(0, end)));
        pending = pending.slice(end + 1);
      }
    });
    this.exited = new Promise((resolve) => child.on('exit', resolve));
    this.exited.then(() => {
      for (const { reject } of this.waiting.values()) reject(new Error(`chromium exited: ${this.stderr}`));
    });
  }

  // Records the network and console of the target of `sessionId`, and
  // attaches to the workers it starts.
  async watch(sessionId, waiting) {
    // Sent together, in order: a target that does not answer one (a
    // service worker has no Runtime of a page) must still be let run.
    const calls = [
      this.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: true, flatten: true }, sessionId),
      this.send('Network.enable', {}, sessionId),
      this.send('Runtime.enable', {}, sessionId),
    ];
    if (waiting) calls.push(this.send('Runtime.runIfWaitingForDebugger', {}, sessionId));
    await Promise.all(calls.map((c) => c.catch(() => {})));
  }

  receive(message) {
    if (message.id !== undefined) {
      const call = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    if (message.method === 'Target.attachedToTarget') {
      // The page's own workers, and service workers; the browser's other
      // targets (its own pages) are let run unwatched.
      const { sessionId, targetInfo, waitingForDebugger } = message.params;
      if (this.watched.has(message.sessionId) || targetInfo.type === 'service_worker') {
        this.watched.add(sessionId);
        this.watch(sessionId, waitingForDebugger);
      } else if (waitingForDebugger) {
        this.send('Runtime.runIfWaitingForDebugger', {}, sessionId).catch(() => {});
      }
    }
    if (!this.watched.has(message.sessionId)) {
      for (const listener of this.listeners) listener(message);
      return;
    }
    if (message.method === 'Network.requestWillBeSent') this.requests.push(message.params.request.url);
    if (message.method === 'Runtime.consoleAPICalled') {
      this.console.push(message.params.args.map((a) => a.value ?? a.description).join(' '));
    }
    if (message.method === 'Runtime.exceptionThrown') {
      this.console.push(message.params.exceptionDetails.exception?.description ?? message.params.exceptionDetails.text);
    }
    for (const listener of this.listeners) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  page(method, params = {}) {
    return this.send(method, params, this.session);
  }

  // Resolves on the first event `method` of the page (or of the browser,
  // with `browserWide`) that `accept` takes.
  once(method, accept = () => true, browserWide = false) {
    return new Promise((resolve) => {
      const listener = (m) => {
        if (m.method === method && (browserWide || m.sessionId === this.session) && accept(m.params)) {
          this.listeners.splice(this.listeners.indexOf(listener), 1);
          resolve(m.params);
        }
      };
      this.listeners.push(listener);
    });
  }

  async goto(url) {
    const loaded = this.once('Page.loadEventFired');
    await this.page('Page.navigate', { url });
    await loaded;
  }

  // The value of `expression` in the page, awaited; a thrown error is
  // thrown here with the page's message.
  async evaluate(expression) {
    const r = await this.page('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) {
      throw new Error(`in the page: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    }
    return r.result.value;
  }

  // Resolves once `expression` is true in the page (checked every 50 ms).
  async until(expression, what) {
    for (;;) {
      if (await this.evaluate(`Boolean(${expression})`)) return;
      if (this.child.exitCode !== null) throw new Error(`chromium exited waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // Gives the page's file input `selector` the file at `file`.
  async setInputFile(selector, file) {
    const { root } = await this.page('DOM.getDocument', { depth: 0 });
    const { nodeId } = await this.page('DOM.querySelector', { nodeId: root.nodeId, selector });
    await this.page('DOM.setFileInputFiles', { nodeId, files: [file] });
  }

  // A key pressed and released on what has the focus: `key` and `code` as
  // KeyboardEvent names them, `keyCode` the Windows virtual key.
  async press(key, code, keyCode) {
    for (const type of ['keyDown', 'keyUp']) {
      await this.page('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode });
    }
  }

  // Downloads go into `dir`; resolves to the guid-named file of the next
  // completed download after `start()` runs.
  async download(dir, start) {
    await this.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
    let suggested = null;
    const begun = this.once('Browser.downloadWillBegin', () => true, true).then((p) => { suggested = p.suggestedFilename; return p; });
    const done = this.once('Browser.downloadProgress', (p) => p.state === 'completed', true);
    await start();
    const { guid } = await begun;
    await done;
    return { file: path.join(dir, guid), suggested };
  }

  // A PNG of the page at `width` x `height` CSS pixels (the whole page).
  async screenshot(width, height, mobile) {
    await this.page('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile });
    const { cssContentSize } = await this.page('Page.getLayoutMetrics');
    const clip = { x: 0, y: 0, width, height: Math.max(height, Math.ceil(cssContentSize.height)), scale: 1 };
    const { data } = await this.page('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true, clip });
    return Buffer.from(data, 'base64');
  }

  async close() {
    try {
      await Promise.race([this.send('Browser.close'), this.exited]);
    } catch {
      // Already gone.
    }
    const late = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(late);
    rmSync(this.profile, { recursive: true, force: true });
  }
}
