// What the end-to-end tests share for a browser on a real host's portal: the browser and a scratch
// home for a test file, opening the portal's page once it serves it, and pairing with the host that
// served it.
import { after, before } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { stopAll } from './processes.mjs';
import { launchBrowser } from './web/FakePortal.mjs';

// How long a test against a real host waits for a state it polls for (a tile, a picture, a
// prompt): the host, its encoder and chromium share a busy machine with the other tests.
export const stateWait = 60000;

// Loads the page, again while the portal is not serving yet (it starts a little after the host
// listens), and waits for the host list.
export async function openPortal(page, url, ms = stateWait) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      await page.goto(url);
      break;
    } catch (error) {
      if (Date.now() > end) throw error;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  await page.waitForSelector('#hosts .deviceCard');
}

// Chromium and a scratch home (a fresh folder named from `prefix`) for the tests of one file, there
// once they run: made before them; after them the browser is closed, every process they started is
// stopped and the home removed.
export function browserAndHome(prefix) {
  const session = {};
  before(async () => {
    session.home = mkdtempSync(path.join(tmpdir(), prefix));
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    await stopAll();
    if (session.home) rmSync(session.home, { recursive: true, force: true });
  });
  return session;
}

// A page in a context of its own on the portal at `url` (the test host's certificate accepted, the
// waits of a real host), its errors logged; resolves with the context and the page.
export async function portalPage(browser, url, ms) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1000, height: 760 } });
  context.setDefaultTimeout(stateWait);
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await openPortal(page, url, ms);
  return { context, page };
}

// Opens the card of the host that served the page and waits for its pairing prompt; resolves with
// that host's id.
export async function askToPair(page) {
  const hosts = await page.evaluate(async () => (await (await fetch('/api/hosts')).json()).hosts);
  const self = hosts.find((h) => h.this).id;
  await page.click(`.deviceCard[data-id="${self}"]`);
  await page.waitForSelector('#pair:not([hidden])');
  return self;
}

// Pairs with the host that served the page, with the code `readCode` resolves with once the prompt
// is up, and waits for its catalog; resolves with the host's id.
export async function pairThisHost(page, readCode) {
  const self = await askToPair(page);
  await page.fill('#code', await readCode());
  await page.waitForSelector('#catalog:not([hidden])');
  return self;
}
