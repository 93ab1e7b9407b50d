// Fixture for the real desktop host: a virtual X display, a D-Bus session bus of its
// own, temporary folders for everything the host writes, the host started with the
// test-only automation switch, and a W3C WebDriver session (WebKitWebDriver attached to
// the host's inspector on 127.0.0.1). Everything started here is ended by `stop()`.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const hostBinary = process.env.OVRA_HOST_BINARY ?? join(repoRoot, 'build', 'ovra');
/** The host of the sanitizer build (make build-sanitize). */
export const sanitizerHostBinary = process.env.OVRA_SANITIZER_HOST_BINARY ?? join(repoRoot, 'build-sanitize', 'ovra');
export const artifactsDir = join(repoRoot, 'e2e', 'artifacts');

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

export async function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const addr = srv.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      srv.close(() => res(port));
    });
  });
}

interface Child {
  proc: ChildProcess;
  out: string;
  err: string;
  exit: Promise<number | null>;
}

function start(cmd: string, args: string[], env: NodeJS.ProcessEnv, stdio3 = false): Child {
  const proc = spawn(cmd, args, {
    env,
    stdio: stdio3 ? ['ignore', 'pipe', 'pipe', 'pipe'] : ['ignore', 'pipe', 'pipe'],
  });
  const child: Child = {
    proc,
    out: '',
    err: '',
    exit: new Promise((r) => proc.once('exit', (code, signal) => r(signal ? null : code))),
  };
  proc.stdout?.on('data', (d: Buffer) => (child.out += d.toString()));
  proc.stderr?.on('data', (d: Buffer) => (child.err += d.toString()));
  return child;
}

async function stopChild(c: Child | undefined, ms = 3000): Promise<void> {
  if (!c || c.proc.exitCode !== null || c.proc.signalCode !== null) return;
  c.proc.kill('SIGTERM');
  const done = await Promise.race([c.exit.then(() => true), sleep(ms).then(() => false)]);
  if (!done) c.proc.kill('SIGKILL');
  await c.exit;
}

/** Polls `fn` every 50 ms until it gives a value; fails after `ms` naming `what`. */
export async function waitFor<T>(
  what: string,
  fn: () => T | undefined | Promise<T | undefined>,
  ms = 15000,
): Promise<T> {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v !== undefined) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** Whether a window manager (openbox) is installed for the checks that need one. */
export const haveWindowManager = (process.env.PATH ?? '').split(':').some((d) => existsSync(join(d, 'openbox')));

/** Xvfb on a display number it picks itself (-displayfd), plus a D-Bus session bus. */
export class Desktop {
  display = '';
  busAddress = '';
  private xvfb?: Child;
  private bus?: Child;
  private wm?: Child;
  private wmHome = '';

  /** `screen`: width x height of the display (default 1920x1080, the size the README gives). */
  static async start(opts: { screen?: string } = {}): Promise<Desktop> {
    const d = new Desktop();
    d.xvfb = start(
      'Xvfb',
      ['-displayfd', '3', '-screen', '0', `${opts.screen ?? '1920x1080'}x24`, '-nolisten', 'tcp'],
      process.env,
      true,
    );
    let fdText = '';
    (d.xvfb.proc.stdio[3] as NodeJS.ReadableStream).on('data', (b: Buffer) => (fdText += b.toString()));
    const num = await waitFor('Xvfb display', () => (/^\d+\n/.test(fdText) ? fdText.trim() : undefined));
    d.display = `:${num}`;
    d.bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], process.env);
    d.busAddress = await waitFor('D-Bus address', () => {
      const line = d.bus!.out.split('\n')[0];
      return line && d.bus!.out.includes('\n') ? line.trim() : undefined;
    });
    return d;
  }

  env(): NodeJS.ProcessEnv {
    return { DISPLAY: this.display, DBUS_SESSION_BUS_ADDRESS: this.busAddress };
  }

  /** Runs a command against this display (xdotool, import) and gives its stdout. */
  async run(cmd: string, args: string[]): Promise<{ code: number | null; out: string; err: string }> {
    const c = start(cmd, args, { ...process.env, ...this.env() });
    const code = await c.exit;
    return { code, out: c.out, err: c.err };
  }

  async screenshot(file: string): Promise<void> {
    mkdirSync(dirname(file), { recursive: true });
    await this.run('import', ['-window', 'root', file]);
  }

  /**
   * Starts a window manager (openbox) on this display, as on a user's desktop: moves,
   * maps and focus then go through it. Returns once it manages the display.
   */
  async startWindowManager(): Promise<void> {
    this.wmHome = mkdtempSync(join(tmpdir(), 'ovra-wm-'));
    this.wm = start('openbox', ['--sm-disable'], { ...process.env, ...this.env(), HOME: this.wmHome });
    await waitFor('the window manager', async () =>
      (await this.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).out.includes('window id') ? true : undefined,
    );
  }

  async stop(): Promise<void> {
    await stopChild(this.wm);
    if (this.wmHome) rmSync(this.wmHome, { recursive: true, force: true });
    await stopChild(this.bus);
    await stopChild(this.xvfb);
  }
}

