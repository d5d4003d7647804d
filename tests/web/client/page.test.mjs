// The browser client in Debian's chromium against scripted hosts: the cases a real host never
// produces (forged keys, malformed frames, hostile texts) and the page's own flows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { FakeHost, FakePortal, launchBrowser, solidVideo, json, T, b64u, unb64u, frame, cat } from '../../support/web/FakePortal.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function world(names = ['Studio'], options = {}) {
  const hosts = [];
  for (const name of names) hosts.push(await FakeHost.make(name, options));
  const portal = await FakePortal.start(hosts);
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1000, height: 700 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: portal.origin });
  await context.addInitScript(() => {
    window.__revoked = [];
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.revokeObjectURL = (url) => {
      window.__revoked.push(url);
      revoke(url);
    };
  });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  const done = async () => {
    await context.close();
    await portal.stop();
  };
  return { hosts, portal, context, page, done };
}

async function open(w, query = '') {
  await w.page.goto(w.portal.origin + '/' + query);
  await w.page.waitForSelector('#hosts .deviceCard');
}

const toast = (page) => page.locator('#toast');

async function expectToast(page, words) {
  await page.waitForFunction((t) => {
    const box = document.getElementById('toast');
    return !box.hidden && box.textContent === t;
  }, words, { timeout: 10000 });
}

// Opens the host's card and pairs with its code; resolves with the host's side of the link.
async function pairWith(w, host, code = host.code) {
  const connecting = host.nextConnection();
  await w.page.click(`.deviceCard[data-id="${host.id}"]`);
  const connection = await connecting;
  await w.page.waitForSelector('#pair:not([hidden])');
  await w.page.fill('#code', code);
  return connection;
}

// Pairs as pairWith does and waits for the host's catalog.
async function pairedWith(w, host, code = host.code) {
  const connection = await pairWith(w, host, code);
  await w.page.waitForSelector('#catalog:not([hidden])');
  return connection;
}

// The device page shows as soon as the card is pressed; the connection is known by its key only
// once the page has greeted it.
async function connectPaired(w, host) {
  const connecting = host.nextConnection();
  await w.page.click(`.deviceCard[data-id="${host.id}"]`);
  const connection = await connecting;
  await connection.next(T.GREET);
  await w.page.waitForSelector('#catalog:not([hidden])');
  return connection;
}

test('hosts are listed as text, with their count and chips', async () => {
  const w = await world(['Studio', '<img src=x onerror="window.__owned=1">Den', 'Attic']);
  try {
    await open(w);
    const names = await w.page.locator('#hosts .deviceCard .name').allTextContents();
    assert.deepEqual(names, ['Studio', '<img src=x onerror="window.__owned=1">Den', 'Attic']);
    assert.equal(await w.page.locator('#hosts img').count(), 0);
    assert.equal(await w.page.evaluate(() => window.__owned), undefined);
    assert.equal(await w.page.getAttribute('#hosts', 'data-count'), 'many');
    assert.deepEqual(await w.page.locator('#hosts .badge').allTextContents(), ['Unpaired', 'Unpaired', 'Unpaired']);
    assert.equal(await w.page.textContent('#homeFromLabel'), 'Mac, iPhone, iPad, Kelvo');
    // Without the probe's query the console has no probe.
    assert.equal(await w.page.evaluate(() => '__pravioProbe' in window), false);
  } finally {
    await w.done();
  }
});

test('pairing by code: a wrong code keeps the link, the right one pins the host, a reload keeps it', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  try {
    await open(w);
    assert.equal(await w.page.getAttribute('#hosts', 'data-count'), '1');
    assert.equal(await w.page.textContent('#homeFromLabel'), 'Studio');
    const connection = await pairWith(w, host, '8765-4321');
    await w.page.waitForFunction(() => document.getElementById('pairStatus').textContent === 'That code is wrong.');
    assert.equal(await w.page.inputValue('#code'), '8765 4321');
    assert.equal(await w.page.textContent('#pairTitle'), 'Enter the code Studio shows');
    assert.equal(connection.attested, true);
    const greet = (await connection.next(T.GREET)).json;
    assert.deepEqual([greet.protocol, greet.platform, greet.appVersion, greet.codecs, greet.name],
      [2, 'web', 'web-1', ['h264'], 'Chrome on Linux']);

    await w.page.fill('#code', '');
    await w.page.type('#code', '123456789');
    assert.equal(await w.page.inputValue('#code'), '1234 5678');
    await w.page.waitForSelector('#catalog:not([hidden])');
    assert.equal(connection.all(T.PAIR).length, 2, 'each code is submitted once');
    const pins = await w.page.evaluate(() => JSON.parse(localStorage.getItem('pravio.pins')));
    assert.deepEqual(Object.keys(pins), [host.id]);
    assert.equal(pins[host.id].fp, b64u(host.fp));
    assert.equal(pins[host.id].name, 'Studio');
    const fingerprint = b64u(connection.clientFP);

    // Going home keeps the link; its card says so.
    await w.page.click('#back');
    await w.page.waitForFunction(() => document.querySelector('#hosts .badge')?.textContent === 'Connected');
    assert.equal(await w.page.evaluate(() => document.getElementById('homeArrow').classList.contains('live')), true);

    await w.page.reload();
    await w.page.waitForSelector('#hosts .deviceCard');
    assert.equal(await w.page.textContent('#hosts .badge'), 'Paired');
    const again = await connectPaired(w, host);
    assert.equal(b64u(again.clientFP), fingerprint, 'the key survives the reload');
  } finally {
    await w.done();
  }
});

