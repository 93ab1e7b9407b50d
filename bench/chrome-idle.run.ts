// Idle cost of the main window with its live traffic ribbon: the shipped page build signed in
// to ovra-sim (200 applications, live traffic), shown by Chromium in a real window on a
// virtual display at the main window's size, left alone. For each painter of the ribbon
// (its worker, and the main-thread fallback forced by hiding the canvas's transfer to an
// offscreen canvas before the page starts) a fresh browser runs for the measured window,
// and the whole browser process tree is read from /proc:
// - CPU: user + system time of every process of the tree over the window, as a share of
//   one core (processes that start or end inside the window count for the time they ran);
// - PSS: the sum of the tree's proportional set sizes, sampled every 2 s (mean and peak).
// The simulator is not part of the tree. A browser showing a blank page is measured the same
// way first, as the floor. The figures are printed with the ratios of the fallback to the
// worker and of the worker to the blank page, measured in the same run.
//
//   npx vitest run --config bench/chrome-idle.config.ts
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { chromium, type Browser, type BrowserServer, type Page } from 'playwright-core';
import { CHROMIUM_FLAGS, findChromium } from '../e2e/lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../e2e/lib/sim.js';
import { startXvfb, type VirtualDisplay } from '../e2e/lib/xvfb.js';

const seconds = Number(process.env.OVRA_BENCH_SECONDS ?? 60);
const ticksPerSecond = 100; // USER_HZ on Linux
const size = { width: 1560, height: 940 };

let sim: Sim;
let display: VirtualDisplay;

beforeAll(async () => {
  readFileSync(join(REPO_ROOT, 'web/dist/index.html')); // the shipped build must exist
  [sim, display] = await Promise.all([startSim({ apps: 200, pace: 30, fleet: 3 }), startXvfb({ screen: '1920x1080x24' })]);
});
afterAll(async () => {
  await sim?.stop();
  await display?.stop();
});

/** Parent of every process, from /proc. */
function parents(): Map<number, number> {
  const m = new Map<number, number>();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      m.set(Number(e), Number(rest[1]));
    } catch {
      /* gone */
    }
  }
  return m;
}

function tree(root: number): number[] {
  const ps = parents();
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of ps) if (ppid === out[i]) out.push(pid);
  return out;
}

/** utime + stime in clock ticks, or undefined when the process is gone. */
function cpuTicks(pid: number): number | undefined {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(rest[11]) + Number(rest[12]);
  } catch {
    return undefined;
  }
}

function pssKb(pid: number): number {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** Chromium's --type= of a process ("browser" for the one without). */
function processType(pid: number): string {
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    const t = args.find((a) => a.startsWith('--type='))?.slice(7);
    const sub = args.find((a) => a.startsWith('--utility-sub-type='))?.slice(19);
    return t ? (sub ? `${t}:${sub.split('.').pop()}` : t) : 'browser';
  } catch {
    return 'gone';
  }
}

interface Figures {
  cpuShare: number;
  /** CPU share by Chromium process type (browser, renderer, gpu-process, utility, ...). */
  byType: Record<string, number>;
  pssMeanMb: number;
  pssPeakMb: number;
  processes: number;
}