export interface HostOptions {
  args?: string[];
  env?: NodeJS.ProcessEnv;
  automation?: boolean; // default true: the inspector on 127.0.0.1 for WebDriver
  prepare?: (dir: string) => void; // runs on the host's temporary home before it starts
  shareWith?: Host; // run in that host's home (same runtime folder: the same session instance)
  binary?: string; // default hostBinary
}

/** One run of build/ovra in its own temporary home. */
export class Host {
  dir = '';
  inspectorPort = 0;
  private ownsDir = true;
  private child!: Child;

  static async start(desktop: Desktop, opts: HostOptions = {}): Promise<Host> {
    const h = new Host();
    if (opts.shareWith) {
      h.dir = opts.shareWith.dir;
      h.ownsDir = false;
    } else {
      h.dir = mkdtempSync(join(tmpdir(), 'ovra-host-'));
      for (const sub of ['data', 'config', 'run', 'xdg-run', 'home', 'local'])
        mkdirSync(join(h.dir, sub), { mode: 0o700 });
    }
    const automation = opts.automation ?? true;
    const env: NodeJS.ProcessEnv = {
      PATH: process.env.PATH,
      ...desktop.env(),
      HOME: join(h.dir, 'home'),
      XDG_DATA_HOME: join(h.dir, 'data'),
      XDG_CONFIG_HOME: join(h.dir, 'config'),
      XDG_RUNTIME_DIR: join(h.dir, 'xdg-run'),
      LOCALAPPDATA: join(h.dir, 'local'),
      OVRA_RUN_DIR: join(h.dir, 'run'),
      NO_AT_BRIDGE: '1',
      // A desktop session's UTF-8 locale: without it GTK sets no WM_NAME for a
      // title outside ASCII (only _NET_WM_NAME), and xdotool finds it by WM_NAME.
      LANG: 'C.UTF-8',
    };
    if (automation) {
      h.inspectorPort = await freePort();
      env.OVRA_AUTOMATION = '1';
      env.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${h.inspectorPort}`;
    }
    opts.prepare?.(h.dir);
    h.child = start(opts.binary ?? hostBinary, opts.args ?? [], { ...env, ...(opts.env ?? {}) });
    return h;
  }

  get stdout(): string {
    return this.child.out;
  }
  get stderr(): string {
    return this.child.err;
  }
  /**
   * stderr without the web engine's notice that the accessibility bus did not answer in
   * time: that comes from the desktop session (its bus launcher, slow on a loaded machine),
   * not from the host.
   */
  get hostStderr(): string {
    return this.child.err
      .split('\n')
      .filter((line) => !/connect to a11y bus/i.test(line))
      .join('\n');
  }
  get exit(): Promise<number | null> {
    return this.child.exit;
  }
  get pid(): number {
    return this.child.proc.pid ?? -1;
  }

  /** Exit code, or undefined when it has not ended within `ms`. */
  async exitWithin(ms: number): Promise<number | null | undefined> {
    return Promise.race([this.child.exit, sleep(ms).then(() => undefined)]);
  }

  logFile(name: string): string {
    return readFileSync(join(this.dir, 'data', 'pro.kelv.ovra', 'logs', name), 'utf8');
  }

  /** Ends the process at once (no clean-up of its own). */
  async kill(): Promise<void> {
    this.child.proc.kill('SIGKILL');
    await this.child.exit;
  }

  /** Ends the process (SIGTERM, then SIGKILL) and keeps its home for a later start. */
  async end(): Promise<void> {
    await stopChild(this.child);
  }

  async stop(): Promise<void> {
    await this.end();
    // The host's web processes may still be closing their cache files in this folder for a
    // moment after the host itself ended: retry the removal then.
    if (this.ownsDir) rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

/** Plain W3C WebDriver over HTTP against WebKitWebDriver. */
export class WebDriver {
  private driver?: Child;
  private base = '';
  sessionId = '';

  /** Attaches to a host started with the automation switch (its inspector port). */
  static async attach(host: Host): Promise<WebDriver> {
    const wd = new WebDriver();
    const port = await freePort();
    wd.driver = start(
      'WebKitWebDriver',
      [`--port=${port}`, `--target=127.0.0.1:${host.inspectorPort}`, '--host=127.0.0.1'],
      process.env,
    );
    wd.base = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', async () => {
      try {
        const r = await fetch(`${wd.base}/status`);
        return r.ok ? true : undefined;
      } catch {
        return undefined;
      }
    });
    const session = await waitFor(
      'a WebDriver session',
      async () => {
        try {
          const r = await wd.send('POST', '/session', { capabilities: {} });
          return (r as { sessionId?: string }).sessionId;
        } catch {
          return undefined;
        }
      },
      20000,
    );
    wd.sessionId = session;
    return wd;
  }

  private async send(method: string, path: string, body?: unknown): Promise<unknown> {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await r.json()) as { value: unknown; sessionId?: string };
    if (!r.ok) {
      const v = json.value as { error?: string; message?: string };
      throw new Error(`WebDriver ${method} ${path}: ${v?.error} ${v?.message}`);
    }
    if (path === '/session') return json.value;
    return json.value;
  }

  private s(path: string): string {
    return `/session/${this.sessionId}${path}`;
  }

  url(): Promise<string> {
    return this.send('GET', this.s('/url')) as Promise<string>;
  }
  async navigate(url: string): Promise<void> {
    await this.send('POST', this.s('/url'), { url });
  }
  title(): Promise<string> {
    return this.send('GET', this.s('/title')) as Promise<string>;
  }
  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.send('POST', this.s('/execute/sync'), { script, args }) as Promise<T>;
  }
  executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.send('POST', this.s('/execute/async'), { script, args }) as Promise<T>;
  }
  /** Calls the bridge from the page as the page-side interface does: the parsed {ok} or {err}. */
  bridge(message: unknown): Promise<{ ok?: unknown; err?: string; rejected?: string }> {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.ovra.postMessage(arguments[0]).then((t) => done(JSON.parse(t)), (e) => done({ rejected: String(e && e.message || e) }));`,
      [message],
    );
  }
  windowHandles(): Promise<string[]> {
    return this.send('GET', this.s('/window/handles')) as Promise<string[]>;
  }
  windowHandle(): Promise<string> {
    return this.send('GET', this.s('/window')) as Promise<string>;
  }
  async switchTo(handle: string): Promise<void> {
    await this.send('POST', this.s('/window'), { handle });
  }
  /** Clicks the first element matching a CSS selector (a real user gesture). */
  async click(css: string): Promise<void> {
    const found = (await this.send('POST', this.s('/element'), { using: 'css selector', value: css })) as Record<
      string,
      string
    >;
    const id = Object.values(found)[0];
    await this.send('POST', this.s(`/element/${id}/click`), {});
  }
  async screenshot(file: string): Promise<void> {
    const b64 = (await this.send('GET', this.s('/screenshot'))) as string;
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, Buffer.from(b64, 'base64'));
  }
  async close(): Promise<void> {
    if (this.sessionId) await this.send('DELETE', this.s('')).catch(() => undefined);
    await stopChild(this.driver);
  }
}
