// The real host under Xvfb with its own D-Bus session bus: the main window, its embedded
// page on the private origin, the bridge's answers, and the start-up exit codes.
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, Desktop, freePort, Host, hostBinary, repoRoot, sleep, WebDriver } from '../lib/host.js';
import { TrayHost } from '../lib/tray.js';

const haveHost = existsSync(hostBinary);

describe.skipIf(!haveHost)('desktop host window', () => {
  let desktop: Desktop;
  let host: Host;
  let wd: WebDriver;

  beforeAll(async () => {
    desktop = await Desktop.start();
    host = await Host.start(desktop);
    wd = await WebDriver.attach(host);
  });

  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
  });

  it('opens a window titled "Ovra" of the configured size', async () => {
    let id = '';
    for (let i = 0; i < 100 && !id; i++) {
      const r = await desktop.run('xdotool', ['search', '--onlyvisible', '--name', '^Ovra$']);
      id = r.out.trim().split('\n')[0] ?? '';
      if (!id) await sleep(100);
    }
    expect(id).not.toBe('');
    const geo = await desktop.run('xdotool', ['getwindowgeometry', id]);
    expect(geo.out).toContain('Geometry: 1560x940');
    await sleep(300);
    await desktop.screenshot(join(artifactsDir, 'host-main-window.png'));
    await wd.screenshot(join(artifactsDir, 'host-main-page.png'));
  });

  it('shows the embedded page on the private origin', async () => {
    expect(await wd.url()).toBe('ovra://app/index.html');
    expect(await wd.title()).toBe('Ovra');
    const page = await wd.execute<{ origin: string; secure: boolean; root: boolean; label: string }>(
      `return { origin: location.origin, secure: isSecureContext, root: !!document.getElementById('root'),
                label: window.__ovraShell && window.__ovraShell.label };`,
    );
    expect(page).toEqual({ origin: 'ovra://app', secure: true, root: true, label: 'main' });
    // A script of the page table is served with its type; an unknown path falls back to the document.
    const served = await wd.executeAsync<string[]>(
      `const done = arguments[0];
       Promise.all([fetch('/assets/none.js'), fetch('/no/such/page')]).then(rs => done(rs.map(r => r.status + ' ' + r.headers.get('content-type'))));`,
    );
    expect(served).toEqual(['200 text/html', '200 text/html']);
  });

  it('answers shell commands, refuses others with the shell texts', async () => {
    const cases: [unknown, Record<string, unknown>][] = [
      [{ cmd: 'plugin:app|version', args: {} }, { ok: '0.1.19' }],
      [{ cmd: 'plugin:app|name' }, { ok: 'Ovra' }],
      [{ cmd: 'no_such_command', args: {} }, { err: 'Command no_such_command not found' }],
      [{ cmd: 'FW_CALL', args: {} }, { err: 'Command FW_CALL not found' }],
      [{ cmd: 'plugin:window|maximize', args: {} }, { err: 'Command plugin:window|maximize not allowed by ACL' }],
      [{ cmd: 'plugin:log|log', args: {} }, { err: 'Command plugin:log|log not allowed by ACL' }],
      [{ cmd: 'plugin:window|title', args: {} }, { ok: 'Ovra' }],
      [{ cmd: 'plugin:window|is_decorated', args: {} }, { ok: false }],
      ['just a string', { err: 'invalid bridge message: expected an object with cmd and args' }],
      [{ args: {} }, { err: 'invalid bridge message: cmd must be a non-empty string' }],
      [{ cmd: 'fw_call', args: [1, 2] }, { err: 'invalid bridge message: args must be an object' }],
      [{ cmd: 'x'.repeat(1000), args: {} }, { err: 'invalid bridge message: command name too long' }],
    ];
    for (const [message, expected] of cases) expect(await wd.bridge(message)).toEqual(expected);
    // A huge argument object is refused, and the host stays up.
    const huge = await wd.executeAsync<{ err?: string }>(
      `const done = arguments[0];
       window.webkit.messageHandlers.ovra.postMessage({ cmd: 'fw_call', args: { blob: 'x'.repeat(17 * 1024 * 1024) } }).then((t) => done(JSON.parse(t)));`,
    );
    expect(huge.err).toMatch(/^invalid bridge message: args larger than/);
    expect(await wd.bridge({ cmd: 'plugin:app|version' })).toEqual({ ok: '0.1.19' });
  });

  it('answers every allowed plugin command with a value or a clear text, and stays up', async () => {
    const manifests = JSON.parse(readFileSync(join(repoRoot, 'config', 'manifests.json'), 'utf8'));
    const grants = JSON.parse(readFileSync(join(repoRoot, 'config', 'capabilities.json'), 'utf8'));
    const keys = new Set<string>();
    const expand = (id: string): void => {
      const at = id.lastIndexOf(':');
      const perm = manifests[id.slice(0, at)][id.slice(at + 1)];
      for (const inner of perm.permissions ?? []) expand(inner);
      const plugin = id.slice(0, at).replace(/^core:/, '');
      for (const c of perm.commands ?? []) keys.add(`plugin:${plugin}|${c}`);
    };
    for (const p of grants.permissions) expand(p);
    expect(keys.size).toBe(115);
    keys.delete('plugin:window|close'); // hides the window; its own test is last
    for (const key of keys) {
      const r = await wd.bridge({ cmd: key, args: {} });
      const answered = 'ok' in r || (typeof r.err === 'string' && r.err.length > 0);
      expect(answered, `${key} -> ${JSON.stringify(r)}`).toBe(true);
      expect(r.err ?? '').not.toContain('not allowed by ACL');
    }
    await wd.bridge({ cmd: 'plugin:window|show', args: {} });
    expect(await wd.bridge({ cmd: 'plugin:app|version' })).toEqual({ ok: '0.1.19' });
    expect(await wd.bridge({ cmd: 'plugin:window|is_visible' })).toEqual({ ok: true });
  });

  it('delivers events that a page listens for', async () => {
    const got = await wd.executeAsync<unknown>(
      `const done = arguments[0];
       const h = window.webkit.messageHandlers.ovra;
       window.__ovraShell.receive = (event, payload) => done({ event, payload });
       h.postMessage({ cmd: 'plugin:event|listen', args: { event: 'prompt-decision' } })
        .then(() => h.postMessage({ cmd: 'plugin:event|emit_to', args: { target: 'main', event: 'prompt-decision', payload: { b: 1, a: [true] } } }));`,
    );
    expect(got).toEqual({ event: 'prompt-decision', payload: { a: [true], b: 1 } });
  });

  it("keeps a hidden window's timers at their rate", async () => {
    // A page in the tray still polls the service: a 100 ms interval keeps its pace
    // while the window is hidden (the engine would otherwise slow it to one a second).
    await wd.execute('window.__ticks = 0; window.__tick = setInterval(() => window.__ticks++, 100);');
    await wd.bridge({ cmd: 'plugin:window|hide' });
    try {
      expect(await wd.execute('return document.visibilityState;')).toBe('hidden');
      const before = await wd.execute<number>('return window.__ticks;');
      await sleep(3000);
      const ticks = (await wd.execute<number>('return window.__ticks;')) - before;
      expect(ticks).toBeGreaterThan(20);
    } finally {
      await wd.execute('clearInterval(window.__tick);');
      await wd.bridge({ cmd: 'plugin:window|show' });
    }
  });

  it('logs to one private file in the log folder', async () => {
    // "Ovra" and "ovra" name one file on the product's platform: one file here too.
    const folder = join(host.dir, 'data', 'pro.kelv.ovra', 'logs');
    expect(readdirSync(folder)).toEqual(['Ovra.log']);
    expect(statSync(folder).mode & 0o777).toBe(0o700);
    expect(statSync(join(folder, 'Ovra.log')).mode & 0o777).toBe(0o600);
    expect(statSync(join(host.dir, 'data', 'pro.kelv.ovra')).mode & 0o777).toBe(0o700);
    expect(host.logFile('Ovra.log')).toBe('');
  });

  it('stays in the tray when its window closes, and ends with 0 on "Quit"', async () => {
    await wd.bridge({ cmd: 'plugin:window|close' }).catch(() => undefined);
    expect(await host.exitWithin(1000)).toBeUndefined();
    const tray = await TrayHost.find(desktop, host.pid);
    await tray.choose('Quit');
    expect(await host.exitWithin(10000)).toBe(0);
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, 'host-stderr.txt'), host.stderr);
  });
});