/** Samples the tree every 250 ms for the window; CPU from the first to the last sample. */
async function measure(root: number): Promise<Figures> {
  const first = new Map<number, number>();
  const last = new Map<number, number>();
  const pss: number[] = [];
  const seen = new Set<number>();
  const kinds = new Map<number, string>();
  const start = performance.now();
  let lastPss = -Infinity;
  for (let round = 0; ; round++) {
    const now = performance.now();
    for (const pid of tree(root)) {
      const t = cpuTicks(pid);
      if (t === undefined) continue;
      if (!seen.has(pid)) kinds.set(pid, processType(pid));
      seen.add(pid);
      // A process born inside the window starts from zero ticks.
      if (!first.has(pid)) first.set(pid, round === 0 ? t : 0);
      last.set(pid, t);
    }
    if (now - lastPss >= 2000) {
      lastPss = now;
      pss.push(tree(root).reduce((s, pid) => s + pssKb(pid), 0));
    }
    if (now - start >= seconds * 1000) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  const wall = (performance.now() - start) / 1000;
  let ticks = 0;
  const byType: Record<string, number> = {};
  for (const [pid, t] of last) {
    const d = t - (first.get(pid) ?? 0);
    ticks += d;
    const type = kinds.get(pid) ?? 'browser';
    byType[type] = (byType[type] ?? 0) + d / ticksPerSecond / wall;
  }
  return {
    cpuShare: ticks / ticksPerSecond / wall,
    byType,
    pssMeanMb: pss.reduce((a, b) => a + b, 0) / pss.length / 1024,
    pssPeakMb: Math.max(...pss) / 1024,
    processes: seen.size,
  };
}

type Mode = 'blank' | 'worker' | 'fallback';

async function openMainWindow(mode: Mode): Promise<{ server: BrowserServer; browser: Browser; page: Page; messages: string[] }> {
  const server = await chromium.launchServer({
    executablePath: findChromium(),
    headless: false,
    args: [...CHROMIUM_FLAGS, `--window-size=${size.width},${size.height}`],
    env: { ...display.env },
  });
  const browser = await chromium.connect(server.wsEndpoint());
  const page = await browser.newPage({ viewport: size });
  const messages: string[] = [];
  page.on('console', (m) => messages.push(m.text()));
  if (mode === 'blank') {
    await page.goto('about:blank');
    await page.waitForTimeout(5000);
    return { server, browser, page, messages };
  }
  if (mode === 'fallback') {
    // What a platform without offscreen canvases offers: the ribbon paints on the main thread.
    await page.addInitScript(() => {
      delete (HTMLCanvasElement.prototype as { transferControlToOffscreen?: unknown }).transferControlToOffscreen;
    });
  }
  await page.goto(sim.link);
  await page.locator('[data-view="main"]').waitFor();
  // Settled: the ribbon's painter chosen, the first polls and icon reads done.
  await page.waitForTimeout(5000);
  const onWorker = page.workers().some((w) => /ribbon\.worker/.test(w.url()));
  expect(onWorker).toBe(mode === 'worker');
  expect(messages.filter((m) => m.includes('[ribbon]'))).toEqual([]);
  expect(await page.locator('[data-figure="down"]').textContent()).not.toBe('0');
  return { server, browser, page, messages };
}

it(`main window idle for ${seconds} s: ribbon worker against main-thread fallback`, async () => {
  const results: Record<Mode, Figures> = {} as never;
  for (const mode of ['blank', 'worker', 'fallback'] as const) {
    const { server, browser } = await openMainWindow(mode);
    try {
      results[mode] = await measure(server.process().pid!);
    } finally {
      await browser.close();
      await server.close();
    }
  }
  const w = results.worker;
  const f = results.fallback;
  const b = results.blank;
  const pct = (x: number) => (x * 100).toFixed(2);
  const row = (name: string, r: Figures) =>
    `${name.padEnd(9)} CPU ${pct(r.cpuShare).padStart(6)} % of a core   PSS mean ${r.pssMeanMb.toFixed(0).padStart(4)} MB, peak ${r.pssPeakMb.toFixed(0).padStart(4)} MB   (${r.processes} processes)\n` +
    `          by process: ${Object.entries(r.byType).sort((x, y) => y[1] - x[1]).map(([k, v]) => `${k} ${pct(v)} %`).join(', ')}`;
  console.log(
    [
      `main window on ovra-sim (200 apps, live traffic), Chromium on Xvfb, ${size.width}x${size.height}, ${seconds} s each`,
      row('blank', b),
      row('worker', w),
      row('fallback', f),
      `fallback / worker: CPU ${(f.cpuShare / w.cpuShare).toFixed(2)}, PSS ${(f.pssMeanMb / w.pssMeanMb).toFixed(2)}`,
      `worker / blank page: CPU ${(w.cpuShare / b.cpuShare).toFixed(2)}, PSS ${(w.pssMeanMb / b.pssMeanMb).toFixed(2)}`,
    ].join('\n'),
  );
  expect(w.cpuShare).toBeGreaterThan(0);
  expect(f.cpuShare).toBeGreaterThan(0);
});
