// What the menu window's end-to-end tests share: waiting for a state, the program's controls read
// and pressed through AT-SPI (atspi.py, menu_driver.py), the listener's port, the program's icon in
// trayer's panel, and the program started beside the tray.
import { execFile, spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { promisify } from 'node:util';
import { root } from '../support/web/FakePortal.mjs';
import { freePort, hostEnvironment, watch } from '../support/processes.mjs';

const python = process.env.PRAVIO_PYTHON || '/usr/bin/python3';
const atspi = path.join(root, 'tests/support/atspi.py');
const driver = path.join(root, 'tests/app/menu_driver.py');
const trayOwner = path.join(root, 'tests/support/tray_owner.py');
const run = promisify(execFile);

export async function until(check, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

export async function screenReader(...args) {
  const { stdout } = await run(python, [atspi, ...args], { timeout: 60000 });
  return stdout.trim();
}

// The code the pairing panel shows, once it shows one (it reads dashes until a prompt is there).
export function codeOnPanel() {
  return until(async () => {
    const text = await screenReader('text', 'Pravio', 'Pairing code');
    return /^\d{8}$/.test(text) && text;
  }, 'the pairing code');
}

export async function menu(...args) {
  const { stdout } = await run(python, [driver, ...args], { timeout: 60000 });
  return stdout.trim();
}

// Whether a TCP connection to the port is accepted (true) or refused (false).
export function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// The program's icon inside trayer's panel, as {x, y, w, h}, or null.
export async function trayIcon() {
  const { stdout } = await run('xwininfo', ['-root', '-tree']);
  let inside = null;
  for (const line of stdout.split('\n')) {
    const depth = line.length - line.trimStart().length;
    if (line.includes('("panel" "trayer")')) {
      inside = depth;
      continue;
    }
    if (inside !== null && depth <= inside && line.trim()) inside = null;
    if (inside !== null && line.includes('("pravio" "Pravio")')) {
      const found = line.match(/(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/);
      if (found) {
        const [w, h, x, y] = found.slice(1).map(Number);
        return { x, y, w, h };
      }
    }
  }
  return null;
}

// Starts an XEmbed tray at the top right of the screen (stopped with the test's other children) and
// waits for its panel.
export async function startTrayer() {
  watch(spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120', '--height', '32',
    '--SetDockType', 'false'], { stdio: ['ignore', 'ignore', 'ignore'] }));
  await until(async () => (await run('xwininfo', ['-root', '-tree'])).stdout.includes('("panel" "trayer")'), 'trayer');
  // A program that starts before the tray owns its selection finds no tray.
  await until(() => run(python, [trayOwner]).then(() => true, () => false), "the tray's selection");
}

// `pravio --synthetic` with its files under `home`, started beside trayer; resolves once it listens
// and its icon is in the tray, with the program (as `take` returns it: watched for the file's `after`
// to stop), its port and the icon's box. `output` is where its standard output and error go.
export async function startInTray(home, { output = 'ignore', take = watch } = {}) {
  await startTrayer();
  const port = await freePort();
  const env = hostEnvironment(home, port, { PRAVIO_AUTOCONNECT: '1', PRAVIO_FREEZE_ANIMATION: '1' });
  const host = take(spawn(process.env.PRAVIO_PROGRAM, ['--synthetic'], { env, stdio: ['ignore', output, output] }));
  await until(() => accepts(port), 'the listener');
  const icon = await until(trayIcon, 'the icon in the tray');
  return { host, port, icon };
}
