// Idle cost of the main window in the real desktop host: build/ovra on a virtual display
// with a D-Bus session bus of its own, against ovra-sim (200 applications, live traffic),
// its main window shown at its configured size and left alone. Each run starts a fresh
// host and samples its whole process tree from /proc (idle-sampling.ts): the host and the
// engine's web and network processes, CPU as a share of one core, PSS mean and peak. The
// simulator and WebKitWebDriver (which only checks the page before the window) are not
// part of the tree. The simulated world starts with connection requests waiting, so the
// page opens the prompt window for one of them, as it would for a user: its web process
// is part of the tree. Web processes are numbered in the order they started (the main
// window's comes first); the windows on the display are printed for each run.
// - blank: the floor: the prompt window hidden (the page's own close command) and the
//   main window navigated to about:blank;
// - worker: the page as it starts, the ribbon painting in its worker;
// - fallback: the ribbon's main-thread painter. The engine's canvases can always hand
//   their painting to a worker, and a reload would bring the transfer back, so the page
//   is switched in place: the transfer to an offscreen canvas is removed, then the ribbon
//   is told its worker failed (the worker ribbon's own failure callback, found through the
//   canvas's React fiber), which ends the worker and mounts the main-thread painter, as a
//   worker that fails at run time does.
// The figures are printed with the ratios of the fallback to the worker and of the worker
// to the blank page, measured in the same run, and the threads of Mesa's software
// rasterizer in the web processes at the end of each run: none when the engine draws the
// pages without GL compositing (the host's choice on a display whose GL is software; the
// host process keeps the engine's idle GL threads either way).
// Needs `make build` (build/ovra and the sim).
//
//   npx vitest run --config bench/host-idle.config.ts
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { Desktop, Host, hostBinary, sleep, WebDriver } from '../e2e/lib/host.js';
import { startSim, type Sim } from '../e2e/lib/sim.js';
import { commandLine, idleReport, measureTree, processTree, startedAt, type IdleResults } from './idle-sampling.js';

const seconds = Number(process.env.OVRA_BENCH_SECONDS ?? 60);
const settleMs = 5000;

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

/**
 * How the live band's canvas paints: "transferred" when its painting went to an offscreen
 * canvas (the engine refuses it a context), else "main:" and a digest of its pixels.
 */
const ribbonCanvas = `
  const c = document.querySelector('section[aria-label="Live traffic"] canvas');
  if (!c) return 'none';
  let ctx;
  try { ctx = c.getContext('2d'); } catch (e) { return e.name === 'InvalidStateError' ? 'transferred' : 'error ' + e.name; }
  if (!ctx) return 'no context';
  const d = ctx.getImageData(0, 0, c.width, c.height).data;
  let h = 0;
  for (let i = 0; i < d.length; i++) h = (h * 31 + d[i]) | 0;
  return 'main:' + h;`;

/** The worker ribbon's failure callback, called as a failing worker would. */
const forceFallback = `
  delete HTMLCanvasElement.prototype.transferControlToOffscreen;
  const c = document.querySelector('section[aria-label="Live traffic"] canvas');
  const key = c && Object.keys(c).find((k) => k.startsWith('__reactFiber$'));
  for (let f = key ? c[key] : null; f; f = f.return) {
    const p = f.memoizedProps;
    if (p && typeof p.onFail === 'function') { p.onFail(); return true; }
  }
  return false;`;

type Mode = keyof IdleResults;

async function openMainWindow(mode: Mode): Promise<{ host: Host; wd: WebDriver }> {
  const host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir } });
  let wd: WebDriver | undefined;
  try {
    wd = await WebDriver.attach(host);
    const driver = wd;
    await until('the main window with live figures', () =>
      run<boolean>(
        driver,
        `const d = document.querySelector('[data-figure="down"]');
         return !!document.querySelector('[data-view="main"]') && !!d && d.textContent !== '0';`,
      ),
    );
    expect(await run<string>(wd, 'return document.visibilityState')).toBe('visible');
    if (mode === 'blank') {
      expect(await wd.bridge({ cmd: 'close_prompt', args: {} })).toEqual({ ok: null });
      await wd.navigate('about:blank');
      expect(await wd.url()).toBe('about:blank');
      await sleep(settleMs);
      return { host, wd };
    }
    // Settled: the ribbon's painter chosen, the first polls and icon reads done.
    await sleep(settleMs);
    expect(await run<string>(wd, ribbonCanvas)).toBe('transferred');
    if (mode === 'fallback') {
      expect(await run<boolean>(wd, forceFallback)).toBe(true);
      await sleep(settleMs);
      const before = await run<string>(wd, ribbonCanvas);
      expect(before).toMatch(/^main:/);
      await until(
        'the main-thread ribbon to paint',
        async () => (await run<string>(wd!, ribbonCanvas)) !== before,
        10_000,
      );
    }
    return { host, wd };
  } catch (e) {
    await wd?.close();
    await host.stop();
    throw e;
  }
}

it(`main window idle in the desktop host for ${seconds} s: ribbon worker against main-thread fallback`, async () => {
  const results = {} as IdleResults;
  const windows: string[] = [];
  const glThreads: string[] = [];
  for (const mode of ['blank', 'worker', 'fallback'] as const) {
    const { host, wd } = await openMainWindow(mode);
    try {
      windows.push(`${mode}: ${await windowNames()}`);
      results[mode] = await measureTree(host.pid, seconds, kindIn(host.pid));
      glThreads.push(`${mode} ${softwareGlThreads(host.pid)}`);
    } finally {
      await wd.close();
      await host.stop();
    }
  }
  console.log(
    idleReport(
      `main window on ovra-sim (200 apps, live traffic), desktop host (WebKitGTK) on Xvfb, 1560x940, ${seconds} s each`,
      results,
    ) +
      `\nwindows shown: ${windows.join('; ')}` +
      `\nsoftware GL threads in the web processes: ${glThreads.join(', ')}`,
  );
  expect(results.worker.cpuShare).toBeGreaterThan(0);
  expect(results.fallback.cpuShare).toBeGreaterThan(0);
});
