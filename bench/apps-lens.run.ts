// The Apps lens's cost per snapshot in Chromium, against ovra-sim worlds of 10,000 and of
// 20,000 applications: for every new poll of the page's live data source, the time from
// the snapshot's publication to the end of React's commit of the memoised lens (and to
// the next frame), with the Traffic score scrolled to the top and to the middle of its
// list. The page (bench/fixtures/apps-lens-page.tsx) is the real source and the real lens
// in a box of the main window's lens size, built like the shipped pages. Both worlds run
// at the same time in one browser, so both see the same machine load; the figures of one
// run are printed with the ratio of the larger world to the smaller.
//
//   npx vitest run --config bench/apps-lens.config.ts
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from '../e2e/lib/chromium.js';
import { buildProbePages } from '../e2e/lib/probe.js';
import { REPO_ROOT, startSim, type Sim } from '../e2e/lib/sim.js';
import type { LensSample } from './fixtures/apps-lens-page.js';

const seconds = Number(process.env.OVRA_BENCH_SECONDS ?? 40);
const sizes = [10_000, 20_000] as const;

let webRoot = '';
let sims: Sim[] = [];
let browser: Browser;

beforeAll(async () => {
  webRoot = await buildProbePages(join(REPO_ROOT, 'bench/fixtures/apps-lens-page.tsx'));
  sims = await Promise.all(sizes.map((apps) => startSim({ apps, pace: 0, fleet: 0, webRoot })));
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await Promise.all(sims.map((s) => s.stop()));
  if (webRoot) rmSync(webRoot, { recursive: true, force: true });
});

const samplesOf = (page: Page) =>
  page.evaluate(() => (window as unknown as { lensBench: { samples: LensSample[] } }).lensBench.samples.splice(0));
const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);
const median = (xs: number[]) => sorted(xs)[Math.floor(xs.length / 2)]!;
const p90 = (xs: number[]) => sorted(xs)[Math.floor(xs.length * 0.9)]!;

it('draws a snapshot of 10,000 and of 20,000 applications', async () => {
  const pages = await Promise.all(
    sims.map(async (sim) => {
      const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
      await page.goto(sim.link);
      await page.locator('[data-app]').first().waitFor({ timeout: 120_000 });
      return page;
    }),
  );
  // the first polls of a large world are slow (it catches up with the service clock, the
  // rate histories fill): wait until both pages have drawn a few snapshots
  const drawnSoFar = (page: Page) =>
    page.evaluate(() => (window as unknown as { lensBench: { samples: LensSample[] } }).lensBench.samples.length);
  await expect
    .poll(async () => Math.min(...(await Promise.all(pages.map(drawnSoFar)))), { timeout: 180_000, interval: 1000 })
    .toBeGreaterThan(2);

  const lines: string[] = [];
  for (const where of ['top', 'middle'] as const) {
    await Promise.all(
      pages.map((p) =>
        p.evaluate(
          (w) => (window as unknown as { lensBench: { scroll: (w: string) => void } }).lensBench.scroll(w),
          where,
        ),
      ),
    );
    await new Promise((r) => setTimeout(r, 2000));
    await Promise.all(pages.map(samplesOf));
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const got = await Promise.all(pages.map(samplesOf));
    got.forEach((s, i) => {
      expect(s.length).toBeGreaterThan(seconds / 4);
      const c = s.map((x) => x.commitMs);
      const d = s.map((x) => x.drawMs);
      const f = s.map((x) => x.frameMs);
      lines.push(
        `${s[0]!.apps} apps, scrolled to the ${where}: lens draw (render start to commit) median ${median(d).toFixed(2)} ms, p90 ${p90(d).toFixed(2)} ms; ` +
          `rules alone ${median(s.map((x) => x.rulesMs)).toFixed(2)} ms; snapshot to commit ${median(c).toFixed(2)} ms, to the next frame ${median(f).toFixed(2)} ms; ` +
          `${median(s.map((x) => x.rows))} rows drawn; ${s.length} snapshots`,
      );
    });
    const ratio = (k: 'drawMs' | 'commitMs') =>
      (median(got[1]!.map((x) => x[k])) / median(got[0]!.map((x) => x[k]))).toFixed(2);
    lines.push(
      `  ratio ${sizes[1]} / ${sizes[0]} (${where}): lens draw ${ratio('drawMs')}, snapshot to commit ${ratio('commitMs')}`,
    );
  }
  console.log(lines.join('\n'));
});
