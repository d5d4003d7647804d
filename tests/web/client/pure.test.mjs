// The browser client's lowest layer, loaded from app.js itself, checked against the shared proof
// fixture and against the C++ identity code (through the proof tool) in both directions.
//   PRAVIO_PROOF_TOOL=... PRAVIO_PROOF_FIXTURE=... node --test pure.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
// The build joins the client's script from its modules; PRAVIO_CLIENT_DIR holds the joined files.
const clientDir = process.env.PRAVIO_CLIENT_DIR || path.join(root, 'build/test/src/web/client');
const client = createRequire(import.meta.url)(path.join(clientDir, 'app.js'));
const fixture = JSON.parse(readFileSync(process.env.PRAVIO_PROOF_FIXTURE || path.join(root, 'tests/data/proofs.json'), 'utf8'));
const tool = process.env.PRAVIO_PROOF_TOOL;
const run = (...args) => execFileSync(tool, args, { encoding: 'utf8' }).trim();
const hex = (h) => new Uint8Array(Buffer.from(h, 'hex'));
const toHex = (bytes) => Buffer.from(bytes).toString('hex');
const ascii = (bytes) => Buffer.from(bytes).toString('latin1');

test('frames carry the header the host reads', () => {
    const before = Date.now();
    const cases = [
        { payload: Uint8Array.of(1, 2, 3), body: [1, 2, 3] },
        { payload: null, body: [] },
        { payload: undefined, body: [] },
        { payload: { t: 'move', x: 0.5, y: undefined }, body: [...Buffer.from('{"t":"move","x":0.5}')] },
    ];
    for (const { payload, body } of cases) {
        const bytes = client.frame(client.T.INPUT, payload, 513);
        const view = new DataView(bytes.buffer);
        assert.equal(view.getUint32(0), body.length);
        assert.equal(bytes[4], 0x30);
        assert.equal(bytes[5], 0);
        assert.equal(view.getUint16(6), 513);
        const micros = view.getBigUint64(8);
        assert.equal(micros % 1000n, 0n);
        assert.ok(micros >= BigInt(before) * 1000n && micros <= BigInt(Date.now()) * 1000n);
        assert.deepEqual([...bytes.subarray(16)], body);
    }
    assert.equal(client.frame(client.T.PING, new Uint8Array(8)).length, 24);
});

test('the message table has the wire codes', () => {
    const { T } = client;
    assert.deepEqual([T.GREET, T.ATTEST, T.DISPLAYS, T.DISPLAY_THUMBNAIL, T.LAUNCH_APP, T.OPEN_STREAM,
        T.REQUEST_KEYFRAME, T.VIDEO_CONFIG, T.VIDEO_FRAME, T.INPUT, T.TEXT_FOCUS, T.CLIPBOARD],
    [0x01, 0x0A, 0x10, 0x15, 0x18, 0x20, 0x24, 0x28, 0x29, 0x30, 0x33, 0x40]);
    assert.equal(Object.keys(T).length, 30);
    assert.equal(client.HEADER, 16);
});

test('the byte queue peeks without copying and reads across chunks', () => {
    const q = new client.ByteQueue();
    const bytes = Uint8Array.from({ length: 20 }, (_, i) => i);
    q.push(bytes.slice(0, 5));
    q.push(new Uint8Array(0));
    q.push(bytes.slice(5, 10));
    q.push(bytes.slice(10, 20));
    assert.equal(q.chunks.length, 3);
    assert.equal(q.length, 20);
    assert.deepEqual([...q.peek(16)], [...bytes.slice(0, 16)]);
    assert.equal(q.length, 20);
    assert.deepEqual(q.chunks.map((c) => c.length), [5, 5, 10]);
    assert.deepEqual([...q.read(16)], [...bytes.slice(0, 16)]);
    assert.equal(q.length, 4);
    assert.deepEqual(q.chunks.map((c) => [...c]), [[16, 17, 18, 19]]);

    const single = new client.ByteQueue();
    const chunk = Uint8Array.from({ length: 40 }, (_, i) => i);
    single.push(chunk);
    assert.equal(single.peek(16).buffer, chunk.buffer, 'a header in the first chunk is only looked at');
    const head = single.read(16);
    assert.notEqual(head.buffer, chunk.buffer, 'a consuming read hands out its own copy');
    assert.deepEqual([...single.read(24)], [...chunk.slice(16)]);
    assert.equal(single.length, 0);
    assert.equal(single.chunks.length, 0);
});

