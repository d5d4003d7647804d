// A scripted host behind an HTTPS server that serves the browser client's three files, for the cases
// that a real host never produces (malformed frames, forged keys, hostile texts). Each host speaks the
// wire protocol over node's `ws` with its own P-256 key; a test reaches into a connection to send what
// it wants and to wait for what the browser sends.
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require('ws');
const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
// The build joins the client's script from its modules; PRAVIO_CLIENT_DIR holds the joined files.
export const clientDir = process.env.PRAVIO_CLIENT_DIR || path.join(root, 'build/test/src/web/client');
export const client = require(path.join(clientDir, 'app.js'));
const { T, frame, b64u, unb64u, cat, sha256, hostIDOf, LABEL, pairingProofs } = client;

const P256 = { name: 'ECDSA', namedCurve: 'P-256' };
const ECDSA = { name: 'ECDSA', hash: 'SHA-256' };
const files = {
  '/': ['index.html', 'text/html; charset=utf-8'],
  '/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/app.css': ['app.css', 'text/css; charset=utf-8'],
  '/app.js': ['app.js', 'text/javascript; charset=utf-8'],
};

export const json = (value) => new TextEncoder().encode(JSON.stringify(value));
const parse = (bytes) => {
  try {
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    return {};
  }
};

export class FakeHost {
  static async make(name, options = {}) {
    const host = new FakeHost();
    host.name = name;
    host.os = options.os ?? 'linux';
    host.key = await crypto.subtle.generateKey(P256, false, ['sign', 'verify']);
    host.spki = new Uint8Array(await crypto.subtle.exportKey('spki', host.key.publicKey));
    host.fp = await sha256(host.spki);
    host.id = options.id ?? hostIDOf(host.fp);
    host.code = options.code ?? '12345678';
    host.paired = new Set();
    host.guesses = 5;
    // Off: a right code is answered as a host whose settings can't be written answers it.
    host.stores = true;
    host.connections = [];
    host.waiters = [];
    return host;
  }

  entry(self) {
    return { id: this.id, name: this.name, os: this.os, this: self };
  }

  // The next connection that the browser opens, once it is there.
  nextConnection() {
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  accept(socket, options) {
    const connection = new Connection(this, socket, options);
    this.connections.push(connection);
    const waiter = this.waiters.shift();
    if (waiter) waiter(connection);
    return connection;
  }
}

// One browser's link as the host sees it. By default it runs the whole handshake as a host would:
// IDENTITY on IDENTIFY, checks ATTEST, WELCOME on GREET, PAIR_OUTCOME on PAIR. `script` overrides steps.
export class Connection {
  constructor(host, socket, script = {}) {
    this.host = host;
    this.socket = socket;
    this.script = script;
    this.nonce = crypto.getRandomValues(new Uint8Array(16));
    this.received = [];
    this.waiters = [];
    this.closed = new Promise((resolve) => socket.on('close', resolve));
    this.clientFP = null;
    this.attested = false;
    this.pending = new Uint8Array(0);
    socket.on('message', (data) => this.onBytes(new Uint8Array(data)));
  }

  send(type, body, stream = 0, flags = 0) {
    if (this.socket.readyState === 1) this.socket.send(frame(type, body, stream, flags));
  }

  sendRaw(bytes) {
    if (this.socket.readyState === 1) this.socket.send(bytes);
  }

  close() {
    this.socket.close();
  }

  // Resolves with the next message of that type (or one already received and not yet taken).
  next(type, timeout = 10000) {
    const at = this.received.findIndex((m) => m.type === type && !m.taken);
    if (at >= 0) {
      this.received[at].taken = true;
      return Promise.resolve(this.received[at]);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no message 0x' + type.toString(16))), timeout);
      this.waiters.push({ type, resolve: (m) => { clearTimeout(timer); resolve(m); } });
    });
  }

  all(type) {
    return this.received.filter((m) => m.type === type);
  }

  onBytes(bytes) {
    this.pending = cat(this.pending, bytes);
    while (this.pending.length >= 16) {
      const view = new DataView(this.pending.buffer, this.pending.byteOffset);
      const length = view.getUint32(0);
      if (this.pending.length < 16 + length) return;
      const message = {
        type: this.pending[4], flags: this.pending[5], stream: view.getUint16(6),
        time: view.getBigUint64(8), body: this.pending.slice(16, 16 + length),
      };
      message.json = parse(message.body);
      this.pending = this.pending.slice(16 + length);
      this.dispatch(message);
    }
  }

