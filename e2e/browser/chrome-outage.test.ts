// Browser mode, the shipped page build against a real ovra-sim of its own: the header's
// connection chip follows an outage of the service (the browser road stops listening) and
// its recovery.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

let sim: Sim;
let browser: Browser;

beforeAll(async () => {
  ensureSimBuilt();
  if (!existsSync(join(REPO_ROOT, 'web/dist/index.html'))) throw new Error('web/dist is not built: run `make build`');
  [sim, browser] = await Promise.all([startSim(), launchChromium()]);
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

async function mainWindow(): Promise<Page> {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  await page.goto(sim.link);
  await page.locator('[data-view="main"]').waitFor();
  return page;
}

const chip = (page: Page) => page.locator('header [role="status"]');

describe('header bar', () => {
  it('shows "disconnected" 6 s into a service outage, with the last response as tooltip, and drops it on recovery', async () => {
    const page = await mainWindow();
    await expect.poll(() => page.getByText(/^this machine · \d+ apps watched$/).count()).toBe(1);
    await expect.poll(() => page.getByLabel(/^Ovra firewall version /).textContent()).toMatch(/^v\d/);
    expect(await chip(page).count()).toBe(0);

    // The browser road stops listening: every poll fails.
    const outage = await sim.control.addFault({ kind: 'refuse', method: '*', road: 'http' });
    const down = Date.now();
    try {
      await chip(page).waitFor({ timeout: 12_000 });
      const shown = Date.now() - down;
      expect(shown).toBeGreaterThanOrEqual(5500); // the first failed poll starts the 6 s delay
      expect(await chip(page).textContent()).toBe('disconnected');
      expect(await chip(page).getAttribute('title')).toMatch(/^Last service response: .+/);
    } finally {
      await sim.control.clearFaults(outage);
    }
    // The next good poll hides the chip at once.
    await chip(page).waitFor({ state: 'detached', timeout: 5000 });
  });
});