describe.skipIf(!haveHost)('desktop host web process under canvas work in workers', () => {
  let desktop: Desktop;
  let host: Host;
  let wd: WebDriver;

  beforeAll(async () => {
    desktop = await Desktop.start();
    host = await Host.start(desktop);
    wd = await WebDriver.attach(host);
  });
  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
  });

  const webProcesses = async () =>
    (await desktop.run('ps', ['-o', 'pid=,args=', '--ppid', String(host.pid)])).out
      .split('\n')
      .filter((l) => l.includes('WebKitWebProcess'))
      .map((l) => l.trim().split(/\s+/)[0]);

  it("runs the pages' script engine with one marking thread and without its top tier", async () => {
    const [pid] = await webProcesses();
    const environment = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    expect(environment).toEqual(expect.arrayContaining(['JSC_numberOfGCMarkers=1', 'JSC_useFTLJIT=false']));
    // Garbage for several collections: the engine starts its marking helpers at the first one.
    expect(
      await wd.execute<number>(
        'let n = 0; for (let i = 0; i < 300; i++) n += new Array(100000).fill(i).length; return n;',
      ),
    ).toBe(30_000_000);
    const threads = readdirSync(`/proc/${pid}/task`).map((t) => {
      try {
        return readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
      } catch {
        return 'gone';
      }
    });
    expect(threads).toContain('JITWorker');
    expect(threads).not.toContain('HeapHelper');
  });

  it('has the whole engine draw without GL compositing on this software rasterizer', async () => {
    // An Xvfb has no direct rendering: its GL is a software rasterizer. The pages are told so,
    // and every web process starts with compositing off (which also spares the host's start
    // the engine's GL set-up for it).
    expect(await wd.execute<boolean>('return window.__ovraShell.compositing;')).toBe(false);
    const pids = await webProcesses();
    expect(pids.length).toBeGreaterThan(0);
    for (const pid of pids)
      expect(readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')).toEqual(
        expect.arrayContaining(['WEBKIT_DISABLE_COMPOSITING_MODE=1', 'WEBKIT_DISABLE_DMABUF_RENDERER=1']),
      );
  });

  it("keeps the page's web process while workers paint transferred canvases", async () => {
    // On this display (software GL, no compositing) the main page's ribbon paints on the
    // page itself, which costs less there than its worker: its canvas is never handed over.
    // A handed-over canvas would refuse a new width (the test sets the same one, so a canvas
    // not handed over is left as it was) and a page context.
    const ribbon = await wd.executeAsync<string>(
      `const done = arguments[0];
       const end = Date.now() + 10000;
       const look = () => {
         const c = document.querySelector('section[aria-label="Live traffic"] canvas');
         if (c && c.width > 1) {
           try { return done(c.getContext('2d') ? 'painted on the page' : 'no context'); } catch (e) { return done(e.name); }
         }
         if (Date.now() > end) return done(c ? 'never sized' : 'no canvas');
         setTimeout(look, 50);
       };
       look();`,
    );
    expect(ribbon).toBe('painted on the page');
    const before = await webProcesses();
    expect(before).toHaveLength(1);

    // Four more workers paint two canvases each on every frame. With the engine's
    // GPU canvas this ended the web process within about three seconds.
    const started = await wd.executeAsync<string>(
      `const done = arguments[0];
       const src = "onmessage = (e) => { const cs = e.data.map((c) => c.getContext('2d')); let n = 0;" +
         "const next = self.requestAnimationFrame ? (f) => self.requestAnimationFrame(f) : (f) => setTimeout(f, 16);" +
         "const paint = () => { for (const ctx of cs) { ctx.clearRect(0, 0, 480, 160);" +
         "for (let k = 0; k < 8; k++) { ctx.beginPath(); ctx.moveTo(0, 80);" +
         "for (let x = 0; x < 480; x += 6) ctx.quadraticCurveTo(x, Math.random() * 160, x + 3, Math.random() * 160);" +
         "ctx.lineTo(480, 160); ctx.lineTo(0, 160); ctx.closePath(); ctx.fillStyle = 'rgba(0,128,255,0.3)'; ctx.fill(); } }" +
         "if (++n === 1) postMessage('painted'); next(paint); }; next(paint); };";
       const url = URL.createObjectURL(new Blob([src], { type: 'text/javascript' }));
       const workers = [];
       let painted = 0;
       for (let w = 0; w < 4; w++) {
         const canvases = [];
         for (let i = 0; i < 2; i++) {
           const c = document.createElement('canvas');
           c.width = 480; c.height = 160;
           c.style.cssText = 'position:fixed;left:' + w * 60 + 'px;top:' + i * 60 + 'px;width:480px;height:160px;z-index:99';
           document.body.appendChild(c);
           canvases.push(c.transferControlToOffscreen());
         }
         const worker = new Worker(url);
         workers.push(worker);
         worker.onmessage = () => { if (++painted === 4) done('all painting'); };
         worker.onerror = (e) => done('worker failed: ' + e.message);
         worker.postMessage(canvases, canvases);
       }
       window.__painters = workers;`,
    );
    expect(started).toBe('all painting');
    const end = Date.now() + 6000;
    while (Date.now() < end) {
      let answer: unknown;
      try {
        answer = await wd.execute('return 1 + 1;');
      } catch (e) {
        // WebKitWebDriver now and then fails a script with a bare "unknown error"; ask
        // once more. A page that went down ends the session instead, and the web process
        // list below tells either way.
        if (/page crash|invalid session/.test(String(e))) throw e;
        answer = await wd.execute('return 1 + 1;');
      }
      expect(answer).toBe(2);
      await sleep(200);
    }
    expect(await webProcesses()).toEqual(before);
    expect(host.hostStderr).toBe('');
  });
});

