// Our browser client through the portal against noVNC through websockify to x11vnc, on the same X
// display with the same window (1920x1080) panning a picture across itself at the display's rate, like
// moving video, measured the same way
// in chromium: pictures shown per second (canvas changes seen at each animation frame), bytes received
// per second on the WebSocket, and key-to-picture latency (a key flips a square beside the focused
// entry; timed from the key press until the canvas shows the other colour).
//   node BrowserBench.mjs TEST_HOST_PROGRAM       (inside scripts/testenv, with DISPLAY set)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { once } from 'node:events';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const { chromium } = require(path.join(root, 'node_modules/playwright-core'));

const WIDTH = 1920;
const HEIGHT = 1080;
const SECONDS = Number(process.env.PRAVIO_BENCH_SECONDS || 10);
const KEYS = Number(process.env.PRAVIO_BENCH_KEYS || 20);
const children = [];

function start(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
  children.push(child);
  child.lines = [];
  let pending = '';
  child.stdout.on('data', (data) => {
    pending += data;
    const parts = pending.split('\n');
    pending = parts.pop();
    for (const line of parts) {
      child.lines.push(line);
      child.emit('line', line);
    }
  });
  child.stderr.on('data', (data) => {
    if (process.env.PRAVIO_BENCH_VERBOSE) process.stderr.write(data);
  });
  return child;
}

function lineMatching(child, pattern, ms = 20000) {
  const seen = child.lines.map((l) => l.match(pattern)).find(Boolean);
  if (seen) return Promise.resolve(seen);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no line ' + pattern)), ms);
    const listen = (line) => {
      const m = line.match(pattern);
      if (!m) return;
      clearTimeout(timer);
      child.off('line', listen);
      resolve(m);
    };
    child.on('line', listen);
    child.once('exit', (code) => reject(new Error(`${child.spawnfile} exited (${code}) before ${pattern}`)));
  });
}

async function freePort() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

async function waitForPort(port, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('nothing listens on ' + port);
}