test('too many wrong codes end the link with the lockout notice', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  host.guesses = 2;
  try {
    await open(w);
    const connection = await pairWith(w, host, '00000001');
    await w.page.waitForFunction(() => document.getElementById('pairStatus').textContent === 'That code is wrong.');
    await w.page.fill('#code', '00000002');
    await expectToast(w.page, 'Too many wrong codes. Connect again for a new one.');
    await connection.closed;
    await w.page.waitForSelector('#home:not([hidden])');
    const farewell = await connection.next(T.FAREWELL);
    assert.equal(farewell.json.reason, 'disconnected');
  } finally {
    await w.done();
  }
});

test('a host that could not save the pairing ends the link saying so, and nothing is pinned', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  host.stores = false;
  try {
    await open(w);
    const connection = await pairWith(w, host, host.code);
    await expectToast(w.page, "The host couldn't save the pairing. Try again later.");
    await connection.closed;
    await w.page.waitForSelector('#home:not([hidden])');
    const badge = await w.page.evaluate(() => document.querySelector('#hosts .badge')?.textContent ?? '');
    assert.notEqual(badge, 'Paired');
  } finally {
    await w.done();
  }
});

test('a host that claims to be paired without a pin is asked to unpair and paired by code', async () => {
  const w = await world(['Studio', 'Liar']);
  const [host, liar] = w.hosts;
  // A claim alone never pairs: the host must come back unpaired and the code decide.
  const claim = { [T.GREET]: (c) => c.welcome({ paired: true }) };
  w.portal.scripts.set(host, claim);
  w.portal.scripts.set(liar, claim);
  try {
    await open(w);
    const first = host.nextConnection();
    await w.page.click(`.deviceCard[data-id="${host.id}"]`);
    const connection = await first;
    w.portal.scripts.delete(host);
    const second = host.nextConnection();
    assert.equal((await connection.next(T.FAREWELL)).json.reason, 'removed');
    const redial = await second;
    await w.page.waitForSelector('#pair:not([hidden])');
    assert.equal(await w.page.evaluate(() => localStorage.getItem('pravio.pins')), null);
    await w.page.fill('#code', host.code);
    await w.page.waitForSelector('#catalog:not([hidden])');
    assert.equal(redial.all(T.PAIR).length, 1);

    // A host that keeps claiming is refused after the one request to unpair.
    await w.page.click('#back');
    const liarFirst = liar.nextConnection();
    await w.page.click(`.deviceCard[data-id="${liar.id}"]`);
    await liarFirst;
    const liarSecond = await liar.nextConnection();
    await expectToast(w.page, "Liar couldn’t prove it knows the code.");
    await liarSecond.closed;
    const pins = await w.page.evaluate(() => JSON.parse(localStorage.getItem('pravio.pins')));
    assert.deepEqual(Object.keys(pins), [host.id]);
  } finally {
    await w.done();
  }
});

test('a pairing outcome without the host\'s proof of the code is refused and pins nothing', async () => {
  const rows = [
    { name: 'a wrong proof', extra: { proof: b64u(crypto.getRandomValues(new Uint8Array(32))) } },
    { name: 'no proof', extra: {} },
  ];
  for (const row of rows) {
    const w = await world(['Studio']);
    const [host] = w.hosts;
    w.portal.scripts.set(host, {
      [T.PAIR]: (c) => c.send(T.PAIR_OUTCOME, { ok: true, hostID: host.id, name: host.name, ...row.extra }),
    });
    try {
      await open(w);
      const connection = await pairWith(w, host);
      await expectToast(w.page, "Studio couldn’t prove it knows the code.");
      await connection.closed;
      assert.equal(connection.all(T.PAIR).length, 1, row.name);
      assert.equal(await w.page.evaluate(() => localStorage.getItem('pravio.pins')), null, row.name);
      assert.equal(await w.page.locator('#catalog').isVisible(), false, row.name);
    } finally {
      await w.done();
    }
  }
});

test('identity failures end the link with their notices', async () => {
  const impostor = await FakeHost.make('Impostor');
  const cases = [
    {
      words: "Studio couldn’t prove its key.",
      identity: async (c) => c.identityBody({ nonce: new Uint8Array(16) }),
    },
    { words: 'Studio answered with another key.', identity: async (c) => c.identityBody({ host: impostor }) },
    { words: "Studio sent an ID that doesn’t match its key.", early: true },
    { words: "Studio couldn’t prove its key.", identity: async () => ({ key: 'not*base64', nonce: '', sig: '' }) },
  ];
  for (const item of cases) {
    const w = await world(['Studio']);
    const [host] = w.hosts;
    w.portal.scripts.set(host, {
      [T.IDENTIFY]: async (c, m) => {
        c.clientSPKI = unb64u(m.json.key);
        c.clientNonce = unb64u(m.json.nonce);
        c.clientFP = new Uint8Array(await crypto.subtle.digest('SHA-256', c.clientSPKI));
        if (item.early) {
          c.send(T.WELCOME, { hostID: host.id, name: 'Studio', paired: true });
          return;
        }
        c.send(T.IDENTITY, await item.identity(c));
      },
    });
    try {
      await open(w);
      const connecting = host.nextConnection();
      await w.page.click('.deviceCard');
      const connection = await connecting;
      await expectToast(w.page, item.words);
      await connection.closed;
      await w.page.waitForSelector('#home:not([hidden])');
    } finally {
      await w.done();
    }
  }
});

