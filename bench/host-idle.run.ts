// Cost of the main window in the real desktop host: build/ovra on a virtual display with a
// D-Bus session bus of its own, against ovra-sim (200 applications, live traffic), its main
// window at its configured size. Each run starts a fresh host, lets it settle (the engine's
// plug-in scan and the first compilations of the page's script done), and samples its whole
// process tree from /proc (idle-sampling.ts) in one window per state, one after another:
// CPU as a share of one core, PSS mean and peak. The simulator and WebKitWebDriver are not
// part of the tree. The posture is "open" before the host starts and the prompt window is
// hidden, so that the main window alone is measured.
// - visible: the main window shown with live traffic, the ribbon and the header dot moving;
// - still: the same with the document's motion setting "still" (as in a remote session);
// - hidden: the main window hidden in the tray (its own close button); the poll goes on;
// - hidden + the same calls again: the page makes the service calls of its poll, pulse and
//   destinations passes a second time while hidden: what this adds is the floor of polling;
// - blank: the main window navigated to about:blank, no page at all (still hidden);
// - blank + band: the window shown again, and on its blank page a canvas of the live band's size (the window's width,
//   106 px) with one line of large text over it, repainted by a worker with a plain fill at
//   the ribbon's pace without a compositor (20 paints a second): what the engine alone
//   spends on a band that moves as the ribbon does, the floor of the ribbon's motion.
// During the visible window the event log's store file is watched: its writes per 30 s.
// The figures are printed per state with the ratios measured in the same run.
// Needs `make build` (build/ovra and the sim).
//
//   npx vitest run --config bench/host-idle.config.ts
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { Desktop, Host, hostBinary, sleep, WebDriver } from '../e2e/lib/host.js';
import { startSim, type Sim } from '../e2e/lib/sim.js';
import { softwareFrameMs } from '../web/shell/ui/theme';
import { commandLine, measureTree, processTree, startedAt } from './idle-sampling.js';

const seconds = Number(process.env.OVRA_BENCH_SECONDS ?? 60);
const settleMs = 20_000; // after the engine's start-up work: the page's script compiled

let sim: Sim;
let desktop: Desktop;

beforeAll(async () => {
  if (!existsSync(hostBinary)) throw new Error(`${hostBinary} is missing: run \`make build\``);
  [sim, desktop] = await Promise.all([startSim({ apps: 200, pace: 30, fleet: 3, http: false }), Desktop.start()]);
});
afterAll(async () => {
  await sim?.stop();
  await desktop?.stop();
});

/** The program a process runs: the host, WebKitWebProcess, WebKitNetworkProcess, ... */
function programOf(pid: number): string {
  const args = commandLine(pid);
  return args.length ? basename(args[0]!) : 'gone';
}

/** The program, numbered by start among the tree's processes of the same program. */
function kindIn(root: number): (pid: number) => string {
  return (pid) => {
    const program = programOf(pid);
    const peers = processTree(root)
      .filter((p) => programOf(p) === program)
      .sort((a, b) => startedAt(a) - startedAt(b) || a - b);
    return peers.length > 1 ? `${program} ${peers.indexOf(pid) + 1}` : program;
  };
}

/** Threads of the tree's web processes named by Mesa's software rasterizers (llvmpipe-0, ...). */
function softwareGlThreads(root: number): number {
  let n = 0;
  for (const pid of processTree(root).filter((p) => programOf(p) === 'WebKitWebProcess')) {
    let tasks: string[] = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const t of tasks) {
      try {
        if (/^(llvmpipe|softpipe)/.test(readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8'))) n++;
      } catch {
        // the thread ended
      }
    }
  }
  return n;
}

/** The names of the visible windows on the display. */
async function windowNames(): Promise<string> {
  const { out } = await desktop.run('sh', [
    '-c',
    'for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname "$w"; done',
  ]);
  return out.trim().split('\n').filter(Boolean).join(', ');
}

/** WebKitWebDriver now and then fails one script ("Could not parse script result"): ask again. */
async function run<T>(wd: WebDriver, script: string): Promise<T> {
  for (let i = 0; ; i++) {
    try {
      return await wd.execute<T>(script);
    } catch (e) {
      if (i >= 4) throw e;
      await sleep(200);
    }
  }
}

async function until(what: string, fn: () => Promise<boolean>, ms = 30_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await fn().catch(() => false))) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

