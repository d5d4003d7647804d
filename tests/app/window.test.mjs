// The program's menu window as a person (or a screen reader) uses it: `pravio` on the test X
// server with a tray, driven through AT-SPI and xdotool, with chromium as the watching device.
// Runs with a veth pair in the test namespace (with-lan-address.sh), so this computer has a LAN
// address (10.207.0.1) that the browser address can be made from.
//   PRAVIO_PROGRAM=... node --test window.test.mjs        (inside scripts/testenv, as root)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import { promisify } from 'node:util';
import { watch } from '../support/processes.mjs';
import { browserAndHome, pairThisHost, portalPage } from '../support/portal.mjs';
import { accepts, codeOnPanel, menu, screenReader, startInTray, until } from './menu_window.mjs';

const run = promisify(execFile);
const lanAddress = '10.207.0.1';

function track(child) {
  child.lines = [];
  const take = (data) => child.lines.push(...String(data).split('\n'));
  child.stdout?.on('data', take);
  child.stderr?.on('data', (data) => {
    if (process.env.PRAVIO_TEST_VERBOSE) process.stderr.write(data);
    take(data);
  });
  return watch(child);
}

const session = browserAndHome('pravio-window-e2e-');

test('the tray opens the window at its icon; the switch closes and opens the listener; a paired browser is disconnected and forgotten; the browser address opens the portal', async () => {
  const { host, port, icon } = await startInTray(session.home, { output: 'pipe', take: track });

  // The tray click opens the window just below the icon, around its middle.
  await run('xdotool', ['mousemove', String(icon.x + icon.w / 2), String(icon.y + icon.h / 2), 'click', '1']);
  await screenReader('text', 'Pravio', 'Quit');
  const [x, y, w] = (await menu('extents', 'Pravio', 'Mirror this computer on Another Device'))
    .split(' ').map(Number);
  assert.ok(y > icon.y + icon.h && y < icon.y + icon.h + 80, `the window's top (${y}) is just below the icon`);
  assert.ok(x < icon.x + icon.w && x + 600 > icon.x - w, 'the window is beside the icon');

  // Mirroring off: connections are refused; on again: accepted.
  assert.equal(await menu('checked', 'Pravio', 'Mirror this computer'), '1');
  await menu('toggle', 'Pravio', 'Mirror this computer');
  await until(async () => !(await accepts(port)), 'the listener to close');
  assert.equal(await menu('checked', 'Pravio', 'Mirror this computer'), '0');
  await menu('toggle', 'Pravio', 'Mirror this computer');
  await until(() => accepts(port), 'the listener to open again');

  // The browser address the window shows opens the portal's page.
  const address = await menu('matching', 'Pravio', `^https://${lanAddress.replaceAll('.', '\\.')}:\\d+$`);
  const { context, page } = await portalPage(session.browser, address + '/', 20000);

  // The browser pairs with the code the pairing panel shows, and is listed as connected.
  const self = await pairThisHost(page, codeOnPanel);

  // Disconnect: the browser is told so.
  await screenReader('press', 'Pravio', 'Disconnect');
  await page.waitForFunction(() => /disconnected this browser/.test(document.querySelector('#toast')?.textContent));
  await screenReader('gone', 'Pravio', 'Disconnect');

  // Back again (still paired), then Forget: the browser hears "removed" and the row goes.
  await page.click(`.deviceCard[data-id="${self}"]`);
  await page.waitForSelector('#catalog:not([hidden])');
  await screenReader('text', 'Pravio', 'Disconnect');
  await screenReader('press', 'Pravio', 'Forget');
  await page.waitForFunction(() => /removed this browser/.test(document.querySelector('#toast')?.textContent));
  await screenReader('gone', 'Pravio', 'Forget');

  // Quit ends the program a little after the farewells (0.4 s); the process is gone soon after.
  const exited = once(host, 'exit');
  const pressed = Date.now();
  await screenReader('press', 'Pravio', 'Quit');
  await exited;
  const took = Date.now() - pressed;
  console.log(`quit took ${took} ms`);
  assert.equal(host.exitCode, 0);
  assert.ok(took < 5000, `quit took ${took} ms`);
  await context.close();
});