describe.skipIf(!haveHost)('desktop host start-up failures', () => {
  let desktop: Desktop;
  beforeAll(async () => {
    desktop = await Desktop.start();
  });
  afterAll(async () => desktop?.stop());

  it('ends with 101 and says why when the logging set-up fails', async () => {
    // Block the log folder's base: a file where the identifier's folder belongs.
    const host = await Host.start(desktop, {
      automation: false,
      prepare: (dir) => writeFileSync(join(dir, 'data', 'pro.kelv.ovra'), 'not a folder'),
    });
    const code = await host.exitWithin(15000);
    const err = host.stderr;
    await host.stop();
    expect(code).toBe(101);
    expect(err).toMatch(/^Failed to setup app: cannot create the log folder/m);
  });

  it('ends with 0 and one line on stderr when the instance gate fails', async () => {
    const host = await Host.start(desktop, { automation: false, env: { XDG_RUNTIME_DIR: '/nonexistent/ovra-run' } });
    const code = await host.exitWithin(15000);
    const err = host.stderr;
    await host.stop();
    expect(code).toBe(0);
    expect(err).toBe('Ovra could not establish its session instance: No such file or directory (errno 2)\n');
  });

  it('ends with 101 when there is no session bus for the tray icon', async () => {
    const host = await Host.start(desktop, {
      automation: false,
      env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/ovra-no-bus' },
    });
    const code = await host.exitWithin(15000);
    const err = host.stderr;
    await host.stop();
    expect(code).toBe(101);
    expect(err).toMatch(/^Failed to setup app: no session bus for the tray icon: /m);
  });

  it('ends with 101 when the display cannot be opened', async () => {
    const host = await Host.start(desktop, { automation: false, env: { DISPLAY: ':9999' } });
    const code = await host.exitWithin(15000);
    const err = host.stderr;
    await host.stop();
    expect(code).toBe(101);
    expect(err).toContain('cannot open the display');
  });
});

