// The program as a person uses it: `pravio` on the test X server, chromium on its portal page, and
// the pairing code read from the program's pairing panel through AT-SPI (as a screen reader
// would) and typed into the page. The program itself never prints the code.
//   PRAVIO_PROGRAM=... node --test program.test.mjs        (inside scripts/testenv)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { root } from '../support/web/FakePortal.mjs';
import { freePort, hostEnvironment, lines, stop } from '../support/processes.mjs';
import { askToPair, browserAndHome, portalPage as openPortalPage, stateWait } from '../support/portal.mjs';

const program = process.env.PRAVIO_PROGRAM;
const python = process.env.PRAVIO_PYTHON || '/usr/bin/python3';
const atspi = path.join(root, 'tests/support/atspi.py');
const run = promisify(execFile);

function startProgram(home, port, args = [], extra = {}) {
  return lines(spawn(program, args, { env: hostEnvironment(home, port, extra), stdio: ['ignore', 'pipe', 'pipe'] }));
}

// The AT-SPI helper, as a screen reader would use it.
async function screenReader(...args) {
  const { stdout } = await run(python, [atspi, ...args], { timeout: 60000 });
  return stdout.trim();
}

// The code the pairing panel shows; the field reads dashes until a prompt is there.
async function codeFromPanel(ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const text = await screenReader('text', 'Pravio', 'Pairing code');
    if (/^\d{8}$/.test(text)) return text;
    if (Date.now() > end) throw new Error(`the panel shows ${JSON.stringify(text)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const session = browserAndHome('pravio-program-e2e-');

function portalPage(webPort) {
  return openPortalPage(session.browser, `https://127.0.0.1:${webPort}/`);
}

test('a browser pairs with the code read from the program\'s panel; Not Now hides it and the code still pairs', async () => {
  const port = await freePort();
  const host = startProgram(path.join(session.home, 'synthetic'), port, ['--synthetic']);
  const webPort = Number((await host.line(/Web: https on port (\d+)/))[1]);

  const first = await portalPage(webPort);
  await askToPair(first.page);
  const code = await codeFromPanel();
  assert.match(await screenReader('text', 'Pravio', 'Not Now'), /Not Now/);
  await first.page.fill('#code', code);
  await first.page.waitForSelector('#catalog:not([hidden])');
  await first.page.waitForSelector('#screens .tile');
  // Paired: the prompt ended and the panel went away.
  await screenReader('gone', 'Pravio', 'Pairing code');

  // A second browser: Not Now hides the panel, and the code it showed still pairs.
  const second = await portalPage(webPort);
  await askToPair(second.page);
  const again = await codeFromPanel();
  await screenReader('press', 'Pravio', 'Not Now');
  await screenReader('gone', 'Pravio', 'Pairing code');
  await second.page.fill('#code', again);
  await second.page.waitForSelector('#catalog:not([hidden])');

  // The code is on the panel only: never in what the program writes.
  const output = host.lines.join('\n');
  assert.equal(output.includes(code), false);
  assert.equal(output.includes(again), false);
  await first.context.close();
  await second.context.close();
  // SIGTERM quits the way Quit does: farewells, then a clean end.
  await stop(host);
  assert.equal(host.exitCode, 0);
});

// Reads the X screen's pixels at the given points, as a screenshot does.
async function screenPixels(points) {
  const { stdout } = await run('import', ['-window', 'root', '-depth', '8', 'rgb:-'],
    { encoding: 'buffer', maxBuffer: 64 << 20 });
  const width = 2560;
  return points.map(([x, y]) => {
    const at = (Math.round(y) * width + Math.round(x)) * 3;
    return [stdout[at], stdout[at + 1], stdout[at + 2]];
  });
}

async function canvasPixels(page, fractions) {
  return page.evaluate((points) => {
    const canvas = document.getElementById('picture');
    const context = canvas.getContext('2d');
    return points.map(([fx, fy]) => Array.from(context.getImageData(
      Math.min(canvas.width - 1, Math.round(canvas.width * fx)),
      Math.min(canvas.height - 1, Math.round(canvas.height * fy)), 1, 1).data.slice(0, 3)));
  }, fractions);
}

// The largest difference between any two of the pixels in one channel.
const spread = (pixels) => Math.max(...[0, 1, 2].map((c) => {
  const values = pixels.map((p) => p[c]);
  return Math.max(...values) - Math.min(...values);
}));

test('the pairing panel never appears in a stream of the display it is shown on', async () => {
  const blue = [0x33, 0x66, 0xcc];
  const backdrop = lines(spawn(path.join(root, 'tests/support/web/fixture_window.py'),
    ['--width', '2560', '--height', '1440', '--title', 'Backdrop'], { stdio: ['ignore', 'pipe', 'pipe'] }));
  await backdrop.line(/^ready$/);
  const port = await freePort();
  // In the light appearance the panel is bright, far from the black that capture paints over it.
  const host = startProgram(path.join(session.home, 'x11'), port, [], { PRAVIO_AUTOCONNECT: '1', PRAVIO_APPEARANCE: 'light' });
  const webPort = Number((await host.line(/Web: https on port (\d+)/))[1]);

  // One browser pairs and watches the display.
  const watcher = await portalPage(webPort);
  await askToPair(watcher.page);
  const watcherCode = await codeFromPanel();
  // Where the panel shows (it shows there each time: centred on the screen).
  const [px, py, pw, ph] = (await screenReader('extents', 'Pravio', 'Pairing')).split(' ').map(Number);
  await watcher.page.fill('#code', watcherCode);
  await watcher.page.waitForSelector('#screens .tile');
  await watcher.page.locator('#screens .tile').first().click();
  await watcher.page.waitForFunction(() => document.getElementById('overlay').hidden &&
    document.getElementById('picture').width > 0, null, { timeout: stateWait });
  await screenReader('gone', 'Pravio', 'Pairing code');

  // The panel's rectangle, inset from its rounded edges, as a grid of points on the screen.
  const grid = [];
  for (let i = 1; i < 8; ++i) {
    for (let j = 1; j < 6; ++j) grid.push([px + pw * (0.1 + 0.8 * i / 8), py + ph * (0.1 + 0.8 * j / 6)]);
  }
  const fractions = grid.map(([x, y]) => [x / 2560, y / 1440]);
  // Before any prompt the backdrop shows there.
  await watcher.page.waitForFunction((points) => {
    const context = document.getElementById('picture').getContext('2d');
    const canvas = document.getElementById('picture');
    return points.every(([fx, fy]) => {
      const d = context.getImageData(Math.round(canvas.width * fx), Math.round(canvas.height * fy), 1, 1).data;
      return Math.abs(d[0] - 0x33) < 30 && Math.abs(d[1] - 0x66) < 30 && Math.abs(d[2] - 0xcc) < 30;
    });
  }, fractions, { timeout: stateWait });

  // A second browser asks to pair: the panel is on the screen ...
  const second = await portalPage(webPort);
  await askToPair(second.page);
  await codeFromPanel();
  const onScreen = await screenPixels(grid);
  const bright = (p) => p.every((v) => v > 150);
  const lit = onScreen.map(bright);
  assert.ok(lit.filter(Boolean).length >= grid.length / 2, `the panel is not on the screen: ${JSON.stringify(onScreen)}`);
  // ... and the stream shows its place painted over (black, the bare root's colour), never its code or texts.
  await watcher.page.waitForFunction((points) => {
    const context = document.getElementById('picture').getContext('2d');
    const canvas = document.getElementById('picture');
    const [x, y] = points[Math.floor(points.length / 2)];
    const d = context.getImageData(Math.round(canvas.width * x), Math.round(canvas.height * y), 1, 1).data;
    return !(Math.abs(d[0] - 0x33) < 30 && Math.abs(d[1] - 0x66) < 30 && Math.abs(d[2] - 0xcc) < 30);
  }, fractions, { timeout: stateWait });
  for (let look = 0; look < 5; ++look) {
    const streamed = await canvasPixels(watcher.page, fractions);
    assert.ok(spread(streamed) <= 40, `the stream shows the panel: ${JSON.stringify(streamed)}`);
    streamed.forEach((p, i) => {
      if (lit[i]) assert.ok(p.every((v) => v < 60), `the stream shows the panel at ${grid[i]}: ${p}`);
    });
    assert.equal(streamed.some((p) => blue.every((v, c) => Math.abs(p[c] - v) < 30)), false);
    await new Promise((r) => setTimeout(r, 200));
  }
  await watcher.context.close();
  await second.context.close();
  await stop(host);
  await stop(backdrop);
});