  async dispatch(message) {
    const waiter = this.waiters.findIndex((w) => w.type === message.type);
    if (waiter >= 0) {
      message.taken = true;
      this.waiters.splice(waiter, 1)[0].resolve(message);
    }
    this.received.push(message);
    const step = this.script[message.type];
    if (step === null) return;
    if (step) {
      await step(this, message);
      return;
    }
    switch (message.type) {
      case T.IDENTIFY: return this.identify(message.json);
      case T.ATTEST: return this.attest(message.json);
      case T.GREET: return this.welcome();
      case T.PAIR: return this.pair(message.json);
      case T.PING: return this.send(T.PONG, message.body);
      default:
    }
  }

  async identify(body) {
    this.clientSPKI = unb64u(body.key);
    this.clientNonce = unb64u(body.nonce);
    this.clientFP = await sha256(this.clientSPKI);
    this.send(T.IDENTITY, await this.identityBody());
  }

  async identityBody(options = {}) {
    const host = options.host ?? this.host;
    const signed = cat(LABEL.ownHost, options.nonce ?? this.clientNonce, this.clientFP);
    const sig = new Uint8Array(await crypto.subtle.sign(ECDSA, host.key.privateKey, signed));
    return { key: b64u(host.spki), nonce: b64u(this.nonce), sig: b64u(sig) };
  }

  async attest(body) {
    const key = await crypto.subtle.importKey('spki', this.clientSPKI, P256, false, ['verify']);
    this.attested = await crypto.subtle.verify(ECDSA, key, unb64u(body.sig), cat(LABEL.ownClient, this.nonce, this.host.fp));
  }

  isPaired() {
    return this.clientFP && this.host.paired.has(b64u(this.clientFP));
  }

  welcome(extra = {}) {
    this.welcomeNonce = crypto.getRandomValues(new Uint8Array(16));
    this.send(T.WELCOME, {
      hostID: this.host.id, name: this.host.name, platform: this.host.os, nonce: b64u(this.welcomeNonce),
      paired: !!this.isPaired(), codec: 'h264', features: ['multiStream', 'cursor', 'clipboard'], ...extra,
    });
    if (this.isPaired() && this.script.onPaired) this.script.onPaired(this);
  }

  async pair(body) {
    if (this.host.guesses <= 0) {
      this.send(T.PAIR_OUTCOME, { ok: false, reason: 'locked' });
      return;
    }
    const proofs = await pairingProofs(this.host.code, this.welcomeNonce, this.host.fp, this.clientFP);
    if (b64u(proofs.client) !== body.proof) {
      this.host.guesses -= 1;
      this.send(T.PAIR_OUTCOME, { ok: false, reason: this.host.guesses > 0 ? 'wrong' : 'locked' });
      return;
    }
    if (!this.host.stores) {
      this.send(T.PAIR_OUTCOME, { ok: false, reason: 'notStored' });
      return;
    }
    this.host.paired.add(b64u(this.clientFP));
    this.send(T.PAIR_OUTCOME, { ok: true, proof: b64u(proofs.host), hostID: this.host.id, name: this.host.name });
    if (this.script.onPaired) this.script.onPaired(this);
  }

  deliver(message) {
    this.dispatch(message);
  }
}

