// Recomputes the pairing proofs and key-possession signatures with Node's built-in WebCrypto only,
// and checks them against the shared fixture and against the C++ code in both directions.
//   node proofs.mjs PROOF_TOOL FIXTURE
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { webcrypto } from 'node:crypto';

const { subtle } = webcrypto;
const [tool, fixturePath] = process.argv.slice(2);
const fixture = JSON.parse(readFileSync(fixturePath, 'utf8'));
const labels = fixture.labels;
const text = new TextEncoder();

const hex = (h) => new Uint8Array(Buffer.from(h, 'hex'));
const toHex = (bytes) => Buffer.from(bytes).toString('hex');
const b64u = (bytes) => Buffer.from(bytes).toString('base64url');
const fromB64u = (t) => new Uint8Array(Buffer.from(t, 'base64url'));
const concat = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => Buffer.from(p))));
const run = (...args) => execFileSync(tool, args, { encoding: 'utf8' }).trim();

let failures = 0;
function check(name, ok) {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}`);
    if (!ok) failures += 1;
}

async function pairingSecret(code, nonce, host, client) {
    const password = await subtle.importKey('raw', text.encode(code), 'PBKDF2', false, ['deriveBits']);
    const salt = concat(text.encode(labels.pairingBind), nonce, host, client);
    const bits = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: fixture.rounds },
        password, 256);
    return new Uint8Array(bits);
}

async function proof(secret, label, first, second) {
    const ikm = await subtle.importKey('raw', secret, 'HKDF', false, ['deriveBits']);
    const key = new Uint8Array(await subtle.deriveBits(
        { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: text.encode(label) }, ikm, 256));
    const hmacKey = await subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    return new Uint8Array(await subtle.sign('HMAC', hmacKey, concat(first, second)));
}

// The stored key form: 0x04, X, Y, then the private scalar.
function jwkOf(stored, withPrivate) {
    const jwk = { kty: 'EC', crv: 'P-256', x: b64u(stored.slice(1, 33)), y: b64u(stored.slice(33, 65)) };
    if (withPrivate) jwk.d = b64u(stored.slice(65, 97));
    return jwk;
}

const ecdsa = { name: 'ECDSA', hash: 'SHA-256' };
const p256 = { name: 'ECDSA', namedCurve: 'P-256' };

async function main() {
    for (const [i, v] of fixture.pairing.entries()) {
        const nonce = hex(v.nonce), host = hex(v.hostFingerprint), client = hex(v.clientFingerprint);
        const secret = await pairingSecret(v.code, nonce, host, client);
        const clientProof = await proof(secret, labels.clientProof, client, host);
        const hostProof = await proof(secret, labels.hostProof, host, client);
        check(`pairing ${i}: WebCrypto matches the fixture`,
            toHex(secret) === v.secret && toHex(clientProof) === v.clientProof && toHex(hostProof) === v.hostProof);
        const ours = JSON.parse(run('proofs', v.code, b64u(nonce), b64u(host), b64u(client)));
        check(`pairing ${i}: C++ matches WebCrypto`,
            ours.secret === b64u(secret) && ours.clientProof === b64u(clientProof) && ours.hostProof === b64u(hostProof));
    }

    const p = fixture.possession;
    const hostStored = hex(p.host.stored);
    const hostPublic = await subtle.importKey('jwk', jwkOf(hostStored, false), p256, true, ['verify']);
    const hostSPKI = new Uint8Array(await subtle.exportKey('spki', hostPublic));
    const hostFingerprint = new Uint8Array(await subtle.digest('SHA-256', hostSPKI));
    check('fixture host key: WebCrypto SPKI and fingerprint match',
        toHex(hostSPKI) === p.host.spki && toHex(hostFingerprint) === p.host.fingerprint);
    const identity = JSON.parse(run('identity', b64u(hostStored)));
    check('C++ identity of the stored key has the same SPKI and fingerprint',
        identity.spki === b64u(hostSPKI) && identity.fingerprint === b64u(hostFingerprint));

    // The fixture's signatures were made by the openssl command line.
    const browserPublic = await subtle.importKey('jwk', jwkOf(hex(p.browser.stored), false), p256, true, ['verify']);
    const fixtureHostMessage = concat(text.encode(labels.hostPossession), hex(p.browser.nonce), hex(p.browser.fingerprint));
    const fixtureClientMessage = concat(text.encode(labels.clientPossession), hex(p.host.nonce), hex(p.host.fingerprint));
    check('fixture signatures verify in WebCrypto',
        await subtle.verify(ecdsa, hostPublic, hex(p.hostSignature.raw), fixtureHostMessage) &&
        await subtle.verify(ecdsa, browserPublic, hex(p.clientSignature.raw), fixtureClientMessage));

    // Browser to host: WebCrypto signs, the C++ host checks.
    const browser = await subtle.generateKey(p256, true, ['sign', 'verify']);
    const browserSPKI = new Uint8Array(await subtle.exportKey('spki', browser.publicKey));
    const browserFingerprint = new Uint8Array(await subtle.digest('SHA-256', browserSPKI));
    const sessionNonce = webcrypto.getRandomValues(new Uint8Array(16));
    const clientMessage = concat(text.encode(labels.clientPossession), sessionNonce, hostFingerprint);
    const clientSignature = new Uint8Array(await subtle.sign(ecdsa, browser.privateKey, clientMessage));
    const verifyClient = (signature, spki, nonce) =>
        run('verify-client', b64u(signature), b64u(spki), b64u(nonce), b64u(hostFingerprint));
    check('C++ accepts a WebCrypto signature of the client message', verifyClient(clientSignature, browserSPKI, sessionNonce) === 'valid');
    const otherNonce = webcrypto.getRandomValues(new Uint8Array(16));
    check('C++ refuses it for another nonce', verifyClient(clientSignature, browserSPKI, otherNonce) === 'invalid');
    const wrongLabel = new Uint8Array(await subtle.sign(ecdsa, browser.privateKey,
        concat(text.encode(labels.hostPossession), sessionNonce, hostFingerprint)));
    check('C++ refuses a signature made with the host label', verifyClient(wrongLabel, browserSPKI, sessionNonce) === 'invalid');
    check('C++ accepts the fixture client signature raw and as DER',
        run('verify-client', b64u(hex(p.clientSignature.raw)), b64u(hex(p.browser.spki)), b64u(hex(p.host.nonce)),
            b64u(hex(p.host.fingerprint))) === 'valid' &&
        run('verify-client', b64u(hex(p.clientSignature.der)), b64u(hex(p.browser.spki)), b64u(hex(p.host.nonce)),
            b64u(hex(p.host.fingerprint))) === 'valid');

    // Host to browser: the C++ host signs, WebCrypto checks.
    const browserNonce = webcrypto.getRandomValues(new Uint8Array(16));
    const hostSignature = fromB64u(run('host-signature', b64u(hostStored), b64u(browserNonce), b64u(browserFingerprint)));
    check('C++ host signature is 64 raw bytes', hostSignature.length === 64);
    const hostMessage = concat(text.encode(labels.hostPossession), browserNonce, browserFingerprint);
    check('WebCrypto accepts the C++ host signature', await subtle.verify(ecdsa, hostPublic, hostSignature, hostMessage));
    const asClient = concat(text.encode(labels.clientPossession), browserNonce, browserFingerprint);
    check('WebCrypto refuses it as a client-labelled message', !(await subtle.verify(ecdsa, hostPublic, hostSignature, asClient)));

    if (failures > 0) {
        console.error(`${failures} check(s) failed`);
        process.exit(1);
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
