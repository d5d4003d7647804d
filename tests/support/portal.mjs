// What the end-to-end tests share for a browser on a real host's portal: opening its page once the
// portal serves it, and pairing with the host that served it.

// How long a test against a real host waits for a state it polls for (a tile, a picture, a
// prompt): the host, its encoder and chromium share a busy machine with the other tests.
export const stateWait = 60000;

// Loads the page, again while the portal is not serving yet (it starts a little after the host
// listens), and waits for the host list.
export async function openPortal(page, url, ms = 15000) {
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