test('a pinned host with a new key is refused and keeps its pin', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  try {
    await open(w);
    await pairedWith(w, host);
    await w.page.click('#back');
    const pinsBefore = await w.page.evaluate(() => localStorage.getItem('pravio.pins'));
    // The same host ID, another key: put the new key's ID in place by rewriting the stored pin.
    await w.page.evaluate((id) => {
      const pins = JSON.parse(localStorage.getItem('pravio.pins'));
      pins[id].fp = 'A'.repeat(43);
      localStorage.setItem('pravio.pins', JSON.stringify(pins));
    }, host.id);
    await w.page.reload();
    await w.page.waitForSelector('#hosts .deviceCard');
    await w.page.click('.deviceCard');
    await expectToast(w.page, 'Studio has a new key. Forget it and pair again.');
    const pins = await w.page.evaluate(() => JSON.parse(localStorage.getItem('pravio.pins')));
    assert.equal(pins[host.id].fp, 'A'.repeat(43));
    assert.ok(pinsBefore.includes(b64u(host.fp)));
  } finally {
    await w.done();
  }
});

test('farewells: hostile text stays text, "removed" drops the pin only after the key was proved', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  try {
    await open(w);
    const connection = await pairedWith(w, host);
    const hostile = '<img src=x onerror="window.__owned=1"><b>bold</b>';
    connection.send(T.FAREWELL, { reason: 'mystery', message: hostile });
    await expectToast(w.page, hostile);
    assert.equal(await w.page.locator('#toast *').count(), 0);
    assert.equal(await w.page.evaluate(() => window.__owned), undefined);
    connection.close();
    // A loss after an unknown reason is retried; the retry pairs again by pin.
    const retry = await host.nextConnection();
    await w.page.waitForSelector('#catalog:not([hidden])');

    // A "removed" before the identity step (a spoofed relay target) leaves the pin alone.
    await w.page.click('#back');
    w.portal.scripts.set(host, { [T.IDENTIFY]: (c) => c.send(T.FAREWELL, { reason: 'removed' }) });
    retry.send(T.FAREWELL, { reason: 'disconnected' });
    retry.close();
    await w.page.waitForFunction(() => document.querySelector('#hosts .badge')?.textContent === 'Paired');
    const spoofed = host.nextConnection();
    await w.page.click('.deviceCard');
    await (await spoofed).next(T.IDENTIFY);
    await expectToast(w.page, 'Studio removed this browser.');
    assert.ok(await w.page.evaluate((id) => !!JSON.parse(localStorage.getItem('pravio.pins'))[id], host.id));
    (await spoofed).close();
    await w.page.waitForSelector('#home:not([hidden])');

    // The real host, after proving its key, may drop it.
    w.portal.scripts.delete(host);
    const real = host.nextConnection();
    await w.page.click('.deviceCard');
    const proved = await real;
    await w.page.waitForSelector('#catalog:not([hidden])');
    proved.send(T.FAREWELL, { reason: 'removed', message: 'ignored' });
    await expectToast(w.page, 'Studio removed this browser.');
    await w.page.waitForFunction((id) => !JSON.parse(localStorage.getItem('pravio.pins') || '{}')[id], host.id);
    proved.close();
    await w.page.waitForSelector('#home:not([hidden])');
    await w.page.waitForFunction(() => document.querySelector('#hosts .badge')?.textContent === 'Unpaired');
  } finally {
    await w.done();
  }
});

test('malformed and oversized frames: the page skips what it cannot read and refuses a body above 32 MiB', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  try {
    await open(w);
    const connection = await pairedWith(w, host);
    const garbage = new TextEncoder().encode('{not json');
    connection.send(0x7f, garbage);
    connection.send(T.DISPLAYS, garbage);
    connection.send(T.WINDOWS, json({ windows: 'nope' }));
    connection.send(T.THUMBNAIL, Uint8Array.of(0, 0, 1));
    connection.send(T.APP_ICON, Uint8Array.of(0, 200, 65));
    connection.send(T.CURSOR_SHAPE, json({ png: 12 }));
    // Two frames split unevenly over three WebSocket messages.
    const a = frame(T.DISPLAYS, json({
      displays: [{ id: 7, name: '<i>Main</i>', width: 2560, height: 1440 }],
    }));
    const b = frame(T.WINDOWS, json({
      windows: [{ id: 9, title: '', appID: 'term', appName: 'Terminal', width: 10, height: 10 }],
    }));
    const both = cat(a, b);
    connection.sendRaw(both.subarray(0, 5));
    connection.sendRaw(both.subarray(5, a.length + 3));
    await w.page.waitForSelector('#screens .tile');
    assert.equal(await w.page.locator('#windows .tile').count(), 0);
    connection.sendRaw(both.subarray(a.length + 3));
    await w.page.waitForSelector('#windows .tile');
    assert.deepEqual(await w.page.locator('#screens .tile .name').allTextContents(), ['<i>Main</i>']);
    assert.deepEqual(await w.page.locator('#windows .tile .name').allTextContents(), ['Terminal']);
    assert.equal(await w.page.locator('#screens i').count(), 0);
    assert.equal(await w.page.locator('#windowsTitle').isHidden(), false);

    // A PING behind other messages is answered with its own body.
    const ping = Uint8Array.of(1, 2, 3, 4, 5, 6, 7, 8);
    connection.send(T.PING, ping);
    const pongs = async () => connection.all(T.PONG).some((m) => b64u(m.body) === b64u(ping));
    for (let i = 0; i < 50 && !(await pongs()); i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.ok(await pongs());

    // Exactly 32 MiB announced is waited for; one byte more is refused.
    const header = (n) => {
      const bytes = new Uint8Array(16);
      new DataView(bytes.buffer).setUint32(0, n);
      bytes[4] = T.THUMBNAIL;
      return bytes;
    };
    connection.sendRaw(header(33554432));
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await w.page.locator('#catalog').isHidden(), false);
    await w.page.click('#back');
    await w.page.waitForFunction(() => document.querySelector('#hosts .badge')?.textContent === 'Connected');
    const second = host.nextConnection();
    connection.close();
    const next = await second;
    await w.page.waitForFunction(() => document.querySelector('#hosts .badge')?.textContent === 'Connected');
    next.sendRaw(header(33554433));
    await expectToast(w.page, "That isn’t a Pravio device.");
    await next.closed;
    assert.equal((await next.next(T.FAREWELL)).json.reason, 'disconnected');
  } finally {
    await w.done();
  }
});

