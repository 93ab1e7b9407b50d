// Page cost of the Tools lens under load: the shipped page build in Chromium against ovra-sim
// answering every probe at once (--probe-delay 0). Two loads:
//   - a full fast port scan of 1-65535 (32 slices) of a host with listening ports;
//   - a ping of 100 hosts that keeps pinging, one pass every 200 ms.
// For each, the page's script time (Chromium's ScriptDuration) per result row drawn, and the
// lens's responsiveness: the longest main-thread task (long-task entries of 50 ms and more)
// and the longest delay of a 10 ms timer in the page. The same page left alone on the lens for
// as long is measured first, in the same run, and each load's script time is given as a ratio
// to it.
//
//   npx vitest run --config bench/tools-load.config.ts
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, CDPSession, Page } from 'playwright-core';
import { launchChromium } from '../e2e/lib/chromium.js';
import { answerWaitingApps, REPO_ROOT, startSim, type Sim } from '../e2e/lib/sim.js';

let sim: Sim;
let browser: Browser;

beforeAll(async () => {
  readFileSync(join(REPO_ROOT, 'web/dist/index.html')); // the shipped build must exist
  [sim, browser] = await Promise.all([startSim({ pace: 0, fleet: 0, probeDelay: 0 }), launchChromium()]);
  await answerWaitingApps(sim);
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

interface Window {
  scriptMs: number;
  wallMs: number;
  longestTaskMs: number;
  longTasks: number;
  worstTimerLagMs: number;
}

async function scriptSeconds(cdp: CDPSession): Promise<number> {
  const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: Array<{ name: string; value: number }> };
  return metrics.find((m) => m.name === 'ScriptDuration')?.value ?? 0;
}

/** Long tasks and the lag of a 10 ms timer, gathered in the page from now on. */
async function watchResponsiveness(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __load: { longest: number; count: number; lag: number } };
    w.__load = { longest: 0, count: 0, lag: 0 };
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        w.__load.count += 1;
        w.__load.longest = Math.max(w.__load.longest, e.duration);
      }
    }).observe({ type: 'longtask' });
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      w.__load.lag = Math.max(w.__load.lag, now - last - 10);
      last = now;
    }, 10);
  });
}

async function measure(page: Page, cdp: CDPSession, during: () => Promise<void>): Promise<Window> {
  // Long-task entries of what came before are delivered late: let them in, then start afresh.
  await page.waitForTimeout(500);
  await page.evaluate(() => {
    const w = window as unknown as { __load: { longest: number; count: number; lag: number } };
    w.__load.longest = 0;
    w.__load.count = 0;
    w.__load.lag = 0;
  });
  const s0 = await scriptSeconds(cdp);
  const t0 = Date.now();
  await during();
  const wallMs = Date.now() - t0;
  const s1 = await scriptSeconds(cdp);
  const load = await page.evaluate(
    () => (window as unknown as { __load: { longest: number; count: number; lag: number } }).__load,
  );
  return {
    scriptMs: (s1 - s0) * 1000,
    wallMs,
    longestTaskMs: load.longest,
    longTasks: load.count,
    worstTimerLagMs: load.lag,
  };
}

const panel = (page: Page) => page.locator('[id^="panel-"]:not([hidden])');
const note = (page: Page) => panel(page).locator('[data-note]').first();

