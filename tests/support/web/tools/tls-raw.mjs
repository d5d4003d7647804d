// A foreign TLS client for the portal's tests: sends bytes exactly as given and reports every byte
// that comes back, so tests can check responses byte for byte and feed malformed WebSocket frames.
//   node tls-raw.mjs PORT SPEC_JSON
// SPEC: {"send": ["<hex>", ...] (written in order), "gapMs": n (pause between chunks),
//        "trickle": true (one byte per gapMs), "end": true (end our side after sending),
//        "alpn": ["h2", ...], "waitMs": n (give up after)}
// Prints one JSON line: {"received": "<hex>", "closedAfterMs": n | null, "alpn": "...", "error": "..."}
import tls from 'node:tls';

const [port, specText] = process.argv.slice(2);
const spec = JSON.parse(specText ?? '{}');
const chunks = (spec.send ?? []).map((hex) => Buffer.from(hex, 'hex'));
const gap = spec.gapMs ?? 0;
const received = [];
const started = Date.now();
let reported = false;

function report(extra) {
    if (reported) return;
    reported = true;
    const result = { received: Buffer.concat(received).toString('hex'), ...extra };
    // Exit only once the line is out: a pipe takes large writes in pieces.
    process.stdout.write(JSON.stringify(result) + '\n', () => process.exit(0));
}

const socket = tls.connect({
    host: '127.0.0.1',
    port: Number(port),
    rejectUnauthorized: false,
    ALPNProtocols: spec.alpn,
});
socket.on('data', (data) => received.push(data));
socket.on('end', () => report({ closedAfterMs: Date.now() - started, alpn: socket.alpnProtocol || null }));
socket.on('close', () => report({ closedAfterMs: Date.now() - started, alpn: socket.alpnProtocol || null }));
socket.on('error', (error) => report({ closedAfterMs: Date.now() - started, error: String(error.code ?? error) }));
setTimeout(() => report({ closedAfterMs: null, alpn: socket.alpnProtocol || null }), spec.waitMs ?? 5000);

socket.on('secureConnect', async () => {
    const pieces = spec.trickle ? chunks.flatMap((chunk) => [...chunk].map((byte) => Buffer.from([byte]))) : chunks;
    for (const piece of pieces) {
        if (socket.destroyed) return;
        socket.write(piece);
        if (gap > 0) await new Promise((resolve) => setTimeout(resolve, gap));
    }
    if (spec.end) socket.end();
});