test('previews replace each other and release the pictures they replace', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  try {
    await open(w);
    const connection = await pairedWith(w, host);
    connection.send(T.DISPLAYS, { displays: [{ id: 3, name: 'Screen', width: 100, height: 50 }] });
    connection.send(T.WINDOWS, { windows: [{ id: 5, title: 'Notes', appID: 'notes', appName: 'Notes', width: 4, height: 4 }] });
    connection.send(T.APPS, { apps: [{ id: 'notes', name: 'Notes' }] });
    await w.page.waitForSelector('#windows .tile');
    const jpeg = execFileSync('convert', ['-size', '32x20', 'xc:#ff0000', 'jpeg:-']);
    const png = execFileSync('convert', ['-size', '16x16', 'xc:#00ff00', 'png:-']);
    const id = Uint8Array.of(0, 0, 0, 5);
    connection.send(T.THUMBNAIL, cat(id, jpeg));
    await w.page.waitForSelector('[data-preview="w5"] img');
    const first = await w.page.getAttribute('[data-preview="w5"] img', 'src');
    connection.send(T.THUMBNAIL, cat(id, jpeg));
    await w.page.waitForFunction((old) => document.querySelector('[data-preview="w5"] img').src !== old, first);
    assert.deepEqual(await w.page.evaluate(() => window.__revoked), [first]);
    const appID = new TextEncoder().encode('notes');
    connection.send(T.APP_ICON, cat(Uint8Array.of(0, appID.length), appID, png));
    await w.page.waitForSelector('#windows .tile .glyph img');
    connection.send(T.APP_ICON, cat(Uint8Array.of(0, appID.length), appID, png));
    await w.page.waitForFunction(() => window.__revoked.length === 2);
    connection.send(T.DISPLAY_THUMBNAIL, cat(Uint8Array.of(0, 0, 0, 3), jpeg));
    await w.page.waitForSelector('[data-preview="d3"] img');
  } finally {
    await w.done();
  }
});

