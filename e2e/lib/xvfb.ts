// startXvfb: a virtual X display of the test's own (Xvfb -displayfd picks a free display
// number) and a D-Bus session bus of its own (dbus-daemon --session --print-address), so
// window tests neither share nor leave behind anything.
import { spawn, type ChildProcess } from 'node:child_process';
import type { Readable } from 'node:stream';

export interface VirtualDisplay {
  display: string;
  busAddress: string;
  /** DISPLAY and DBUS_SESSION_BUS_ADDRESS for child processes. */
  env: NodeJS.ProcessEnv;
  stop: () => Promise<void>;
}

function firstLine(stream: Readable, what: string, proc: ChildProcess, timeoutMs = 10_000): Promise<string> {
  return new Promise((resolve, reject) => {
    let buf = '';
    const t = setTimeout(() => reject(new Error(`${what} did not start within ${timeoutMs} ms`)), timeoutMs);
    stream.on('data', (c: Buffer) => {
      buf += c.toString();
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(t);
        resolve(buf.slice(0, nl).trim());
      }
    });
    proc.once('exit', (code) => {
      clearTimeout(t);
      reject(new Error(`${what} exited with ${code}`));
    });
  });
}

async function end(p: ChildProcess): Promise<void> {
  if (p.exitCode !== null || p.signalCode !== null) return;
  const gone = new Promise<void>((r) => p.once('exit', () => r()));
  p.kill('SIGTERM');
  const t = setTimeout(() => p.kill('SIGKILL'), 3000);
  await gone;
  clearTimeout(t);
}

export async function startXvfb(opts: { screen?: string } = {}): Promise<VirtualDisplay> {
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', opts.screen ?? '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    },
  );
  let dbus: ChildProcess | undefined;
  try {
    const n = await firstLine(xvfb.stdio[3] as Readable, 'Xvfb', xvfb);
    const display = `:${n}`;
    dbus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, DISPLAY: display },
    });
    const busAddress = await firstLine(dbus.stdout as Readable, 'dbus-daemon', dbus);
    const d = dbus;
    return {
      display,
      busAddress,
      env: { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: busAddress },
      stop: async () => {
        await Promise.all([end(d), end(xvfb)]);
      },
    };
  } catch (e) {
    await Promise.all([dbus ? end(dbus) : Promise.resolve(), end(xvfb)]);
    throw e;
  }
}