/** The page's service calls of one second, made again: a poll, four pulses, four destinations passes. */
const pollAgain = `
  const h = window.webkit.messageHandlers.ovra;
  const call = (method, params) => h.postMessage({ cmd: 'fw_call', args: { method, params } }).then((t) => JSON.parse(t));
  window.__again = [
    setInterval(async () => {
      const list = await call('get_firewall_apps', {});
      await call('get_prompts', {});
      for (const a of (list.ok && list.ok.apps || []).slice(0, 4)) await call('get_app_connections', { path: a.path });
    }, 1000),
    setInterval(() => call('get_live_traffic', {}), 250),
  ];
  return true;`;

/**
 * The band floor: a band-sized canvas under a line of text, handed to a worker that fills it
 * with one of two colours at every animation frame at least `gapMs` after its last paint (the
 * rule by which the ribbon's worker spaces its paints where the page has no compositor).
 */
const bandFloor = (gapMs: number) => `
  document.body.style.cssText = 'margin:0;background:#0e1013';
  document.body.innerHTML = '<section style="position:relative;height:106px;margin-top:42px;overflow:hidden">' +
    '<canvas style="position:absolute;inset:0;width:100%;height:100%;display:block"></canvas>' +
    '<div style="position:absolute;left:24px;top:16px;font:300 36px monospace;color:#e9ebee">42.90</div></section>';
  const canvas = document.querySelector('canvas');
  canvas.width = canvas.clientWidth;
  canvas.height = canvas.clientHeight;
  const code = 'let k = 0, last = -1e9, ctx;' +
    'const paint = () => { requestAnimationFrame(paint); const t = performance.now(); if (t - last < ${gapMs}) return; last = t; k++;' +
    ' ctx.fillStyle = k % 2 ? "#101820" : "#101821"; ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height); };' +
    'onmessage = (e) => { ctx = e.data.getContext("2d"); requestAnimationFrame(paint); };';
  const off = canvas.transferControlToOffscreen();
  const w = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
  w.postMessage(off, [off]);
  window.__band = w;
  return canvas.width + 'x' + canvas.height;`;

const states = ['visible', 'still', 'hidden', 'hidden + the same calls again', 'blank', 'blank + band'] as const;
type State = (typeof states)[number];

/** The kinds of process in the tree, to wait for the engine's start-up work to end. */
const busyStarters = /gst-plugin-scanner/;