test('base64url matches the standard alphabet and refuses what is not it', () => {
    for (let n = 0; n <= 40; n += 1) {
        const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + n) & 255);
        const encoded = client.b64u(bytes);
        assert.equal(encoded, Buffer.from(bytes).toString('base64url'));
        assert.deepEqual([...client.unb64u(encoded)], [...bytes]);
    }
    const fp = hex(fixture.possession.host.fingerprint);
    assert.equal(client.b64u(fp).length, 43);
    assert.ok(!client.b64u(fp).includes('='));
    for (const bad of ['abcde', 'ab=c', 'ab+c', 'ab/c', 'a c d', 'é', 'AAAA=']) {
        assert.throws(() => client.unb64u(bad), undefined, bad);
    }
});

test('the five labels are the ones the host uses', () => {
    const { LABEL } = client;
    const { labels } = fixture;
    assert.deepEqual(
        [ascii(LABEL.ownHost), ascii(LABEL.ownClient), ascii(LABEL.bind), ascii(LABEL.proofC), ascii(LABEL.proofH)],
        [labels.hostPossession, labels.clientPossession, labels.pairingBind, labels.clientProof, labels.hostProof]);
    assert.deepEqual([LABEL.ownHost, LABEL.ownClient, LABEL.bind, LABEL.proofC, LABEL.proofH].map((l) => l.length),
        [14, 14, 13, 16, 16]);
});

test('pairing proofs match the fixture and the C++ code', async () => {
    for (const v of fixture.pairing) {
        const proofs = await client.pairingProofs(v.code, hex(v.nonce), hex(v.hostFingerprint), hex(v.clientFingerprint));
        assert.equal(toHex(proofs.client), v.clientProof);
        assert.equal(toHex(proofs.host), v.hostProof);
    }
    // An empty WELCOME nonce is allowed; the C++ side must agree on that too.
    const v = fixture.pairing[0];
    const host = hex(v.hostFingerprint), browser = hex(v.clientFingerprint);
    const ours = await client.pairingProofs('31415926', new Uint8Array(0), host, browser);
    const theirs = JSON.parse(run('proofs', '31415926', '', client.b64u(host), client.b64u(browser)));
    assert.equal(client.b64u(ours.client), theirs.clientProof);
    assert.equal(client.b64u(ours.host), theirs.hostProof);
});

test('the host ID of a key equals the host’s own host ID', async () => {
    const p = fixture.possession;
    const identity = JSON.parse(run('identity', client.b64u(hex(p.host.stored))));
    const fp = await client.sha256(hex(p.host.spki));
    assert.equal(toHex(fp), p.host.fingerprint);
    const id = client.hostIDOf(fp);
    assert.equal(id, identity.hostID);
    assert.match(id, /^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{16}$/);
    // The most significant five bits come first.
    assert.equal(client.hostIDOf(Uint8Array.of(0xf8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9, 9)), 'Z000000000000001');
});

test('the host’s key-possession signature is checked as the host makes it', async () => {
    const p = fixture.possession;
    const message = client.cat(client.LABEL.ownHost, hex(p.browser.nonce), hex(p.browser.fingerprint));
    assert.equal(await client.verifyHost(hex(p.host.spki), hex(p.hostSignature.raw), message), true);
    const otherNonce = client.cat(client.LABEL.ownHost, new Uint8Array(16), hex(p.browser.fingerprint));
    assert.equal(await client.verifyHost(hex(p.host.spki), hex(p.hostSignature.raw), otherNonce), false);
    assert.equal(await client.verifyHost(hex(p.browser.spki), hex(p.hostSignature.raw), message), false);
    await assert.rejects(client.verifyHost(new Uint8Array(10), hex(p.hostSignature.raw), message));

    // Fresh values: the C++ host signs, the browser checks.
    const { Me } = client;
    Me.key = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false, ['sign', 'verify']);
    Me.spki = new Uint8Array(await crypto.subtle.exportKey('spki', Me.key.publicKey));
    Me.fp = await client.sha256(Me.spki);
    assert.equal(Me.spki.length, 91);
    const nonce = client.random(16);
    const signature = client.unb64u(run('host-signature', client.b64u(hex(p.host.stored)), client.b64u(nonce), client.b64u(Me.fp)));
    assert.equal(await client.verifyHost(hex(p.host.spki), signature, client.cat(client.LABEL.ownHost, nonce, Me.fp)), true);

    // The browser signs, the C++ host checks; a signature under the host's label is refused.
    const hostNonce = client.random(16);
    const hostFP = hex(p.host.fingerprint);
    const verify = (sig) => run('verify-client', client.b64u(sig), client.b64u(Me.spki), client.b64u(hostNonce), client.b64u(hostFP));
    const own = await Me.sign(client.cat(client.LABEL.ownClient, hostNonce, hostFP));
    assert.equal(own.length, 64);
    assert.equal(verify(own), 'valid');
    assert.equal(verify(await Me.sign(client.cat(client.LABEL.ownHost, hostNonce, hostFP))), 'invalid');
});

