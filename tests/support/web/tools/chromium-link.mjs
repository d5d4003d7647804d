// Chromium (through playwright-core) on the portal's own page opens wss://<host>/link, proves a
// fresh key of its own inside the stream the way the browser client does, checks the host's proof
// and greets.
//   node chromium-link.mjs PAGE_URL [HOST_ID]
// Prints one JSON line: {"protocol": "...", "hostProved": bool, "hostFingerprint": "<hex>",
//   "fingerprint": "<hex>" (the browser's), "types": [message types received], "error": "..."}
import { chromium } from 'playwright-core';

const [pageURL, to] = process.argv.slice(2);
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath: process.env.PRAVIO_CHROMIUM || '/usr/bin/chromium', args });
let result;
try {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    await page.goto(pageURL);
    result = await page.evaluate(async (to) => {
        const utf8 = new TextEncoder();
        const cat = (...parts) => {
            const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
            let at = 0;
            for (const p of parts) { out.set(p, at); at += p.length; }
            return out;
        };
        const hex = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
        const b64u = (bytes) => btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
        const unb64u = (text) => Uint8Array.from(atob(text.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
        const sha256 = async (bytes) => new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        const ECDSA = { name: 'ECDSA', hash: 'SHA-256' };
        const frame = (type, body) => {
            const bytes = utf8.encode(JSON.stringify(body));
            const out = new Uint8Array(16 + bytes.length);
            const view = new DataView(out.buffer);
            view.setUint32(0, bytes.length);
            out[4] = type;
            view.setBigUint64(8, BigInt(Date.now()) * 1000n);
            out.set(bytes, 16);
            return out;
        };

        const key = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false, ['sign', 'verify']);
        const spki = new Uint8Array(await crypto.subtle.exportKey('spki', key.publicKey));
        const fp = await sha256(spki);
        const nonce = crypto.getRandomValues(new Uint8Array(16));
        const found = { protocol: null, hostProved: false, hostFingerprint: null, fingerprint: hex(fp), types: [] };

        return await new Promise((resolve) => {
            const socket = new WebSocket(`wss://${location.host}/link` + (to ? `?to=${to}` : ''), ['pravio.2']);
            socket.binaryType = 'arraybuffer';
            let buffered = new Uint8Array(0);
            setTimeout(() => resolve(found), 8000);
            socket.onerror = () => { found.error = 'socket error'; };
            socket.onclose = (event) => { found.closeCode = event.code; resolve(found); };
            socket.onopen = () => {
                found.protocol = socket.protocol;
                socket.send(frame(0x08, { key: b64u(spki), nonce: b64u(nonce) }));
            };
            socket.onmessage = async (event) => {
                buffered = cat(buffered, new Uint8Array(event.data));
                while (buffered.length >= 16) {
                    const length = new DataView(buffered.buffer, buffered.byteOffset).getUint32(0);
                    if (buffered.length < 16 + length) break;
                    const type = buffered[4];
                    const body = buffered.slice(16, 16 + length);
                    buffered = buffered.slice(16 + length);
                    found.types.push(type);
                    if (type !== 0x09) continue;
                    const proof = JSON.parse(new TextDecoder().decode(body));
                    const hostKey = unb64u(proof.key);
                    const hostFP = await sha256(hostKey);
                    const verifier = await crypto.subtle.importKey('spki', hostKey, { name: 'ECDSA', namedCurve: 'P-256' }, false, ['verify']);
                    found.hostProved = await crypto.subtle.verify(ECDSA, verifier, unb64u(proof.sig),
                        cat(utf8.encode('pravio-host-v2'), nonce, fp));
                    found.hostFingerprint = hex(hostFP);
                    const signature = new Uint8Array(await crypto.subtle.sign(ECDSA, key.privateKey,
                        cat(utf8.encode('pravio-client2'), unb64u(proof.nonce), hostFP)));
                    socket.send(frame(0x0A, { sig: b64u(signature) }));
                    socket.send(frame(0x01, { protocol: 2, name: 'Chromium', platform: 'web', appVersion: 'web-1' }));
                    setTimeout(() => resolve(found), 1000);
                }
            };
        });
    }, to ?? '');
} catch (error) {
    result = { error: String(error) };
}
await browser.close();
process.stdout.write(JSON.stringify(result) + '\n', () => process.exit(0));