test('a stream decodes to the window’s colour, takes input and ends back in the catalog', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  const video = solidVideo('0x3366cc', 320, 240, 4);
  try {
    await open(w);
    const connection = await pairedWith(w, host);
    connection.send(T.DISPLAYS, { displays: [{ id: 1, name: 'Main', width: 320, height: 240 }] });
    connection.send(T.WINDOWS, { windows: [{ id: 42, title: 'Blue', appID: 'blue', appName: 'Blue', width: 320, height: 240 }] });
    connection.send(T.APPS, { apps: [] });
    await w.page.click('#windows .tile');
    const open_ = await connection.next(T.OPEN_STREAM);
    const stream = open_.stream;
    assert.equal(stream, 1);
    assert.deepEqual(open_.json.source, { kind: 'window', window: 42 });
    assert.equal(open_.json.fit, false);
    assert.equal(open_.json.fps, 60);
    assert.equal(open_.json.quality, 'balanced');
    assert.equal(open_.json.resolution, undefined);
    assert.ok(open_.json.area.width >= 64 && open_.json.area.scale === 1);
    assert.equal(await w.page.textContent('#titleText'), 'Studio › Blue');
    assert.equal(await w.page.textContent('#overlay'), 'Starting');

    // Delta frames before any key frame ask for one, at most once per 400 ms.
    connection.send(T.STREAM_STATE, { state: 'live', width: 320, height: 240, quality: 'balanced' }, stream);
    connection.send(T.VIDEO_CONFIG, video.config, stream);
    for (const f of video.frames.slice(1)) connection.send(T.VIDEO_FRAME, f.body, stream, 0);
    await connection.next(T.REQUEST_KEYFRAME);
    await new Promise((r) => setTimeout(r, 150));
    assert.equal(connection.all(T.REQUEST_KEYFRAME).length, 1);
    connection.send(T.VIDEO_CONFIG, video.config, stream);
    for (const f of video.frames) connection.send(T.VIDEO_FRAME, f.body, stream, f.key ? 1 : 0);
    await w.page.waitForFunction(() => document.getElementById('overlay').hidden);
    const centre = () => w.page.evaluate(() => {
      const canvas = document.getElementById('picture');
      return [...canvas.getContext('2d').getImageData(160, 120, 1, 1).data];
    });
    const blue = (pixel) => Math.abs(pixel[0] - 0x33) < 20 && Math.abs(pixel[1] - 0x66) < 20 && Math.abs(pixel[2] - 0xcc) < 20;
    const pixel = await centre();
    assert.ok(blue(pixel), String(pixel));
    assert.deepEqual(await w.page.evaluate(() => [document.getElementById('picture').width, document.getElementById('picture').height]), [320, 240]);

    // A host short of CPU sends smaller pictures in motion: the picture on show stays until the
    // first of the new size is drawn. Its configuration is taken (the player then asks for a key
    // frame for the delta frames that follow) while the canvas still shows the last picture.
    const smaller = solidVideo('0x3366cc', 160, 120, 2);
    const asked = connection.all(T.REQUEST_KEYFRAME).length;
    connection.send(T.VIDEO_CONFIG, smaller.config, stream);
    for (const until = Date.now() + 30000; connection.all(T.REQUEST_KEYFRAME).length === asked && Date.now() < until;) {
      connection.send(T.VIDEO_FRAME, smaller.frames[1].body, stream, 0);
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(connection.all(T.REQUEST_KEYFRAME).length > asked, 'the smaller configuration was never taken');
    const stillShown = await centre();
    assert.ok(blue(stillShown), String(stillShown));
    for (const f of smaller.frames) connection.send(T.VIDEO_FRAME, f.body, stream, f.key ? 1 : 0);
    await w.page.waitForFunction(() => document.getElementById('picture').width === 160);
    connection.send(T.VIDEO_CONFIG, video.config, stream);
    for (const f of video.frames) connection.send(T.VIDEO_FRAME, f.body, stream, f.key ? 1 : 0);
    await w.page.waitForFunction(() => document.getElementById('picture').width === 320);

    // A click lands where the pointer is, as fractions of the picture.
    const box = await w.page.locator('#picture').boundingBox();
    await w.page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.75);
    const down = await connection.next(T.INPUT);
    const inputs = async () => connection.all(T.INPUT).map((m) => m.json);
    for (let i = 0; i < 40 && !(await inputs()).some((e) => e.t === 'up'); i += 1) await new Promise((r) => setTimeout(r, 25));
    const events = await inputs();
    const press = events.find((e) => e.t === 'down');
    assert.ok(down.stream === stream);
    assert.equal(press.b, 0);
    assert.ok(Math.abs(press.x - 0.25) < 0.01 && Math.abs(press.y - 0.75) < 0.01, JSON.stringify(press));
    await w.page.mouse.click(box.x + 10, box.y + 10, { button: 'right' });
    await w.page.mouse.click(box.x + 10, box.y + 10, { button: 'middle' });
    await w.page.keyboard.press('Shift+KeyA');
    await w.page.mouse.wheel(0, 120);
    await new Promise((r) => setTimeout(r, 300));
    const later = await inputs();
    assert.deepEqual(later.filter((e) => e.t === 'down').map((e) => e.b), [0, 1, 2]);
    const keys = later.filter((e) => e.t === 'key').map((e) => [e.usage, e.down, e.mods]);
    assert.deepEqual(keys, [[225, true, 1], [4, true, 1], [4, false, 1], [225, false, 0]]);
    const scrolls = later.filter((e) => e.t === 'scroll');
    assert.deepEqual(scrolls.map((e) => e.phase), ['began', 'changed', 'ended']);
    // 1.2 notches of a wheel: 1.2 of the host's wheel clicks of 12 pixels, over the window's 240.
    assert.ok(Math.abs(scrolls[1].dy - (-1.2 * 12) / 240) < 1e-6, JSON.stringify(scrolls[1]));

    // The host's pointer moves the drawn cursor once the local mouse has rested.
    connection.send(T.CURSOR_SHAPE, { png: execFileSync('convert', ['-size', '8x8', 'xc:#ffffff', 'png:-']).toString('base64'), width: 8, height: 8, hotX: 0, hotY: 0 });
    await new Promise((r) => setTimeout(r, 350));
    connection.send(T.POINTER, { x: 0.5, y: 0.5 }, stream);
    await w.page.waitForFunction(() => !document.getElementById('cursor').hidden);
    const cursor = await w.page.locator('#cursor').boundingBox();
    assert.ok(Math.abs(cursor.x - (box.x + box.width / 2)) < 2 && Math.abs(cursor.y - (box.y + box.height / 2)) < 2);

    // The stream ending for a reason shows its text and returns to the catalog.
    connection.send(T.STREAM_STATE, { state: 'ended', reason: 'windowClosed' }, stream);
    await expectToast(w.page, 'The window closed.');
    await w.page.waitForSelector('#catalog:not([hidden])');
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(connection.all(T.CLOSE_STREAM).length, 0);
  } finally {
    await w.done();
  }
});

