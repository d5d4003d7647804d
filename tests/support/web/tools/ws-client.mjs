// A foreign WebSocket client (the `ws` package) for the portal's tests.
//   node ws-client.mjs URL SPEC_JSON
// SPEC: {"origin": "...", "protocols": ["pravio.2"], "steps": [...], "waitMs": n}
// steps, run in order: {"binary": "<hex>", "repeat": n (the bytes n times, one message)}, {"text": "..."}, {"fragments": ["<hex>", ...]} (one
// message in several frames), {"ping": "<hex>"}, {"expectBytes": n} (wait until n bytes came back),
// {"close": code, "reason": "..."}
// Prints one JSON line: {"opened": bool, "protocol": "...", "status": n, "received": "<hex>",
//   "frames": [sizes], "pongs": ["<hex>"], "closeCode": n, "closeReason": "..."}
import WebSocket from 'ws';

const [url, specText] = process.argv.slice(2);
const spec = JSON.parse(specText ?? '{}');
const result = { opened: false, protocol: null, status: null, received: '', frames: [], pongs: [], closeCode: null, closeReason: null };
const received = [];
let waiting = null;

let finished = false;
function finish() {
    if (finished) return;
    finished = true;
    result.received = Buffer.concat(received).toString('hex');
    // Exit only once the line is out: a pipe takes large writes in pieces.
    process.stdout.write(JSON.stringify(result) + '\n', () => process.exit(0));
}
setTimeout(finish, spec.waitMs ?? 8000);

const socket = new WebSocket(url, spec.protocols ?? [], {
    origin: spec.origin,
    rejectUnauthorized: false,
});
socket.on('unexpected-response', (request, response) => {
    result.status = response.statusCode;
    finish();
});
socket.on('error', (error) => {
    result.error = String(error.message ?? error);
});
socket.on('message', (data) => {
    received.push(Buffer.from(data));
    result.frames.push(data.length);
    if (waiting && Buffer.concat(received).length >= waiting.count) {
        const resolve = waiting.resolve;
        waiting = null;
        resolve();
    }
});
socket.on('pong', (data) => result.pongs.push(Buffer.from(data).toString('hex')));
socket.on('close', (code, reason) => {
    result.closeCode = code;
    result.closeReason = reason.toString();
    finish();
});
socket.on('open', async () => {
    result.opened = true;
    result.protocol = socket.protocol || null;
    for (const step of spec.steps ?? []) {
        if (step.binary !== undefined) {
            const bytes = Buffer.from(step.binary, 'hex');
            socket.send(step.repeat ? Buffer.concat(Array(step.repeat).fill(bytes)) : bytes, { binary: true });
        }
        if (step.text !== undefined) socket.send(step.text, { binary: false });
        if (step.fragments !== undefined) {
            step.fragments.forEach((hex, index) =>
                socket.send(Buffer.from(hex, 'hex'), { binary: true, fin: index === step.fragments.length - 1 }));
        }
        if (step.ping !== undefined) socket.ping(Buffer.from(step.ping, 'hex'));
        if (step.expectBytes !== undefined && Buffer.concat(received).length < step.expectBytes) {
            await new Promise((resolve) => { waiting = { count: step.expectBytes, resolve }; });
        }
        if (step.close !== undefined) socket.close(step.close, step.reason ?? '');
    }
});
