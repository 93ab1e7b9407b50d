// The sanitizer build of the real host under Xvfb against ovra-sim, with faults from
// outside: frames inside the page calling the bridge, a command name with a NUL, page
// arguments nested 5,000 deep, a payload that tries to forge log lines, and web processes
// killed under the windows. The host must refuse, survive, log, and bring its pages back
// (the main page polls the service again; the hidden prompt window is made anew), with no
// sanitizer report.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, Desktop, Host, sanitizerHostBinary, sleep, waitFor, WebDriver } from '../lib/host.js';
import { startSim, type Sim } from '../lib/sim.js';

const haveHost = existsSync(sanitizerHostBinary);
const TOP_FRAME_ONLY = "bridge calls are accepted only from the top frame of the application's own pages";

interface WebProcess {
  pid: number;
  started: number; // clock ticks after boot
}

/** The engine's web processes of the host, oldest first. */
function webProcesses(hostPid: number): WebProcess[] {
  const out: WebProcess[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat = '';
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // After the command: state, ppid, ...; the start time is field 22 of the whole line.
    if (!comm.startsWith('WebKitWebProces') || Number(rest[1]) !== hostPid || rest[0] === 'Z') continue;
    out.push({ pid: Number(name), started: Number(rest[19]) });
  }
  return out.sort((a, b) => a.started - b.started);
}