test('paste sends the clipboard ahead of the keys, in order, and not the host\'s own text back', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  try {
    await open(w);
    const connection = await pairedWith(w, host);
    connection.send(T.DISPLAYS, { displays: [{ id: 1, name: 'Main', width: 320, height: 240 }] });
    connection.send(T.WINDOWS, { windows: [] });
    connection.send(T.APPS, { apps: [] });
    const opened = await connection.next(T.OPEN_STREAM);
    connection.send(T.STREAM_STATE, { state: 'live' }, opened.stream);
    await w.page.waitForFunction(() => document.activeElement?.id === 'picture');
    await w.page.evaluate(() => navigator.clipboard.writeText('from the browser'));
    const from = connection.received.length;
    await w.page.keyboard.press('Control+KeyV');
    const sent = async () => connection.received.slice(from)
      .filter((m) => m.type === T.INPUT || m.type === T.CLIPBOARD)
      .map((m) => (m.type === T.CLIPBOARD ? m.json.text : `${m.json.usage}${m.json.down ? '↓' : '↑'}${m.json.mods}`));
    for (let i = 0; i < 40 && (await sent()).length < 5; i += 1) await new Promise((r) => setTimeout(r, 25));
    assert.deepEqual(await sent(), ['224↓2', 'from the browser', '25↓2', '25↑2', '224↑0']);

    // The host's clipboard reaches the browser's; pasting it again sends only the keys.
    connection.send(T.CLIPBOARD, { text: 'from the host' });
    await w.page.waitForFunction(async () => (await navigator.clipboard.readText()) === 'from the host');
    const again = connection.received.length;
    await w.page.keyboard.press('Control+KeyV');
    await new Promise((r) => setTimeout(r, 300));
    const types = connection.received.slice(again).map((m) => m.type);
    assert.equal(types.filter((t) => t === T.INPUT).length, 4);
    assert.equal(types.includes(T.CLIPBOARD), false);
  } finally {
    await w.done();
  }
});

test('a configuration the decoder refuses asks again and keeps the page alive; HEVC is named', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  try {
    await open(w);
    const connection = await pairedWith(w, host);
    connection.send(T.DISPLAYS, { displays: [{ id: 1, name: 'Main', width: 320, height: 240, input: false }] });
    connection.send(T.WINDOWS, { windows: [] });
    connection.send(T.APPS, { apps: [] });
    // One display and nothing else opens at once.
    const opened = await connection.next(T.OPEN_STREAM);
    const stream = opened.stream;
    assert.equal(opened.json.fit, undefined);
    connection.send(T.STREAM_STATE, { state: 'live' }, stream);
    const broken = Uint8Array.of(2, 4, 1, 64, 0, 240, 2, 0, 4, 0x67, 0xff, 0xff, 0xff, 0, 2, 0x68, 0x00);
    connection.send(T.VIDEO_CONFIG, broken, stream);
    connection.send(T.VIDEO_FRAME, Uint8Array.of(0, 0, 0, 2, 0x65, 0x88), stream, 1);
    await connection.next(T.REQUEST_KEYFRAME);
    // Input on a watch-only display goes nowhere.
    await w.page.mouse.click(300, 300);
    await w.page.keyboard.press('KeyB');
    connection.send(T.VIDEO_CONFIG, Uint8Array.of(1, 4, 1, 64, 0, 240, 0), stream);
    await w.page.waitForFunction(() => document.getElementById('overlay').textContent === "This browser can’t show that video.");
    assert.equal(connection.all(T.INPUT).length, 0);
    // Back from a single screen goes home.
    await w.page.click('#back');
    await w.page.waitForSelector('#home:not([hidden])');
    assert.equal((await connection.next(T.CLOSE_STREAM)).stream, stream);
  } finally {
    await w.done();
  }
});

test('a relayed host is reached through "/link?to=" with its ID', async () => {
  const w = await world(['Studio', 'Far Away']);
  const far = w.hosts[1];
  try {
    await open(w);
    assert.equal(await w.page.getAttribute('#hosts', 'data-count'), '2');
    await pairedWith(w, far);
    assert.equal(w.portal.lastPath, '/link?to=' + far.id);
  } finally {
    await w.done();
  }
});

test('the latency probe answers on the console under ?probe=1', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  try {
    await open(w, '?probe=1');
    const connection = await pairedWith(w, host);
    connection.send(T.DISPLAYS, { displays: [{ id: 1, name: 'Main', width: 320, height: 240 }] });
    connection.send(T.WINDOWS, { windows: [] });
    connection.send(T.APPS, { apps: [] });
    const opened = await connection.next(T.OPEN_STREAM);
    connection.send(T.STREAM_STATE, { state: 'live' }, opened.stream);
    assert.equal(await w.page.locator('#info').isHidden(), false);
    assert.equal(await w.page.evaluate(() => document.getElementById('stats').classList.contains('on')), true);
    // The host echoes pointer moves: a POINTER 0.004 away does not count, 0.002 away does.
    connection.script[T.INPUT] = (c, m) => {
      if (m.json.t === 'move') {
        c.send(T.POINTER, { x: m.json.x + 0.004, y: m.json.y }, opened.stream);
        setTimeout(() => c.send(T.POINTER, { x: m.json.x + 0.002, y: m.json.y }, opened.stream), 30);
      }
    };
    const result = await w.page.evaluate(() => window.__pravioProbe.cursorLatency(4));
    assert.equal(result.n, 4);
    assert.equal(result.misses, 0);
    assert.ok(result.median >= 25, JSON.stringify(result));
    const square = await w.page.evaluate(() => window.__pravioProbe.keyLatency(2));
    assert.deepEqual(square, { n: 0, misses: 0, error: 'no square' });
    assert.equal(connection.all(T.INPUT).filter((m) => m.json.t === 'text').length, 0);
  } finally {
    await w.done();
  }
});

