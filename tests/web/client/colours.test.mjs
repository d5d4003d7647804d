// Flat colours on the host's screen, through the real host's capture and H.264 (what the browser
// decodes), the browser's decoder and its drawing on the page's canvas: within one level of what the
// screen holds once the picture is at rest.
//   PRAVIO_TEST_HOST=... node --test colours.test.mjs        (inside scripts/testenv)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, root } from '../../support/web/FakePortal.mjs';
import { freePort, hostEnvironment, lines, stopAll } from '../../support/processes.mjs';
import { askToPair, openPortal, stateWait } from '../../support/portal.mjs';

const program = process.env.PRAVIO_TEST_HOST;
// Colours a converter gets wrong first: strong blues and magentas, the primaries, a mid grey.
const patches = ['#3a6ea5', '#1414e6', '#dc14dc', '#3366cc', '#ff0000', '#00ff00', '#0000ff', '#808080', '#f0c81e', '#202020'];
const side = 48;
const fixture = { width: side * patches.length, height: 200, title: `Colour patches ${process.pid}` };
let browser;
let home;

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'pravio-browser-colours-'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await stopAll();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('ColoursRoundTrip: flat patches come back within one level in the browser', async () => {
  const window = lines(spawn(path.join(root, 'tests/support/web/fixture_window.py'),
    ['--width', String(fixture.width), '--height', String(fixture.height), '--title', fixture.title,
      '--colour', '#000000', '--patches', patches.join(','), '--patch-size', String(side), '--at', '100,100'],
    { stdio: ['ignore', 'pipe', 'pipe'] }), { stderr: false, ms: 20000 });
  await window.line(/^ready$/);
  const port = await freePort();
  const host = lines(spawn(program, ['--name', `Colours host ${process.pid}`],
    { env: hostEnvironment(path.join(home, 'host'), port), stdio: ['ignore', 'pipe', 'pipe'] }), { stderr: false, ms: 20000 });
  await host.line(/^PORT (\d+)/);
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1000, height: 760 } });
  context.setDefaultTimeout(stateWait);
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await openPortal(page, `https://127.0.0.1:${port + 100}/`);
  const from = host.lines.length;
  await askToPair(page);
  await page.fill('#code', (await host.line(/^PAIRING (\d{8})$/, from))[1]);
  await page.waitForSelector('#catalog:not([hidden])');
  await page.locator('#windows .tile', { hasText: fixture.title }).click();
  await page.waitForSelector('#stage:not([hidden])');

  // Each patch's middle on the canvas, as the page shows the picture; the picture is the window
  // (undecorated) at its own size.
  const want = patches.map((hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)));
  const read = () => page.evaluate(([count, size, width, height]) => {
    const canvas = document.getElementById('picture');
    if (document.getElementById('stage').hidden || canvas.width === 0) return null;
    const context = canvas.getContext('2d');
    const seen = [];
    for (let i = 0; i < count; i++) {
      const x = Math.floor(((i + 0.5) * size / width) * canvas.width);
      const y = Math.floor(((height - size / 2) / height) * canvas.height);
      seen.push([...context.getImageData(x, y, 1, 1).data.slice(0, 3)]);
    }
    return seen;
  }, [patches.length, side, fixture.width, fixture.height]);
  const off = (seen) => Math.max(...seen.flatMap((rgb, i) => rgb.map((v, c) => Math.abs(v - want[i][c]))));
  let seen = null;
  const end = Date.now() + stateWait;
  // At rest once the encoder's refinements after the last change are in.
  while (Date.now() < end) {
    seen = await read();
    if (seen && off(seen) <= 1) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(seen, 'no picture');
  assert.ok(off(seen) <= 1, seen.map((rgb, i) => `${patches[i]} as ${rgb.join(',')}`).join('; '));
  await context.close();
});
