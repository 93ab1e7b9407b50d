// Idle cost of the main window with its live traffic ribbon: the shipped page build signed in
// to ovra-sim (200 applications, live traffic), shown by Chromium in a real window on a
// virtual display at the main window's size, left alone. For each painter of the ribbon
// (its worker, and the main-thread fallback forced by hiding the canvas's transfer to an
// offscreen canvas before the page starts) a fresh browser runs for the measured window,
// and the whole browser process tree is sampled from /proc (idle-sampling.ts): CPU as a
// share of one core, PSS mean and peak. The simulator is not part of the tree. A browser
// showing a blank page is measured the same way first, as the floor. The figures are
// printed with the ratios of the fallback to the worker and of the worker to the blank
// page, measured in the same run.
//
//   npx vitest run --config bench/chrome-idle.config.ts
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { chromium, type Browser, type BrowserServer, type Page } from 'playwright-core';
import { CHROMIUM_FLAGS, findChromium } from '../e2e/lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../e2e/lib/sim.js';
import { startXvfb, type VirtualDisplay } from '../e2e/lib/xvfb.js';
import { commandLine, idleReport, measureTree, type IdleResults } from './idle-sampling.js';

const seconds = Number(process.env.OVRA_BENCH_SECONDS ?? 60);
const size = { width: 1560, height: 940 };

let sim: Sim;
let display: VirtualDisplay;

beforeAll(async () => {
  readFileSync(join(REPO_ROOT, 'web/dist/index.html')); // the shipped build must exist
  [sim, display] = await Promise.all([
    startSim({ apps: 200, pace: 30, fleet: 3 }),
    startXvfb({ screen: '1920x1080x24' }),
  ]);
});
afterAll(async () => {
  await sim?.stop();
  await display?.stop();
});

/** Chromium's --type= of a process ("browser" for the one without). */
function processType(pid: number): string {
  const args = commandLine(pid);
  if (args.length === 0) return 'gone';
  const t = args.find((a) => a.startsWith('--type='))?.slice(7);
  const sub = args.find((a) => a.startsWith('--utility-sub-type='))?.slice(19);
  return t ? (sub ? `${t}:${sub.split('.').pop()}` : t) : 'browser';
}

type Mode = 'blank' | 'worker' | 'fallback';

async function openMainWindow(
  mode: Mode,
): Promise<{ server: BrowserServer; browser: Browser; page: Page; messages: string[] }> {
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
  const results = {} as IdleResults;
  for (const mode of ['blank', 'worker', 'fallback'] as const) {
    const { server, browser } = await openMainWindow(mode);
    try {
      results[mode] = await measureTree(server.process().pid!, seconds, processType);
    } finally {
      await browser.close();
      await server.close();
    }
  }
  console.log(
    idleReport(
      `main window on ovra-sim (200 apps, live traffic), Chromium on Xvfb, ${size.width}x${size.height}, ${seconds} s each`,
      results,
    ),
  );
  expect(results.worker.cpuShare).toBeGreaterThan(0);
  expect(results.fallback.cpuShare).toBeGreaterThan(0);
});