describe.skipIf(!haveHost)('desktop host start-up flags and automation switch', () => {
  let desktop: Desktop;
  beforeAll(async () => {
    desktop = await Desktop.start();
  });
  afterAll(async () => desktop?.stop());

  async function windowIds(onlyVisible: boolean, pid: number): Promise<string[]> {
    const args = ['search', ...(onlyVisible ? ['--onlyvisible'] : []), '--pid', String(pid), '--name', '^Ovra$'];
    const r = await desktop.run('xdotool', args);
    return r.out.trim().split('\n').filter(Boolean);
  }

  it.each([
    [['--autostart'], false],
    [['x', '--autostart', '--autostart'], false],
    [['--AUTOSTART'], true],
    [['--autostart=1'], true],
    [['-autostart'], true],
  ])('arguments %j: main window visible %s', async (args, visible) => {
    const host = await Host.start(desktop, { automation: false, args });
    try {
      // The window exists either way; only its visibility differs.
      let all: string[] = [];
      for (let i = 0; i < 100 && all.length === 0; i++) {
        all = await windowIds(false, host.pid);
        if (all.length === 0) await sleep(100);
      }
      expect(all.length).toBeGreaterThan(0);
      await sleep(visible ? 0 : 500);
      let shown: string[] = [];
      for (let i = 0; i < (visible ? 50 : 1) && shown.length === 0; i++) {
        shown = await windowIds(true, host.pid);
        if (shown.length === 0 && visible) await sleep(100);
      }
      expect(shown.length > 0).toBe(visible);
    } finally {
      await host.stop();
    }
  });

  it('keeps the inspector closed without the automation switch', async () => {
    const port = await freePort();
    const host = await Host.start(desktop, {
      automation: false,
      env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` },
    });
    try {
      for (let i = 0; i < 100 && (await windowIds(true, host.pid)).length === 0; i++) await sleep(100);
      await sleep(500);
      const open = await new Promise<boolean>((res) => {
        const s = connect(port, '127.0.0.1');
        s.once('connect', () => (s.destroy(), res(true)));
        s.once('error', () => res(false));
      });
      expect(open).toBe(false);
    } finally {
      await host.stop();
    }
  });

  it('refuses an inspector address off the loopback interface', async () => {
    const port = await freePort();
    const host = await Host.start(desktop, { automation: true, env: { WEBKIT_INSPECTOR_SERVER: `0.0.0.0:${port}` } });
    try {
      for (let i = 0; i < 100 && !host.stderr.includes('must name a loopback address'); i++) await sleep(50);
      expect(host.stderr).toContain(`WEBKIT_INSPECTOR_SERVER must name a loopback address; ignoring 0.0.0.0:${port}`);
    } finally {
      await host.stop();
    }
  });
});
