// The browser client end to end: Debian's chromium on the page that the real host's portal serves,
// the host controller on the X server with a known window, and a second host (its own key, the same
// desktop) in the same namespace, found over mDNS and reached through the relay.
//   PRAVIO_TEST_HOST=... node --test host.test.mjs        (inside scripts/testenv)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { once } from 'node:events';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, root } from '../../support/web/FakePortal.mjs';
import { freePort, hostEnvironment, lines, stop, stopAll } from '../../support/processes.mjs';
import { askToPair, openPortal, stateWait } from '../../support/portal.mjs';

const program = process.env.PRAVIO_TEST_HOST;

// Every host of this file has a name of its own: the hosts of other tests in the same mDNS
// namespace would otherwise share the computer's name with them and rename them.
const hostNames = { x11: `Browser host ${process.pid}`, far: `Browser far ${process.pid}`, synthetic: `Browser synthetic ${process.pid}` };

function startHost(home, port, args = []) {
  const name = hostNames[path.basename(home)];
  return lines(spawn(program, [...args, '--name', name], { env: hostEnvironment(home, port), stdio: ['ignore', 'pipe', 'pipe'] }),
    { stderr: false, ms: 20000 });
}

const fixture = { width: 640, height: 400, colour: [0x33, 0x66, 0xcc] };
let browser;
let window;
let home;
let port;
let host;
let page;
let context;
let origin;
let selfID;

before(async () => {
  window = lines(spawn(path.join(root, 'tests/support/web/fixture_window.py'),
    ['--width', String(fixture.width), '--height', String(fixture.height), '--title', 'Known blue'],
    { stdio: ['ignore', 'pipe', 'pipe'] }), { stderr: false, ms: 20000 });
  await window.line(/^ready$/);
  home = mkdtempSync(path.join(tmpdir(), 'pravio-browser-e2e-'));
  port = await freePort();
  host = startHost(path.join(home, 'x11'), port);
  await host.line(/^PORT (\d+)/);
  origin = `https://127.0.0.1:${port + 100}`;
  browser = await launchBrowser();
  context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1000, height: 760 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  context.setDefaultTimeout(stateWait);
  page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
});