test('equal compares length and every byte', () => {
    assert.equal(client.equal(Uint8Array.of(1, 2), Uint8Array.of(1, 2)), true);
    assert.equal(client.equal(Uint8Array.of(1, 2), Uint8Array.of(1, 3)), false);
    assert.equal(client.equal(Uint8Array.of(1, 2), Uint8Array.of(1, 2, 0)), false);
    assert.equal(client.equal(null, Uint8Array.of()), false);
});

test('the device name comes from the user agent and the platform', () => {
    const cases = [
        ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36', 'Win32', 0, 'Chrome on Windows'],
        ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0', 'MacIntel', 0, 'Edge on Mac'],
        ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'MacIntel', 5, 'Safari on iPad'],
        ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Mobile/15E148 Safari/604.1', 'iPhone', 5, 'Safari on iPhone'],
        ['Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0', 'Linux x86_64', 0, 'Firefox on Linux'],
        ['Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36', 'Linux armv8l', 5, 'Chrome on Android'],
        ['Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36', 'Linux x86_64', 0, 'Chrome on Linux'],
        ['Lynx/2.9', '', 0, 'Browser on web'],
    ];
    for (const [userAgent, platform, maxTouchPoints, name] of cases) {
        assert.equal(client.deviceName({ userAgent, platform, maxTouchPoints }), name);
    }
    assert.equal(client.isMac({ userAgent: cases[1][0], platform: 'MacIntel', maxTouchPoints: 0 }), true);
    assert.equal(client.isMac({ userAgent: cases[2][0], platform: 'MacIntel', maxTouchPoints: 5 }), false);
});

test('keys, buttons and modifiers for the host’s platform', () => {
    const { HID, SWAP } = client;
    assert.deepEqual(['KeyA', 'KeyZ', 'Digit1', 'Digit0', 'Enter', 'Backslash', 'Semicolon', 'CapsLock', 'F1', 'F12',
        'PrintScreen', 'ArrowUp', 'NumLock', 'NumpadEnter', 'Numpad1', 'Numpad0', 'NumpadDecimal', 'IntlBackslash',
        'ContextMenu', 'NumpadEqual', 'F13', 'F24', 'AudioVolumeMute', 'AudioVolumeDown', 'IntlRo', 'IntlYen', 'Lang1',
        'Lang2', 'ControlLeft', 'MetaRight', 'OSLeft', 'OSRight'].map((code) => HID[code]),
    [4, 29, 30, 39, 40, 49, 51, 57, 58, 69, 70, 82, 83, 88, 89, 98, 99, 100, 101, 103, 104, 115, 127, 129, 135, 137,
        144, 145, 224, 231, 227, 231]);
    assert.equal(HID.NonConvert, undefined);
    assert.deepEqual([0, 1, 2, 3, 4].map(client.buttonOf), [0, 2, 1, 0, 0]);

    const control = { ctrlKey: true, getModifierState: () => false };
    const meta = { metaKey: true, getModifierState: () => false };
    // A browser on Windows driving a Mac: Control becomes Command.
    assert.equal(client.swapsFor('macos', false), true);
    assert.equal(SWAP[HID.ControlLeft], 227);
    assert.equal(client.modsOf(control, true), 8);
    // A Mac driving a Mac swaps nothing; a Mac driving Windows turns Command into Control.
    assert.equal(client.swapsFor('macos', true), false);
    assert.equal(client.swapsFor('windows', true), true);
    assert.equal(SWAP[HID.MetaLeft], 224);
    assert.equal(client.modsOf(meta, true), 2);
    assert.equal(client.swapsFor('linux', false), false);
    const all = { shiftKey: true, ctrlKey: true, altKey: true, metaKey: true, getModifierState: (k) => k === 'CapsLock' };
    assert.equal(client.modsOf(all, false), 31);
});

