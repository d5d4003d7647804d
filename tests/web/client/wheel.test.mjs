// The browser's wheel against the real host: each notch of a mouse wheel (100 pixels, or 3 lines) is
// one wheel click on the host's X server whatever size the picture is shown at, as a native viewer's
// notch is, and a trackpad's small pixel deltas add up in the same proportion. Counted from the X
// events that the host's window receives.
//   PRAVIO_TEST_HOST=... node --test wheel.test.mjs        (inside scripts/testenv, on a display of its own)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, root } from '../../support/web/FakePortal.mjs';
import { freePort, hostEnvironment, lines, stopAll } from '../../support/processes.mjs';
import { openPortal, pairThisHost, stateWait } from '../../support/portal.mjs';

// Larger than the page shows it: a notch counted in the picture as shown would scroll the host by
// several clicks.
const fixture = { width: 1280, height: 800, title: 'Wheel fixture' };
let window;
let host;
let browser;
let home;
let page;

before(async () => {
  window = lines(spawn(path.join(root, 'tests/support/web/fixture_window.py'),
    ['--width', String(fixture.width), '--height', String(fixture.height), '--title', fixture.title],
    { stdio: ['ignore', 'pipe', 'pipe'] }), { stderr: false, ms: 20000 });
  await window.line(/^ready$/);
  home = mkdtempSync(path.join(tmpdir(), 'pravio-browser-wheel-'));
  const port = await freePort();
  host = lines(spawn(process.env.PRAVIO_TEST_HOST, ['--name', `Browser wheel ${process.pid}`],
    { env: hostEnvironment(path.join(home, 'host'), port), stdio: ['ignore', 'pipe', 'pipe'] }),
  { stderr: false, ms: 20000 });
  await host.line(/^PORT (\d+)/);
  browser = await launchBrowser();
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 760, height: 560 } });
  context.setDefaultTimeout(stateWait);
  page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await openPortal(page, `https://127.0.0.1:${port + 100}/`);
  const from = host.lines.length;
  await pairThisHost(page, async () => (await host.line(/^PAIRING (\d{8})$/, from))[1]);
  await page.waitForFunction((title) => [...document.querySelectorAll('#windows .tile .name')].some((e) => e.textContent === title),
    fixture.title, { timeout: stateWait });
  await page.locator('#windows .tile', { hasText: fixture.title }).click();
  await page.waitForFunction(() => document.getElementById('overlay').hidden && document.getElementById('picture').width > 0,
    null, { timeout: stateWait });
});

after(async () => {
  await browser?.close();
  await stopAll();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('a wheel notch in the browser is one wheel click on the host, a trackpad in proportion', async () => {
  const box = await page.locator('#picture').boundingBox();
  assert.ok(box.height < fixture.height * 0.8, `the picture is shown ${box.width}×${box.height}`);
  // Below the window's entry, on its plain ground.
  const at = { x: box.x + box.width * 0.4, y: box.y + box.height * 0.6 };
  await page.mouse.move(at.x, at.y);
  // Chromium may join wheel events that wait for the same frame: the marker below goes only once
  // the page's own listener has had every wheel event of the case.
  await page.evaluate(() => {
    window.__wheels = 0;
    document.getElementById('picture').addEventListener('wheel', () => { window.__wheels += 1; });
  });
  let wheels = 0;
  const lineNotch = (deltaX, deltaY) => page.evaluate(([x, y, dx, dy]) => {
    document.getElementById('picture').dispatchEvent(new WheelEvent('wheel', {
      deltaX: dx, deltaY: dy, deltaMode: WheelEvent.DOM_DELTA_LINE, clientX: x, clientY: y, bubbles: true, cancelable: true,
    }));
  }, [at.x, at.y, deltaX, deltaY]);
  const cases = [
    { name: 'a notch down', pixels: [[0, 100]], clicks: { down: 1 } },
    { name: 'three notches down', pixels: [[0, 100], [0, 100], [0, 100]], clicks: { down: 3 } },
    { name: 'a notch up', pixels: [[0, -100]], clicks: { up: 1 } },
    { name: 'a notch sideways', pixels: [[100, 0]], clicks: { right: 1 } },
    { name: 'three lines down, as a wheel that counts lines', lines: [0, 3], clicks: { down: 1 } },
    { name: 'a trackpad: ten moves of 10 pixels', pixels: Array(10).fill([0, 10]), clicks: { down: 1 } },
  ];
  for (const c of cases) {
    const from = window.lines.length;
    for (const [dx, dy] of c.pixels || []) await page.mouse.wheel(dx, dy);
    if (c.lines) await lineNotch(...c.lines);
    wheels += (c.pixels || []).length + (c.lines ? 1 : 0);
    await page.waitForFunction((n) => window.__wheels >= n, wheels);
    // A notch to the left after the case marks where its wheel clicks end: the host applies input
    // in order, and the window hands on its wheel clicks in order among themselves (though not
    // always in order with its other input).
    await page.mouse.wheel(-100, 0);
    wheels += 1;
    await page.waitForFunction((n) => window.__wheels >= n, wheels);
    await window.line(/^wheel left$/, from, stateWait);
    const end = window.lines.findIndex((l, i) => i >= from && l === 'wheel left');
    const seen = {};
    for (const l of window.lines.slice(from, end)) {
      const m = l.match(/^wheel (\w+)$/);
      if (m) seen[m[1]] = (seen[m[1]] || 0) + 1;
    }
    assert.deepEqual(seen, c.clicks, `${c.name}: ${window.lines.slice(from).join(' | ')}`);
  }
});