// Counts every WebSocket byte the page receives, for either client; the sockets stay native ones.
function countBytes() {
  window.__bytes = 0;
  const Native = window.WebSocket;
  function Counting(url, protocols) {
    const ws = protocols === undefined ? new Native(url) : new Native(url, protocols);
    ws.addEventListener('message', (event) => {
      const data = event.data;
      window.__bytes += data.byteLength ?? data.size ?? data.length ?? 0;
    });
    return ws;
  }
  Counting.prototype = Native.prototype;
  Object.assign(Counting, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  window.WebSocket = Counting;
}

// Runs in the page: pictures shown per second over `seconds`, and the bytes received meanwhile.
async function measureFlow([selector, seconds]) {
  const canvas = document.querySelector(selector);
  const probe = new OffscreenCanvas(96, 54);
  const ctx = probe.getContext('2d', { willReadFrequently: true });
  let last = null;
  let changes = 0;
  let frames = 0;
  const bytes0 = window.__bytes;
  const t0 = performance.now();
  await new Promise((resolve) => {
    const step = () => {
      ctx.drawImage(canvas, 0, 0, 96, 54);
      const data = ctx.getImageData(0, 0, 96, 54).data;
      let hash = 0;
      for (let i = 0; i < data.length; i += 4) hash = (hash * 31 + data[i] + data[i + 1] * 7 + data[i + 2] * 13) | 0;
      if (last !== null && hash !== last) changes += 1;
      last = hash;
      frames += 1;
      if (performance.now() - t0 >= seconds * 1000) resolve();
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const span = (performance.now() - t0) / 1000;
  return { fps: changes / span, bytesPerSecond: (window.__bytes - bytes0) / span, refreshes: frames / span };
}

// Runs in the page: where the magenta or green square is, as canvas pixels.
function findSquare(selector) {
  const canvas = document.querySelector(selector);
  const ctx = canvas.getContext('2d', { willReadFrequently: true }) || null;
  const probe = new OffscreenCanvas(canvas.width, canvas.height);
  const pctx = probe.getContext('2d', { willReadFrequently: true });
  pctx.drawImage(canvas, 0, 0);
  const data = pctx.getImageData(0, 0, canvas.width, canvas.height).data;
  const xs = [];
  const ys = [];
  for (let y = 0; y < canvas.height; y += 2) {
    for (let x = 0; x < canvas.width; x += 2) {
      const i = (y * canvas.width + x) * 4;
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      if ((r > 200 && g < 70 && b > 200) || (r < 70 && g > 200 && b < 70)) {
        xs.push(x);
        ys.push(y);
      }
    }
  }
  void ctx;
  if (xs.length < 10) return null;
  xs.sort((a, b) => a - b);
  ys.sort((a, b) => a - b);
  return { x: xs[xs.length >> 1], y: ys[ys.length >> 1] };
}

// Runs in the page: arms a watch on one pixel; the next key press starts the clock and the first
// animation frame whose pixel differs by more than 120 from the colour before stops it.
function armKeyWatch(selector, spot) {
  const canvas = document.querySelector(selector);
  const probe = new OffscreenCanvas(1, 1);
  const ctx = probe.getContext('2d', { willReadFrequently: true });
  const colour = () => {
    ctx.drawImage(canvas, spot.x, spot.y, 1, 1, 0, 0, 1, 1);
    return ctx.getImageData(0, 0, 1, 1).data;
  };
  const before = colour();
  window.__latency = new Promise((resolve) => {
    let t0 = 0;
    const started = () => { if (!t0) t0 = performance.now(); };
    window.addEventListener('keydown', started, { capture: true, once: true });
    const end = performance.now() + 2000;
    const step = () => {
      const now = colour();
      const d = Math.abs(now[0] - before[0]) + Math.abs(now[1] - before[1]) + Math.abs(now[2] - before[2]);
      if (t0 && d > 120) resolve(performance.now() - t0);
      else if (performance.now() > end) resolve(null);
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
}

async function keyLatency(page, selector, focus) {
  const spot = await page.evaluate(findSquare, selector);
  if (!spot) throw new Error('no square on ' + selector);
  const times = [];
  let misses = 0;
  for (let k = 0; k < KEYS; k += 1) {
    await focus();
    await page.evaluate(([s, p]) => armKeyWatch(s, p), [selector, spot]);
    await page.keyboard.press('KeyX');
    const ms = await page.evaluate(() => window.__latency);
    if (ms === null) misses += 1;
    else times.push(ms);
    await new Promise((r) => setTimeout(r, 250));
  }
  times.sort((a, b) => a - b);
  return { median: times.length ? times[Math.floor((times.length - 1) / 2)] : NaN, misses, n: times.length };
}

async function newPage(browser) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: WIDTH + 40, height: HEIGHT + 120 } });
  await context.addInitScript(countBytes);
  await context.addInitScript(`${armKeyWatch.toString()}; window.armKeyWatch = armKeyWatch;`);
  return context.newPage();
}

async function runNoVNC(browser) {
  const vnc = await freePort();
  const web = await freePort();
  start('x11vnc', ['-display', process.env.DISPLAY, '-localhost', '-rfbport', String(vnc), '-nopw', '-shared', '-forever',
    '-clip', `${WIDTH}x${HEIGHT}+0+0`, '-quiet', '-noxdamage']);
  await waitForPort(vnc);
  start('websockify', ['--web', '/usr/share/novnc', `127.0.0.1:${web}`, `127.0.0.1:${vnc}`]);
  await waitForPort(web);
  const page = await newPage(browser);
  await page.goto(`http://127.0.0.1:${web}/vnc.html?autoconnect=true&host=127.0.0.1&port=${web}&resize=off&reconnect=false`);
  if (process.env.PRAVIO_BENCH_VERBOSE) {
    page.on('console', (m) => console.error('page:', m.text()));
    page.on('crash', () => console.error('page crashed'));
    page.on('close', () => console.error('page closed'));
    page.on('pageerror', (e) => console.error('page error', e));
    setTimeout(() => page.screenshot({ path: '/tmp/novnc.png' }).catch(() => {}), 8000);
  }
  await page.waitForFunction(() => {
    const canvas = document.querySelector('canvas');
    return canvas && canvas.width >= 1000 && canvas.height >= 500;
  }, null, { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 1500));
  const flow = await page.evaluate(measureFlow, ['canvas', SECONDS]);
  const focus = () => page.focus('canvas').catch(() => {});
  const latency = await keyLatency(page, 'canvas', focus);
  await page.context().close();
  return { ...flow, latency };
}

async function runPravio(browser, hostProgram) {
  // The host keeps its key and settings in a folder of its own; its portal listens 100 above its port.
  const home = mkdtempSync(path.join(tmpdir(), 'pravio-bench-host-'));
  children.push({ kill: () => rmSync(home, { recursive: true, force: true }) });
  let port = await freePort();
  while (port + 100 > 65535) port = await freePort();
  const host = start(hostProgram, [], {
    env: {
      ...process.env, PRAVIO_PORT: String(port), XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'), XDG_STATE_HOME: path.join(home, 'state'),
    },
  });
  await lineMatching(host, /^PORT (\d+)/);
  await waitForPort(port + 100);
  const codeLine = lineMatching(host, /^PAIRING (\d{8})/);
  codeLine.catch(() => {});
  const page = await newPage(browser);
  await page.goto(`https://127.0.0.1:${port + 100}/?probe=1`);
  await page.click('#hosts .deviceCard');
  await page.waitForSelector('#pair:not([hidden])');
  await page.fill('#code', (await codeLine)[1]);
  await page.waitForSelector('#catalog:not([hidden])');
  await page.locator('#windows .tile', { hasText: 'Bench sweep' }).first().click();
  await page.waitForFunction(() => document.getElementById('overlay').hidden && document.getElementById('picture').width >= 1000,
    null, { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 1500));
  const flow = await page.evaluate(measureFlow, ['#picture', SECONDS]);
  const latency = await keyLatency(page, '#picture', () => page.focus('#picture'));
  await page.context().close();
  return { ...flow, latency };
}

async function main() {
  const hostProgram = process.argv[2];
  const texture = path.join(tmpdir(), `pravio-bench-texture-${process.pid}.png`);
  execFileSync('convert', ['-size', `${WIDTH}x${HEIGHT}`, '-seed', '7', 'plasma:fractal', '-blur', '0x1', '-modulate', '100,40', texture]);
  const window = start(path.join(root, 'tests/support/web/fixture_window.py'),
    ['--width', String(WIDTH), '--height', String(HEIGHT), '--texture', texture, '--title', 'Bench sweep']);
  children.push({ kill: () => rmSync(texture, { force: true }) });
  await lineMatching(window, /^ready$/);
  const args = [];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: process.env.PRAVIO_CHROMIUM || '/usr/bin/chromium', args });
  try {
    const novnc = await runNoVNC(browser);
    if (!hostProgram) {
      console.log(JSON.stringify(novnc));
      return;
    }
    const ours = await runPravio(browser, hostProgram);
    const show = (name, r) => console.log(`${name}: ${r.fps.toFixed(1)} pictures/s (of ${r.refreshes.toFixed(0)} refreshes), ` +
      `${(r.bytesPerSecond / 1e6).toFixed(2)} MB/s, key to picture median ${r.latency.median.toFixed(1)} ms ` +
      `(${r.latency.n} timed, ${r.latency.misses} missed)`);
    show('noVNC', novnc);
    show('Pravio', ours);
    console.log(`BENCH browser_fps_pravio ${ours.fps.toFixed(1)} fps`);
    console.log(`BENCH browser_fps_novnc ${novnc.fps.toFixed(1)} fps`);
    console.log(`BENCH browser_fps_vs_novnc ${(ours.fps / novnc.fps).toFixed(2)} ratio`);
    console.log(`BENCH browser_bytes_vs_novnc ${(ours.bytesPerSecond / novnc.bytesPerSecond).toFixed(3)} ratio`);
    console.log(`BENCH browser_key_latency_vs_novnc ${(ours.latency.median / novnc.latency.median).toFixed(2)} ratio`);
  } finally {
    await browser.close();
    for (const child of children) child.kill('SIGTERM');
  }
}

main().catch((error) => {
  console.error(error);
  for (const child of children) child.kill('SIGTERM');
  process.exit(1);
});