test('the style sheet: palette by colour scheme, cards by host count, hidden stays hidden', async () => {
  for (const [count, check] of [
    [1, async (page) => {
      const card = await page.locator('.deviceCard').boundingBox();
      const glyph = await page.locator('.deviceCard .glyph').boundingBox();
      assert.ok(card.height >= 250, String(card.height));
      assert.equal(Math.round(glyph.width), 92);
    }],
    [2, async (page) => {
      const [a, b] = await page.locator('.deviceCard').evaluateAll((cards) => cards.map((c) => c.getBoundingClientRect().toJSON()));
      assert.equal(a.top, b.top, 'side by side on a wide page');
      assert.ok(a.height >= 180);
      await page.setViewportSize({ width: 400, height: 700 });
      const [c, d] = await page.locator('.deviceCard').evaluateAll((cards) => cards.map((x) => x.getBoundingClientRect().toJSON()));
      assert.ok(d.top >= c.bottom, 'one above the other on a narrow one');
    }],
    [3, async (page) => {
      const heights = await page.locator('.deviceCard').evaluateAll((cards) => cards.map((c) => c.getBoundingClientRect().height));
      assert.ok(heights.every((h) => h >= 92 && h < 200), heights.join(','));
    }],
  ]) {
    const w = await world(['One', 'Two', 'Three'].slice(0, count));
    try {
      await open(w);
      await check(w.page);
    } finally {
      await w.done();
    }
  }

  const w = await world(['Studio']);
  try {
    await w.page.emulateMedia({ colorScheme: 'light' });
    await open(w);
    const colours = () => w.page.evaluate(() => {
      const style = getComputedStyle(document.body);
      return [style.backgroundColor, style.color];
    });
    assert.deepEqual(await colours(), ['rgb(242, 242, 247)', 'rgb(26, 28, 34)']);
    await w.page.emulateMedia({ colorScheme: 'dark' });
    assert.equal((await colours())[0], 'rgb(0, 0, 0)');
    assert.equal(await w.page.evaluate(() => getComputedStyle(document.getElementById('tips')).display), 'none');
    await w.page.click('#search');
    assert.notEqual(await w.page.evaluate(() => getComputedStyle(document.getElementById('tips')).display), 'none');
    const beam = await w.page.evaluate(() => {
      document.getElementById('homeArrow').classList.add('live');
      const after = getComputedStyle(document.querySelector('#homeArrow .shaft'), '::after');
      return [after.animationName, after.animationDuration, after.animationIterationCount];
    });
    assert.deepEqual(beam, ['beam', '1.4s', 'infinite']);
  } finally {
    await w.done();
  }
});