it(`main window of the desktop host in each state for ${seconds} s`, async () => {
  await sim.call('set_firewall_mode', { mode: 3, duration_sec: 0 });
  const host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir } });
  const wd = await WebDriver.attach(host);
  const results = {} as Record<State, Awaited<ReturnType<typeof measureTree>>>;
  let eventWrites = 0;
  let windows = '';
  let glThreads = 0;
  try {
    await until('the main window with live figures', () =>
      run<boolean>(
        wd,
        `const d = document.querySelector('[data-figure="down"]');
         return !!document.querySelector('[data-view="main"]') && !!d && d.textContent !== '0';`,
      ),
    );
    expect(await run<string>(wd, 'return document.visibilityState')).toBe('visible');
    const pageUrl = await wd.url();
    await wd.bridge({ cmd: 'close_prompt', args: {} });
    await until(
      'the engine start-up work to end',
      async () => !processTree(host.pid).some((p) => busyStarters.test(commandLine(p).join(' '))),
      60_000,
    );
    await sleep(settleMs);
    windows = await windowNames();
    const store = join(host.dir, 'local', 'pro.kelv.ovra', 'store', 'ovra_events.json');
    for (const state of states) {
      if (state === 'still') await run(wd, `document.documentElement.dataset.motion = 'still'; return true;`);
      if (state === 'hidden') {
        await run(wd, `delete document.documentElement.dataset.motion; return true;`);
        expect(await wd.bridge({ cmd: 'plugin:window|close', args: {} })).toEqual({ ok: null });
        await until(
          'the page to be hidden',
          async () => (await run<string>(wd, 'return document.visibilityState')) === 'hidden',
        );
      }
      if (state === 'hidden + the same calls again') expect(await run<boolean>(wd, pollAgain)).toBe(true);
      if (state === 'blank') {
        await wd.navigate('about:blank');
        expect(await wd.url()).toBe('about:blank');
      }
      if (state === 'blank + band') {
        // shown again, as the band is seen (the blank page before it was measured hidden):
        // through the page's own command, then blank again
        await wd.navigate(pageUrl);
        await until('the page again', () =>
          run<boolean>(wd, 'return !!document.querySelector(\'[data-view="main"]\')'),
        );
        expect(await wd.bridge({ cmd: 'plugin:window|show', args: {} })).toEqual({ ok: null });
        await until(
          'the page to be shown',
          async () => (await run<string>(wd, 'return document.visibilityState')) === 'visible',
        );
        await wd.navigate('about:blank');
        // the ribbon worker's least gap between paints without a compositor, by the same rule
        expect(await run<string>(wd, bandFloor(softwareFrameMs))).toMatch(/^\d+x106$/);
      }
      await sleep(2000);
      let watch: ReturnType<typeof setInterval> | undefined;
      if (state === 'visible') {
        let last = '';
        watch = setInterval(() => {
          try {
            const st = statSync(store);
            const id = `${st.ino}:${st.mtimeMs}:${st.size}`;
            if (last && id !== last) eventWrites++;
            last = id;
          } catch {
            // not written yet
          }
        }, 200);
      }
      results[state] = await measureTree(host.pid, seconds, kindIn(host.pid));
      clearInterval(watch);
    }
    glThreads = softwareGlThreads(host.pid);
  } finally {
    await wd.close();
    await host.stop();
  }
  const pct = (x: number) => (x * 100).toFixed(2);
  const lines = [
    `main window on ovra-sim (200 apps, live traffic), desktop host (WebKitGTK) on Xvfb, 1560x940, ${seconds} s per state`,
  ];
  for (const state of states) {
    const f = results[state];
    lines.push(
      `${state.padEnd(30)} CPU ${pct(f.cpuShare).padStart(6)} % of a core   PSS mean ${f.pssMeanMb.toFixed(0).padStart(4)} MB, peak ${f.pssPeakMb.toFixed(0).padStart(4)} MB`,
      `${''.padEnd(30)} by process: ${Object.entries(f.byKind)
        .sort((x, y) => y[1] - x[1])
        .map(([k, v]) => `${k} ${pct(v)} %`)
        .join(', ')}`,
    );
  }
  const r = results;
  const floor = r['hidden + the same calls again'].cpuShare - r.hidden.cpuShare;
  lines.push(
    `polling floor (what the same calls add while hidden): ${pct(floor)} %; hidden / (blank + polling floor) ${(r.hidden.cpuShare / (r.blank.cpuShare + floor)).toFixed(2)}`,
    `band floor (blank + band - blank): ${pct(r['blank + band'].cpuShare - r.blank.cpuShare)} %; visible - still: ${pct(r.visible.cpuShare - r.still.cpuShare)} %`,
    `still / visible: CPU ${(r.still.cpuShare / r.visible.cpuShare).toFixed(2)}; hidden / visible: CPU ${(r.hidden.cpuShare / r.visible.cpuShare).toFixed(2)}`,
    `event log store writes while visible: ${eventWrites} in ${seconds} s (${((eventWrites * 30) / seconds).toFixed(2)} per 30 s)`,
    `windows shown: ${windows}; software GL threads in the web processes at the end: ${glThreads}`,
  );
  console.log(lines.join('\n'));
  expect(r.visible.cpuShare).toBeGreaterThan(0);
});