test('a wheel notch is 12 of the host\'s pixels of what it streams, whatever size it is shown at', () => {
    const source = { width: 1280, height: 800 };
    const shown = { width: 640, height: 400 };
    const cases = [
        { event: { deltaX: 0, deltaY: 100, deltaMode: 0 }, pixels: [0, -12] },  // a notch in pixels
        { event: { deltaX: 0, deltaY: -300, deltaMode: 0 }, pixels: [0, 36] },
        { event: { deltaX: 100, deltaY: 0, deltaMode: 0 }, pixels: [-12, 0] },
        { event: { deltaX: 0, deltaY: 3, deltaMode: 1 }, pixels: [0, -12] },  // a notch in lines
        { event: { deltaX: 0, deltaY: 10, deltaMode: 0 }, pixels: [0, -1.2] },  // a trackpad's step
        { event: { deltaX: 0, deltaY: 0.5, deltaMode: 2 }, pixels: [0, -400] },  // half a page
        { event: { deltaX: NaN, deltaY: Infinity, deltaMode: 0 }, pixels: [0, 0] },
    ];
    for (const { event, pixels } of cases) {
        const { dx, dy } = client.scrollFractions(event, source, shown);
        assert.ok(Math.abs(dx * source.width - pixels[0]) < 1e-9 && Math.abs(dy * source.height - pixels[1]) < 1e-9,
            JSON.stringify({ event, dx, dy }));
    }
    // Without the source's size the fractions are of the picture as shown.
    assert.deepEqual(client.scrollFractions({ deltaX: 0, deltaY: 100, deltaMode: 0 }, null, shown), { dx: -0, dy: -12 / 400 });
    assert.deepEqual(client.scrollFractions({ deltaX: 0, deltaY: 100, deltaMode: 0 }, null, { width: 0, height: 0 }), { dx: 0, dy: 0 });
});

test('the probe’s summary takes the median and the 95th percentile', () => {
    assert.deepEqual(client.summary([40, 10, 30, 20], 0), { n: 4, median: 30, p95: 40, misses: 0 });
    assert.deepEqual(client.summary([], 3), { n: 0, misses: 3 });
    assert.deepEqual(client.summary([1.04, 2.06], 1), { n: 2, median: 2.1, p95: 2.1, misses: 1 });
});

test('a video configuration becomes an AVC decoder configuration record', () => {
    const sps = Uint8Array.of(0x67, 0x64, 0x00, 0x33, 0xac);
    const pps = Uint8Array.of(0x68, 0xee, 0x3c);
    const body = Uint8Array.of(2, 4, 0x07, 0x80, 0x04, 0x38, 2, 0, 5, ...sps, 0, 3, ...pps);
    const config = client.parseVideoConfig(body);
    assert.deepEqual([config.codec, config.nalLength, config.width, config.height, config.sets.length], [2, 4, 1920, 1080, 2]);
    const avc = client.avcDescription(config);
    assert.equal(avc.codec, 'avc1.640033');
    assert.deepEqual([...avc.description], [1, 0x64, 0x00, 0x33, 0xff, 0xe1, 0, 5, ...sps, 1, 0, 3, ...pps]);

    assert.equal(client.parseVideoConfig(body.subarray(0, body.length - 1)), null, 'a set running past the end');
    assert.equal(client.parseVideoConfig(body.subarray(0, 6)), null);
    const onlySPS = Uint8Array.of(2, 4, 0, 16, 0, 16, 1, 0, 5, ...sps);
    assert.equal(client.avcDescription(client.parseVideoConfig(onlySPS)), null);
});

test('JSON bodies that are not objects read as empty', () => {
    const enc = new TextEncoder();
    for (const bad of ['', 'nul', '[1,2]', '"x"', '{"a":']) assert.deepEqual(client.jsonOf(enc.encode(bad)), {});
    assert.deepEqual(client.jsonOf(enc.encode('{"a":1}')), { a: 1 });
});