test('touch: the keyboard button shows, a tap clicks, a held finger right-clicks, two fingers scroll', async () => {
  const hosts = [await FakeHost.make('Studio')];
  const portal = await FakePortal.start(hosts);
  const context = await browser.newContext({ ignoreHTTPSErrors: true, hasTouch: true, isMobile: true, viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  try {
    const w = { page, portal };
    await open(w);
    const connection = await pairedWith(w, hosts[0]);
    connection.send(T.DISPLAYS, { displays: [{ id: 1, name: 'Main', width: 320, height: 240 }] });
    connection.send(T.WINDOWS, { windows: [] });
    connection.send(T.APPS, { apps: [] });
    const opened = await connection.next(T.OPEN_STREAM);
    const stream = opened.stream;
    connection.send(T.STREAM_STATE, { state: 'live' }, stream);
    const video = solidVideo('0x808080', 320, 240, 1);
    connection.send(T.VIDEO_CONFIG, video.config, stream);
    connection.send(T.VIDEO_FRAME, video.frames[0].body, stream, 1);
    await page.waitForFunction(() => document.getElementById('overlay').hidden);
    assert.equal(await page.locator('#keyboard').isVisible(), true);

    const box = await page.locator('#picture').boundingBox();
    const cdp = await context.newCDPSession(page);
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    const at = (fx, fy, id = 0) => ({ x: box.x + box.width * fx, y: box.y + box.height * fy, id });
    const clicks = () => connection.all(T.INPUT).map((m) => m.json).filter((e) => e.t === 'down' || e.t === 'up');
    await touch('touchStart', [at(0.5, 0.5)]);
    await touch('touchEnd', []);
    await page.waitForTimeout(200);
    await touch('touchStart', [at(0.25, 0.5)]);
    await page.waitForTimeout(600);
    await touch('touchEnd', []);
    await page.waitForTimeout(200);
    assert.deepEqual(clicks().map((e) => [e.t, e.b]), [['down', 0], ['up', 0], ['down', 1], ['up', 1]]);
    assert.ok(Math.abs(clicks()[0].x - 0.5) < 0.02);

    await touch('touchStart', [at(0.4, 0.4, 1)]);
    await touch('touchStart', [at(0.4, 0.4, 1), at(0.6, 0.4, 2)]);
    await touch('touchMove', [at(0.4, 0.5, 1), at(0.6, 0.5, 2)]);
    await touch('touchEnd', []);
    await page.waitForTimeout(200);
    const scrolls = connection.all(T.INPUT).map((m) => m.json).filter((e) => e.t === 'scroll');
    // Each finger's move moves the centroid; the content follows the fingers.
    assert.equal(scrolls[0].phase, 'began');
    assert.equal(scrolls.at(-1).phase, 'ended');
    const changed = scrolls.filter((e) => e.phase === 'changed');
    assert.ok(changed.length >= 1);
    const dy = changed.reduce((sum, e) => sum + e.dy, 0);
    assert.ok(Math.abs(dy - 0.1) < 0.01, JSON.stringify(scrolls));
  } finally {
    await context.close();
    await portal.stop();
  }
});

test('the pickers and the window size reach the open stream; the host’s resolution in force wins', async () => {
  const hosts = [await FakeHost.make('Studio')];
  const portal = await FakePortal.start(hosts);
  const context = await browser.newContext({ ignoreHTTPSErrors: true, deviceScaleFactor: 4, viewport: { width: 900, height: 100 } });
  const page = await context.newPage();
  try {
    await open({ page, portal });
    const connection = await pairedWith({ page, portal }, hosts[0]);
    connection.send(T.DISPLAYS, { displays: [{ id: 1, name: 'Main', width: 1920, height: 1080 }] });
    connection.send(T.WINDOWS, { windows: [] });
    connection.send(T.APPS, { apps: [] });
    const opened = await connection.next(T.OPEN_STREAM);
    const stream = opened.stream;
    // A stage lower than 64 CSS pixels still asks for 64; four device pixels per CSS pixel ask for 3.
    assert.equal(opened.json.area.height, 64);
    assert.equal(opened.json.area.scale, 3);
    connection.send(T.STREAM_STATE, { state: 'live', resolution: 0 }, stream);

    const updates = () => connection.all(T.UPDATE_STREAM).map((m) => m.json);
    await page.selectOption('#quality', 'speed');
    await page.selectOption('#resolution', '720');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('pravio.resolution')) === 720);
    connection.send(T.STREAM_STATE, { state: 'live', resolution: 1080 }, stream);
    await page.waitForTimeout(100);
    assert.equal(await page.inputValue('#resolution'), '720', 'another height while a pick is pending changes nothing');
    connection.send(T.STREAM_STATE, { state: 'live', resolution: 720 }, stream);
    connection.send(T.STREAM_STATE, { state: 'live', resolution: 1440 }, stream);
    await page.waitForFunction(() => document.getElementById('resolution').value === '1440');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('pravio.resolution'))), 1440);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('pravio.quality'))), 'speed');

    await page.setViewportSize({ width: 1000, height: 1000 });
    for (let i = 0; i < 40 && !updates().some((u) => u.area); i += 1) await page.waitForTimeout(25);
    const sent = updates();
    assert.deepEqual(sent.slice(0, 2), [{ quality: 'speed' }, { resolution: 720 }]);
    const area = sent.find((u) => u.area).area;
    const stage = await page.locator('#stage').boundingBox();
    assert.deepEqual([area.width, area.height], [Math.round(stage.width), Math.round(stage.height)]);

    // A 1920×1080 picture is letterboxed on the stage, centred.
    const video = solidVideo('0x808080', 1920, 1080, 1);
    connection.send(T.VIDEO_CONFIG, video.config, stream);
    await page.waitForFunction(() => document.getElementById('picture').width === 1920);
    const canvas = await page.locator('#picture').boundingBox();
    assert.ok(Math.abs(canvas.width - stage.width) < 0.5);
    assert.ok(Math.abs(canvas.height - (stage.width * 1080) / 1920) < 0.5);
    assert.ok(Math.abs(canvas.y - stage.y - (stage.height - canvas.height) / 2) < 0.5);
  } finally {
    await context.close();
    await portal.stop();
  }
});

test('a lost link reopens its stream on the next link, unless the person left the picture', async () => {
  const w = await world(['Studio']);
  const [host] = w.hosts;
  const catalog = (c) => {
    c.send(T.DISPLAYS, { displays: [{ id: 1, name: 'Main', width: 320, height: 240 }] });
    c.send(T.WINDOWS, { windows: [{ id: 8, title: 'Notes', appID: 'notes', appName: 'Notes', width: 9, height: 9 }] });
    c.send(T.APPS, { apps: [{ id: 'notes', name: 'Notes' }] });
  };
  try {
    await open(w);
    const first = await pairedWith(w, host);
    catalog(first);
    await w.page.click('#windows .tile');
    const opened = await first.next(T.OPEN_STREAM);
    first.send(T.STREAM_STATE, { state: 'live' }, opened.stream);
    const second = host.nextConnection();
    first.close();
    await w.page.waitForFunction(() => document.getElementById('overlay').textContent === 'Reconnecting');
    const reopened = await (await second).next(T.OPEN_STREAM);
    assert.deepEqual(reopened.json.source, { kind: 'window', window: 8 });
    assert.equal(reopened.stream, 1, 'a new link numbers its streams from 1');
    assert.equal(await w.page.textContent('#titleText'), 'Studio › Notes');

    // Lost again, and the person goes back before the host returns: nothing reopens.
    const link = await second;
    w.portal.scripts.set(host, { [T.IDENTIFY]: null });
    const third = host.nextConnection();
    link.close();
    await w.page.waitForFunction(() => document.getElementById('overlay').textContent === 'Reconnecting');
    await w.page.click('#back');
    await w.page.waitForSelector('#catalog:not([hidden])');
    w.portal.scripts.delete(host);
    const late = await third;
    await late.identify((await late.next(T.IDENTIFY)).json);
    await late.next(T.GREET);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(late.all(T.OPEN_STREAM).length, 0);
    assert.equal(await w.page.locator('#catalog').isVisible(), true);
  } finally {
    await w.done();
  }
});