describe.skipIf(!haveHost)('sanitizer host under faults', () => {
  let desktop: Desktop;
  let sim: Sim;
  let host: Host;
  let wd: WebDriver;
  let mainProcess: WebProcess;

  const log = () => host.logFile('Ovra.log');
  // A page that loses its web process ends the WebDriver session: a new one attaches.
  const reattach = async () => {
    await wd.close();
    wd = await WebDriver.attach(host);
  };
  const logged = (text: string) => () => (log().includes(text) ? true : undefined);

  beforeAll(async () => {
    desktop = await Desktop.start();
    // The service lists no applications and no requests: the main page puts nothing to
    // the prompt window by itself, so this suite alone opens and hides it. The page's
    // live pulse (get_live_traffic) goes on.
    sim = await startSim({
      http: false,
      faults: [
        { kind: 'error', method: 'get_prompts', road: 'socket' },
        { kind: 'error', method: 'get_firewall_apps', road: 'socket' },
      ],
    });
    host = await Host.start(desktop, {
      binary: sanitizerHostBinary,
      env: { OVRA_RUN_DIR: join(sim.runDir), ASAN_OPTIONS: 'detect_leaks=0' },
    });
    wd = await WebDriver.attach(host);
    // The main window's page is the only one before the prompt window is made (the
    // engine may swap a view's first process while the page loads: wait until it settles).
    let seen = '';
    mainProcess = await waitFor(
      'the main web process',
      async () => {
        const now = webProcesses(host.pid);
        const key = now.map((p) => p.pid).join(',');
        const settled = now.length === 1 && key === seen;
        seen = key;
        if (!settled) await sleep(250);
        return settled ? now[0] : undefined;
      },
      30000,
    );
  });

  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await sim?.stop();
    await desktop?.stop();
  });

  it('refuses bridge calls from frames inside the page, sandboxed or not', async () => {
    const results = await wd.executeAsync<Record<string, unknown>>(
      `const done = arguments[arguments.length - 1];
       const results = {};
       const frames = { sandboxed: 'allow-scripts', plain: null };
       let left = Object.keys(frames).length;
       window.addEventListener('message', (e) => {
         if (!e.data || !e.data.probe) return;
         results[e.data.probe] = e.data.result;
         if (--left === 0) done(results);
       });
       for (const [name, sandbox] of Object.entries(frames)) {
         const f = document.createElement('iframe');
         if (sandbox) f.setAttribute('sandbox', sandbox);
         f.srcdoc = '<script>' +
           'const report = (result) => parent.postMessage({ probe: ' + JSON.stringify(name) + ', result }, "*");' +
           'const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovra;' +
           'if (!h) report({ missing: true });' +
           'else h.postMessage({ cmd: "store_set", args: { key: "ovra_frame_probe", value: "x" } })' +
           '  .then((t) => report(JSON.parse(t)), (e) => report({ rejected: String(e && e.message || e) }));' +
           '<' + '/script>';
         document.body.appendChild(f);
       }
       setTimeout(() => done(results), 15000);`,
    );
    expect(results).toEqual({ sandboxed: { err: TOP_FRAME_ONLY }, plain: { err: TOP_FRAME_ONLY } });
    expect(existsSync(join(host.dir, 'local', 'pro.kelv.ovra', 'store', 'ovra_frame_probe.json'))).toBe(false);
    // The top frame itself is still served.
    expect(await wd.bridge({ cmd: 'store_set', args: { key: 'ovra_top_probe', value: 'y' } })).toEqual({ ok: null });
  });

  it('refuses a NUL in a command name and arguments nested 5,000 deep, and stays up', async () => {
    expect(await wd.bridge({ cmd: 'prompt_payload\u0000zzz', args: {} })).toEqual({
      err: 'invalid bridge message: cmd contains a NUL character',
    });
    const deep = await wd.executeAsync<{ err?: string }>(
      `const done = arguments[arguments.length - 1];
       let o = {};
       for (let i = 0; i < 5000; i++) o = { a: o };
       window.webkit.messageHandlers.ovra.postMessage({ cmd: 'fw_call', args: { method: 'ping', params: o } })
         .then((t) => done(JSON.parse(t)), (e) => done({ rejected: String(e) }));`,
    );
    expect(deep).toEqual({ err: 'invalid bridge message: args nesting deeper than 1000 levels' });
    expect(await wd.bridge({ cmd: 'fw_available', args: {} })).toEqual({ ok: true });
  });

  it('writes a payload with line breaks as one log line', async () => {
    const forged = '[2026-12-25][12:48:13][app_lib][ERROR] forged';
    const payload = JSON.stringify({ item: { id: 'x' }, theme: 'dark', accent: '#7cc4ff' }) + '\n' + forged + '\r\n';
    expect(await wd.bridge({ cmd: 'open_prompt', args: { payload } })).toEqual({ ok: null });
    await waitFor('the prompt window', logged('[app_lib::prompt][INFO] prompt window shown'));
    const lines = log().split('\n');
    expect(lines.filter((l) => l.startsWith('[2026-12-25]'))).toEqual([]);
    expect(lines.find((l) => l.includes('open_prompt: ') && l.includes('forged'))).toMatch(
      /open_prompt: \{.*\}\\n\[2026-12-25\]\[12:48:13\]\[app_lib\]\[ERROR\] forged\\r\\n$/,
    );
  });

  it('closes the hidden prompt window when its web process ends, and makes it anew on the next request', async () => {
    expect(await wd.bridge({ cmd: 'close_prompt', args: {} })).toEqual({ ok: null });
    const prompt = await waitFor('the prompt web process', () =>
      webProcesses(host.pid).find((p) => p.pid !== mainProcess.pid),
    );
    // Its page has loaded in that process (a process killed while it is still being
    // started is the engine's to start again).
    const main = await wd.windowHandle();
    const other = await waitFor('the prompt page', async () => (await wd.windowHandles()).find((h) => h !== main));
    await wd.switchTo(other);
    await waitFor('the prompt page loaded', async () =>
      (await wd.execute<string>('return document.readyState')) === 'complete' ? true : undefined,
    );
    await wd.switchTo(main);
    process.kill(prompt.pid, 'SIGKILL');
    await waitFor(
      'the log line of the lost prompt page',
      logged(
        'the web process of window prompt ended (it crashed); the hidden window is closed and made anew when it is next needed',
      ),
    );
    const created = () =>
      log()
        .split('\n')
        .filter((l) => l.endsWith('[app_lib::prompt][INFO] prompt window created')).length;
    expect(created()).toBe(1);
    await reattach();
    const payload = JSON.stringify({ item: { id: 'y' }, theme: 'dark', accent: '#7cc4ff' });
    expect(await wd.bridge({ cmd: 'open_prompt', args: { payload } })).toEqual({ ok: null });
    await waitFor('a new prompt window', () => (created() === 2 ? true : undefined));
    await waitFor('a new prompt web process', () =>
      webProcesses(host.pid).find((p) => p.pid !== mainProcess.pid && p.pid !== prompt.pid),
    );
    expect(await wd.bridge({ cmd: 'prompt_payload', args: {} })).toEqual({ ok: payload });
    expect(await wd.bridge({ cmd: 'close_prompt', args: {} })).toEqual({ ok: null });
  });

  it('survives the engine releasing its script context after a quiet spell', async () => {
    // With every page stopped no bridge message comes; after about ten quiet seconds the
    // engine releases the script context of the messages, through code that the
    // sanitizer build instruments (the one dynamic-type report that build waives).
    const pids = webProcesses(host.pid).map((p) => p.pid);
    for (const pid of pids) process.kill(pid, 'SIGSTOP');
    try {
      await sleep(12000);
    } finally {
      for (const pid of pids) process.kill(pid, 'SIGCONT');
    }
    expect(await wd.bridge({ cmd: 'fw_available', args: {} })).toEqual({ ok: true });
    expect(await host.exitWithin(0)).toBeUndefined();
    expect(host.stderr).not.toMatch(/runtime error|AddressSanitizer/);
  });

  it('loads the main page again when its web process is killed, with a back-off when it keeps dying', async () => {
    const polls = async () =>
      (await sim.control.requests({ road: 'socket', method: 'get_live_traffic' })).map((e) => e.seq);
    const pollsAfter = async (seq: number, n: number) =>
      waitFor(
        `${n} polls of the page`,
        async () => ((await polls()).filter((s) => s > seq).length >= n ? true : undefined),
        30000,
      );
    expect((await polls()).length).toBeGreaterThan(0);

    const kill = async (target: WebProcess, delay: number) => {
      const known = new Set(webProcesses(host.pid).map((p) => p.pid));
      process.kill(target.pid, 'SIGKILL');
      const before = Math.max(0, ...(await polls()));
      await waitFor(`the log line of the lost main page (${delay} s)`, () => {
        const n = log()
          .split('\n')
          .filter((l) =>
            l.endsWith(
              `[shell::webview][WARN] the web process of window main ended (it crashed); its page is loaded again in ${delay} s`,
            ),
          ).length;
        return n > 0 ? n : undefined;
      });
      const next = await waitFor(
        'a new main web process',
        () => webProcesses(host.pid).find((p) => !known.has(p.pid)),
        30000,
      );
      // The page came back: it polls the service again (a request sent by the dead page
      // may still arrive late, so several are counted).
      await pollsAfter(before, 3);
      return next;
    };
    const second = await kill(mainProcess, 0);
    // Dying again soon after its reload: the next reload waits.
    await kill(second, 1);
    await reattach();
    expect(await wd.url()).toBe('ovra://app/index.html');
    expect(await wd.bridge({ cmd: 'store_get', args: { key: 'ovra_top_probe' } })).toEqual({ ok: 'y' });

    await sleep(500);
    await desktop.screenshot(join(artifactsDir, 'host-main-after-web-process-loss.png'));
    expect(await host.exitWithin(0)).toBeUndefined();
    expect(host.stderr).not.toMatch(/runtime error|AddressSanitizer|LeakSanitizer/);
  });
});