// The HTTPS server: the three files, the host list and "/link" (with "?to=" for the other hosts).
export class FakePortal {
  static async start(hosts) {
    const portal = new FakePortal();
    portal.hosts = hosts;
    portal.scripts = new Map();
    portal.extraHosts = [];
    portal.dir = mkdtempSync(path.join(tmpdir(), 'pravio-portal-'));
    const key = path.join(portal.dir, 'key.pem');
    const cert = path.join(portal.dir, 'cert.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', key, '-out', cert, '-subj', '/CN=127.0.0.1', '-days', '1'], { stdio: 'ignore' });
    portal.server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (q, r) => portal.serve(q, r));
    portal.wss = new WebSocketServer({
      noServer: true,
      handleProtocols: (protocols) => (protocols.has('pravio.2') ? 'pravio.2' : false),
    });
    portal.server.on('upgrade', (request, socket, head) => {
      const url = new URL(request.url, 'https://x');
      if (url.pathname !== '/link') {
        socket.destroy();
        return;
      }
      const to = url.searchParams.get('to');
      const host = to ? portal.hosts.find((h) => h.id === to) : portal.hosts[0];
      portal.wss.handleUpgrade(request, socket, head, (ws) => {
        if (!host) {
          ws.close(4404, 'notFound');
          return;
        }
        portal.links = (portal.links || 0) + 1;
        portal.lastPath = request.url;
        host.accept(ws, portal.scripts.get(host) || {});
      });
    });
    await new Promise((resolve) => portal.server.listen(0, '127.0.0.1', resolve));
    portal.origin = 'https://127.0.0.1:' + portal.server.address().port;
    return portal;
  }

  serve(request, response) {
    const url = new URL(request.url, 'https://x');
    if (url.pathname === '/api/hosts') {
      const list = this.hosts.map((h, i) => h.entry(i === 0)).concat(this.extraHosts);
      response.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      response.end(JSON.stringify({ hosts: list }));
      return;
    }
    const file = files[url.pathname];
    if (!file) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('Not here');
      return;
    }
    response.writeHead(200, { 'content-type': file[1], 'cache-control': 'no-store' });
    response.end(readFileSync(path.join(clientDir, file[0])));
  }

  async stop() {
    for (const ws of this.wss.clients) ws.terminate();
    this.wss.close();
    await new Promise((resolve) => this.server.close(resolve));
    this.server.closeAllConnections?.();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// H.264 of a solid colour made by ffmpeg, as the host sends it: a VIDEO_CONFIG body with the parameter
// sets, then one access unit per frame with 4-byte NAL lengths.
export function solidVideo(colour, width = 320, height = 240, frames = 4) {
  const annexB = execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i',
    `color=c=${colour}:s=${width}x${height}:r=30`, '-frames:v', String(frames), '-c:v', 'libx264', '-preset', 'ultrafast',
    '-tune', 'zerolatency', '-bf', '0', '-g', '1000', '-pix_fmt', 'yuv420p', '-f', 'h264', '-'], { maxBuffer: 1 << 26 });
  const units = [];
  let start = -1;
  for (let i = 0; i + 3 <= annexB.length; i += 1) {
    if (annexB[i] === 0 && annexB[i + 1] === 0 && annexB[i + 2] === 1) {
      if (start >= 0) units.push(trimZeros(annexB.subarray(start, i)));
      start = i + 3;
      i += 2;
    }
  }
  if (start >= 0) units.push(annexB.subarray(start));
  // x264 cuts each picture into slices, one per thread: a picture is every unit up to the next
  // slice that starts at the first macroblock (its header's first bit, a zero in Exp-Golomb).
  const sets = [];
  const accessUnits = [];
  let current = [];
  let key = false;
  let slices = false;
  const finish = () => {
    if (slices) accessUnits.push({ key, body: cat(...current.flatMap((u) => [be32(u.length), new Uint8Array(u)])) });
    current = [];
    key = false;
    slices = false;
  };
  for (const unit of units) {
    const type = unit[0] & 0x1f;
    if (type === 7 || type === 8) {
      if (!sets.some((s) => Buffer.compare(s, unit) === 0)) sets.push(Buffer.from(unit));
      continue;
    }
    const slice = type === 1 || type === 5;
    if (slices && (!slice || (unit[1] & 0x80) !== 0)) finish();
    current.push(unit);
    if (type === 5) key = true;
    if (slice) slices = true;
  }
  finish();
  const config = cat(Uint8Array.of(2, 4, width >> 8, width & 255, height >> 8, height & 255, sets.length),
    ...sets.flatMap((s) => [Uint8Array.of(s.length >> 8, s.length & 255), new Uint8Array(s)]));
  return { config, frames: accessUnits };
}

function trimZeros(unit) {
  let end = unit.length;
  while (end > 0 && unit[end - 1] === 0) end -= 1;
  return unit.subarray(0, end);
}

function be32(n) {
  return Uint8Array.of(n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
}

export async function launchBrowser() {
  const { chromium } = require('playwright-core');
  const args = ['--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.PRAVIO_CHROMIUM || '/usr/bin/chromium', args });
}

export { T, frame, b64u, unb64u, cat, sha256, hostIDOf, LABEL, pairingProofs };
