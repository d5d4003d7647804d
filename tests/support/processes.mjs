// What the end-to-end tests share for the processes they start: their output as lines to wait on,
// a free port, the environment that gives a host a home of its own, and a polite stop.
import { once } from 'node:events';
import net from 'node:net';
import path from 'node:path';

// Every process a test file started and that still runs, for its `after` to stop.
export const children = new Set();

export function watch(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

// Gathers the child's output as lines; `child.line(pattern)` resolves with the match of the first
// line from index `from` on that matches. With `stderr` false only standard output is read (its
// standard error still shows with PRAVIO_TEST_VERBOSE).
export function lines(child, { stderr = true, ms: waitMs = 30000 } = {}) {
  child.lines = [];
  child.listeners_ = [];
  let pending = '';
  const take = (data) => {
    pending += data;
    const parts = pending.split('\n');
    pending = parts.pop();
    for (const line of parts) {
      child.lines.push(line);
      for (const listen of child.listeners_.slice()) listen(line);
    }
  };
  child.stdout.on('data', take);
  child.stderr.on('data', (data) => {
    if (process.env.PRAVIO_TEST_VERBOSE) process.stderr.write(data);
    if (stderr) take(data);
  });
  child.line = (pattern, from = 0, ms = waitMs) => {
    const seen = child.lines.slice(from).map((l) => l.match(pattern)).find(Boolean);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no line ${pattern}; saw ${child.lines.join(' | ')}`)), ms);
      const listen = (line) => {
        const m = line.match(pattern);
        if (!m) return;
        clearTimeout(timer);
        child.listeners_.splice(child.listeners_.indexOf(listen), 1);
        resolve(m);
      };
      child.listeners_.push(listen);
    });
  };
  return watch(child);
}

export async function freePort() {
  for (;;) {
    const server = net.createServer().listen(0, '127.0.0.1');
    await once(server, 'listening');
    const { port } = server.address();
    // The portal of a host on port p listens on p + 100: that one must be free too.
    const portal = port + 100 < 65536 ? net.createServer() : null;
    const free = portal && await new Promise((resolve) => {
      portal.once('error', () => resolve(false));
      portal.listen(port + 100, '127.0.0.1', () => resolve(true));
    });
    if (free) await new Promise((resolve) => portal.close(resolve));
    await new Promise((resolve) => server.close(resolve));
    if (free) return port;
  }
}

// The environment of a host whose files all live under `home`, listening on `port`.
export function hostEnvironment(home, port, extra = {}) {
  return {
    ...process.env,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_STATE_HOME: path.join(home, 'state'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    PRAVIO_PORT: String(port),
    ...extra,
  };
}

// SIGTERM, and SIGKILL if the child has not ended 5 s later.
export async function stop(child) {
  if (!child || child.exitCode !== null) return;
  const exited = once(child, 'exit');
  child.kill('SIGTERM');
  await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
  if (child.exitCode === null) child.kill('SIGKILL');
}

export async function stopAll() {
  for (const child of [...children]) await stop(child);
}
