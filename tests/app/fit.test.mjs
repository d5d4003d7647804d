// The menu window follows what it shows while it is open: `pravio` on the test X server with a
// tray, read through AT-SPI, with chromium as the device that pairs, watches, is disconnected and
// forgotten while the window stays open. In each state every showing control is laid out inside
// the window and the screen, and the window is as high as it is when opened afresh on that state.
// A screenshot of each state goes to the test output folder.
//   PRAVIO_PROGRAM=... node --test fit.test.mjs        (inside scripts/testenv, with-lan-address.sh)
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { browserAndHome, pairThisHost, portalPage } from '../support/portal.mjs';
import { accepts, codeOnPanel, menu, screenReader, startInTray, until } from './menu_window.mjs';

const output = process.env.PRAVIO_TEST_OUTPUT || tmpdir();
const run = promisify(execFile);

const session = browserAndHome('pravio-fit-e2e-');
let icon;

async function clickIcon() {
  await run('xdotool', ['mousemove', String(icon.x + icon.w / 2), String(icon.y + icon.h / 2), 'click', '1']);
}

// Waits until the window's controls are laid out; its height, with a screenshot of the state.
async function laidOut(state) {
  let height;
  try {
    height = Number(await menu('fit', 'Pravio', 'Quit'));
  } finally {
    await run('import', ['-window', 'root', path.join(output, `menu-window-fit-${state}.png`)]).catch(() => {});
  }
  return height;
}

// The height the window takes when it is opened afresh on the same state.
async function reopened(state) {
  await clickIcon();
  await screenReader('gone', 'Pravio', 'Quit');
  // A second click, not the second half of a double click.
  await new Promise((r) => setTimeout(r, 600));
  await clickIcon();
  await screenReader('text', 'Pravio', 'Quit');
  return laidOut(`${state}-reopened`);
}

async function followsWhileOpen(state, expectation) {
  const open = await laidOut(state);
  const fresh = await reopened(state);
  assert.equal(open, fresh, `${state}: the window is ${open} px high while open and ${fresh} px when opened afresh`);
  expectation?.(open);
  return open;
}

before(() => mkdirSync(output, { recursive: true }));

test('the menu window follows a browser that pairs, watches, is disconnected and forgotten while it is open', async () => {
  let port;
  ({ icon, port } = await startInTray(session.home));
  await clickIcon();
  await screenReader('text', 'Pravio', 'Quit');
  const empty = await followsWhileOpen('mirroring-no-devices');

  // The browser pairs while the window is open: its row comes in.
  const address = await menu('matching', 'Pravio', '^https://10\\.207\\.0\\.1:\\d+$');
  const { context, page } = await portalPage(session.browser, address + '/', 20000);
  const self = await pairThisHost(page, codeOnPanel);
  await screenReader('text', 'Pravio', 'Disconnect');
  const paired = await followsWhileOpen('paired-browser', (h) => assert.ok(h > empty, 'the window grows by the row'));

  // It starts watching a screen.
  await page.locator('#screens .tile').first().click();
  await page.waitForSelector('#stage:not([hidden])');
  await menu('matching', 'Pravio', '^LIVE$');
  await followsWhileOpen('watching-browser');

  // Disconnect: the row stays (paired, not connected) with Forget alone.
  await page.click('#back').catch(() => {});
  await screenReader('press', 'Pravio', 'Disconnect');
  await screenReader('gone', 'Pravio', 'Disconnect');
  await screenReader('text', 'Pravio', 'Forget');
  await followsWhileOpen('disconnected-browser');

  // Forget: the list goes, and the window is as high as with no devices.
  await screenReader('press', 'Pravio', 'Forget');
  await screenReader('gone', 'Pravio', 'Forget');
  await followsWhileOpen('forgotten-browser', (h) => assert.equal(h, empty, 'the window shrinks back'));
  assert.ok(paired > empty);

  // Mirroring off: the ways to watch go, and the window shrinks.
  await menu('toggle', 'Pravio', 'Mirror this computer');
  await until(async () => !(await accepts(port)), 'the listener to close');
  await followsWhileOpen('mirroring-off', (h) => assert.ok(h < empty, 'the window shrinks without the ways to watch'));
  await context.close();
  assert.ok(self);
});