after(async () => {
  await browser?.close();
  await stopAll();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function toastSays(words, ms = 15000) {
  await page.waitForFunction((t) => {
    const box = document.getElementById('toast');
    return !box.hidden && box.textContent === t;
  }, words, { timeout: ms });
}

async function pixelAt(fx, fy) {
  return page.evaluate(([x, y]) => {
    const canvas = document.getElementById('picture');
    const data = canvas.getContext('2d').getImageData(Math.round(canvas.width * x), Math.round(canvas.height * y), 1, 1).data;
    return [data[0], data[1], data[2]];
  }, [fx, fy]);
}

const near = (a, b, tolerance = 24) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

test('the page lists the serving host; a wrong code keeps the link and the printed code pairs', async () => {
  await openPortal(page, origin + '/');
  const list = await page.evaluate(async () => (await (await fetch('/api/hosts')).json()).hosts);
  assert.equal(list[0].this, true);
  assert.equal(list[0].os, 'linux');
  selfID = list[0].id;
  assert.equal(await page.textContent(`.deviceCard[data-id="${selfID}"] .badge`), 'Unpaired');

  const from = host.lines.length;
  await askToPair(page);
  const code = (await host.line(/^PAIRING (\d{8})$/, from))[1];
  const wrong = code === '00000000' ? '11111111' : '00000000';
  await page.fill('#code', wrong);
  await page.waitForFunction(() => document.getElementById('pairStatus').textContent === 'That code is wrong.');
  await page.fill('#code', code.slice(0, 4) + ' ' + code.slice(4));
  await page.waitForSelector('#catalog:not([hidden])');
  const pins = await page.evaluate(() => JSON.parse(localStorage.getItem('pravio.pins')));
  assert.deepEqual(Object.keys(pins), [selfID]);
});

test('the catalog shows the screen and the known window with their previews', async () => {
  await page.waitForSelector('#screens .tile');
  // The window list may come before the known window is on it: wait for its tile.
  await page.waitForFunction(() => [...document.querySelectorAll('#windows .tile .name')].some((e) => e.textContent === 'Known blue'));
  await page.waitForSelector('#screens .tile .thumb img', { timeout: stateWait });
  const blue = page.locator('#windows .tile', { hasText: 'Known blue' });
  await blue.locator('.thumb img').waitFor({ timeout: stateWait });
  assert.ok((await blue.locator('.thumb img').getAttribute('src')).startsWith('blob:'));
});

test('the window streams to its known colour and takes clicks and typing', async () => {
  await page.locator('#windows .tile', { hasText: 'Known blue' }).click();
  await page.waitForSelector('#stage:not([hidden])');
  await page.waitForFunction(() => document.getElementById('overlay').hidden && document.getElementById('picture').width > 0,
    null, { timeout: stateWait });
  await page.waitForFunction(() => {
    const canvas = document.getElementById('picture');
    const d = canvas.getContext('2d').getImageData(Math.round(canvas.width / 2), Math.round(canvas.height * 0.6), 1, 1).data;
    return d[2] > 150 && d[0] < 100;
  }, null, { timeout: stateWait });
  assert.ok(near(await pixelAt(0.5, 0.6), fixture.colour), String(await pixelAt(0.5, 0.6)));

  // A click at a fraction of the picture lands at that fraction of the window.
  const box = await page.locator('#picture').boundingBox();
  const from = window.lines.length;
  await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.75);
  const click = await window.line(/^click (\d+) (\d+) 1$/, from);
  assert.ok(Math.abs(Number(click[1]) - fixture.width * 0.5) <= 3, click[0]);
  assert.ok(Math.abs(Number(click[2]) - fixture.height * 0.75) <= 3, click[0]);

  // Typing goes to the focused entry of the window (a click in it first).
  await page.mouse.click(box.x + box.width * (60 / fixture.width), box.y + box.height * (22 / fixture.height));
  await page.keyboard.type('hello');
  await window.line(/^text "hello"$/, from);
});

test('paste sends the browser\'s clipboard to the host before Control+V', { todo: 'the test host has no pasteboard' }, async () => {
  const from = window.lines.length;
  await page.evaluate(() => navigator.clipboard.writeText(' pasted'));
  await page.keyboard.press('Control+KeyV');
  await window.line(/^text "hello pasted"$/, from, 5000);
});

test('a reload keeps the pairing: the host opens without a code', async () => {
  await page.reload();
  await page.waitForSelector('#hosts .deviceCard');
  assert.equal(await page.textContent(`.deviceCard[data-id="${selfID}"] .badge`), 'Paired');
  const from = host.lines.length;
  await page.click(`.deviceCard[data-id="${selfID}"]`);
  await page.waitForSelector('#catalog:not([hidden])');
  await page.waitForSelector('#windows .tile');
  assert.equal(host.lines.slice(from).some((l) => l.startsWith('PAIRING')), false);
});

test('the host restarting brings the stream back after the loss', async () => {
  await page.locator('#windows .tile', { hasText: 'Known blue' }).click();
  await page.waitForFunction(() => document.getElementById('overlay').hidden && document.getElementById('picture').width > 0,
    null, { timeout: stateWait });
  // Gone without a word, as after a crash or a pulled cable: the page keeps the stream to reopen.
  const gone = once(host, 'exit');
  host.kill('SIGKILL');
  await gone;
  await page.waitForFunction(() => document.getElementById('overlay').textContent === 'Reconnecting', null, { timeout: stateWait });
  host = startHost(path.join(home, 'x11'), port);
  await host.line(/^PORT (\d+)/);
  // The page comes back on its own: the stream again, or the catalog when the new host did not
  // know the window yet when the page asked for it again.
  const back = await page.waitForFunction(() => {
    if (!document.getElementById('stage').hidden && document.getElementById('overlay').hidden &&
      document.getElementById('picture').width > 0) return 'stream';
    return !document.getElementById('catalog').hidden && document.querySelector('#windows .tile') ? 'catalog' : false;
  }, null, { timeout: 30000 });
  if ((await back.jsonValue()) === 'catalog') {
    await page.locator('#windows .tile', { hasText: 'Known blue' }).click();
  }
  await page.waitForFunction(() => {
    const canvas = document.getElementById('picture');
    if (document.getElementById('stage').hidden || canvas.width === 0) return false;
    const d = canvas.getContext('2d').getImageData(Math.round(canvas.width / 2), Math.round(canvas.height * 0.6), 1, 1).data;
    return d[2] > 150 && d[0] < 100;
  }, null, { timeout: stateWait });
  assert.match(await page.textContent('#titleText'), / › Known blue$/);
  await page.click('#back');
  await page.waitForSelector('#catalog:not([hidden])');
});

test('a second host in the namespace is listed and reached through the relay', async () => {
  const farPort = await freePort();
  const far = startHost(path.join(home, 'far'), farPort);
  await far.line(/^PORT (\d+)/);
  await page.click('#back');
  await page.waitForSelector('#home:not([hidden])');
  // Hosts of other tests may be listed too: the far host is the one with its name.
  await page.waitForFunction((name) => [...document.querySelectorAll('#hosts .deviceCard .name')].some((e) => e.textContent === name),
    hostNames.far, { timeout: stateWait });
  const list = await page.evaluate(async () => (await (await fetch('/api/hosts')).json()).hosts);
  const other = list.find((h) => h.name === hostNames.far);
  assert.ok(other && !other.this, JSON.stringify(list));
  const from = far.lines.length;
  await page.click(`.deviceCard[data-id="${other.id}"]`);
  await page.waitForSelector('#pair:not([hidden])', { timeout: stateWait });
  const code = (await far.line(/^PAIRING (\d{8})$/, from))[1];
  await page.fill('#code', code);
  await page.waitForSelector('#catalog:not([hidden])');
  await page.waitForSelector('#screens .tile');
  const pins = await page.evaluate(() => JSON.parse(localStorage.getItem('pravio.pins')));
  assert.deepEqual(Object.keys(pins).sort(), [selfID, other.id].sort());
});

test('five wrong codes lock pairing out', async () => {
  const stranger = await browser.newContext({ ignoreHTTPSErrors: true });
  try {
    const other = await stranger.newPage();
    await other.goto(origin + '/');
    await other.waitForSelector(`.deviceCard[data-id="${selfID}"]`);
    const from = host.lines.length;
    await other.click(`.deviceCard[data-id="${selfID}"]`);
    await other.waitForSelector('#pair:not([hidden])');
    const code = (await host.line(/^PAIRING (\d{8})$/, from))[1];
    const wrongs = ['00000000', '11111111', '22222222', '33333333', '44444444', '55555555'].filter((c) => c !== code);
    let locked = false;
    for (const wrong of wrongs.slice(0, 5)) {
      await other.fill('#code', '');
      await other.fill('#code', wrong);
      const outcome = await other.waitForFunction(() => {
        const status = document.getElementById('pairStatus').textContent;
        const box = document.getElementById('toast');
        if (!box.hidden && box.textContent.startsWith('Too many wrong codes')) return 'locked';
        return status === 'That code is wrong.' ? 'wrong' : false;
      }, null, { timeout: stateWait });
      if ((await outcome.jsonValue()) === 'locked') {
        locked = true;
        break;
      }
      await other.evaluate(() => { document.getElementById('pairStatus').textContent = ''; });
    }
    assert.equal(locked, true);
    await other.waitForSelector('#home:not([hidden])');
  } finally {
    await stranger.close();
  }
});

test('a synthetic host shows its desktop after pairing', async () => {
  const synthPort = await freePort();
  const synth = startHost(path.join(home, 'synthetic'), synthPort, ['--synthetic']);
  await synth.line(/^PORT (\d+)/);
  const own = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1000, height: 700 } });
  try {
    const view = await own.newPage();
    await openPortal(view, `https://127.0.0.1:${synthPort + 100}/`);
    const from = synth.lines.length;
    await askToPair(view);
    await view.fill('#code', (await synth.line(/^PAIRING (\d{8})$/, from))[1]);
    await view.waitForSelector('#catalog:not([hidden]), #stage:not([hidden])');
    if (await view.locator('#catalog').isVisible()) {
      await view.locator('#screens .tile').first().click();
    }
    await view.waitForFunction(() => {
      const canvas = document.getElementById('picture');
      if (!document.getElementById('overlay').hidden || canvas.width < 100) return false;
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const seen = new Set();
      for (let i = 0; i < data.length; i += 4 * 997) seen.add((data[i] >> 4) * 256 + (data[i + 1] >> 4) * 16 + (data[i + 2] >> 4));
      return seen.size > 8;
    }, null, { timeout: stateWait });
  } finally {
    await own.close();
    await stop(synth);
  }
});