it('measures the Tools lens under a full fast scan and a 100-host ping', async () => {
  const page = await (await browser.newContext({ viewport: { width: 1440, height: 960 } })).newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto(sim.link);
  await page.getByRole('navigation', { name: 'Lenses' }).getByRole('button', { name: 'Tools' }).click();
  await watchResponsiveness(page);
  await page.waitForTimeout(1500);

  // The lens left alone: the live band and polls go on, no tool runs.
  const idleFor = 8000;
  const idle = await measure(page, cdp, () => page.waitForTimeout(idleFor));

  // A full fast scan of this PC (its listening ports answer).
  await page
    .getByRole('navigation', { name: 'Instruments' })
    .getByRole('button', { name: /^Port Tools/ })
    .click();
  await panel(page).getByRole('textbox', { name: 'Targets' }).fill('127.0.0.1');
  await panel(page).getByRole('button', { name: 'Scan ports', exact: true }).click();
  await panel(page)
    .getByRole('radio', { name: /^All ports/ })
    .click();
  const scan = await measure(page, cdp, async () => {
    await panel(page).getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => note(page).textContent(), { timeout: 120_000, interval: 20 }).toMatch(/ · done$/);
  });
  const scanRows = Number(/^(\d+) listening/.exec((await note(page).textContent()) ?? '')?.[1] ?? 0);
  const slices = (await sim.control.requests({ method: 'scan_ports' })).length;

  // A ping of 100 hosts, one pass every 200 ms, for 30 passes.
  await page.getByRole('navigation', { name: 'Instruments' }).getByRole('button', { name: /^Ping/ }).click();
  await panel(page).getByRole('textbox', { name: 'Targets' }).fill('198.51.100.1-100');
  await panel(page).getByRole('spinbutton', { name: 'Every (ms)' }).fill('200');
  const passes = 30;
  const ping = await measure(page, cdp, async () => {
    await panel(page).getByRole('button', { name: 'Start', exact: true }).click();
    await expect
      .poll(() => note(page).textContent(), { timeout: 120_000, interval: 20 })
      .toMatch(new RegExp(`cycle (${passes}|[4-9]\\d|\\d{3,})`));
    await panel(page).getByRole('button', { name: 'Stop', exact: true }).click();
  });
  const pingCycles = Number(/cycle (\d+)/.exec((await note(page).textContent()) ?? '')?.[1] ?? 0);
  // Each pass draws the table twice (as it starts and when its answer is in): 100 rows each.
  const pingRowsDrawn = pingCycles * 100 * 2;

  const perS = (w: Window) => w.scriptMs / (w.wallMs / 1000);
  const f = (n: number, d = 2) => n.toFixed(d);
  const lines = [
    `Tools lens in Chromium against ovra-sim (probes answered at once), one run:`,
    `  idle lens   ${f(idle.wallMs / 1000, 1)} s: script ${f(idle.scriptMs, 1)} ms (${f(perS(idle), 1)} ms/s), longest task ${f(idle.longestTaskMs, 0)} ms, worst 10 ms-timer lag ${f(idle.worstTimerLagMs, 1)} ms`,
    `  full scan   ${slices} slices, ${scanRows} listening rows in ${f(scan.wallMs / 1000, 2)} s: script ${f(scan.scriptMs, 1)} ms` +
      ` = ${f(scan.scriptMs / Math.max(1, slices))} ms per slice, ${f(scan.scriptMs / Math.max(1, scanRows))} ms per row;` +
      ` ${f(perS(scan) / perS(idle))}× the idle lens's script time per second; longest task ${f(scan.longestTaskMs, 0)} ms (${scan.longTasks} of 50 ms or more), worst timer lag ${f(scan.worstTimerLagMs, 1)} ms`,
    `  100-host ping ${pingCycles} passes, ${pingRowsDrawn} rows drawn in ${f(ping.wallMs / 1000, 2)} s: script ${f(ping.scriptMs, 1)} ms` +
      ` = ${f(ping.scriptMs / Math.max(1, pingCycles))} ms per pass, ${f((ping.scriptMs / Math.max(1, pingRowsDrawn)) * 1000, 1)} µs per row drawn;` +
      ` ${f(perS(ping) / perS(idle))}× the idle lens's script time per second; longest task ${f(ping.longestTaskMs, 0)} ms (${ping.longTasks} of 50 ms or more), worst timer lag ${f(ping.worstTimerLagMs, 1)} ms`,
    `  responsive (every task under 50 ms): scan ${scan.longTasks === 0 ? 'yes' : 'no'}, ping ${ping.longTasks === 0 ? 'yes' : 'no'}`,
  ];
  console.log(lines.join('\n'));
  await page.context().close();
});
