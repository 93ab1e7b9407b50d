// Browser mode, the shipped page build against a real ovra-sim: the main window's live source.
// A connection request for a new application raised through the simulator's control socket
// reaches the snapshot (the Waiting tile, then the header's app count once decided) and the
// event log. A failing service keeps the last good data on screen while the header says the
// connection is lost.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');
const NEW_APP = { path: 'C:\\Users\\demo\\AppData\\Local\\Programs\\Lumen\\lumen-sync.exe', name: 'Lumen Sync' };

let sim: Sim;
let browser: Browser;

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  // No connection requests arrive by themselves: the test raises the one it watches.
  [sim, browser] = await Promise.all([startSim({ pace: 0 }), launchChromium()]);
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

interface ListedApp {
  path: string;
  verdict: number;
  informational?: boolean;
  exe_missing?: boolean;
}
/** How many entries of the service's list the page shows as apps, and how many wait. */
async function serviceCounts(): Promise<{ apps: number; waiting: number }> {
  const { apps } = await sim.call<{ apps: ListedApp[] }>('get_firewall_apps');
  return {
    apps: apps.filter((a) => (a.verdict !== 0 || a.informational === true) && a.exe_missing !== true).length,
    waiting: apps.filter((a) => a.verdict === 0 && a.informational !== true && !a.path.startsWith('ovra:kernel-udp:'))
      .length,
  };
}

const watched = (page: Page) => page.getByText(/^this machine · \d+ apps watched$/);
const waitingTile = (page: Page) =>
  page
    .locator('section[aria-label="Live traffic"]')
    .getByText('Waiting', { exact: true })
    .locator('xpath=following-sibling::div[1]');
/** The event log as the page keeps it (no view of this build draws it yet). */
/** The event log as the page stores it; stored within 30 s, and at once when the page is left (its pagehide). */
const eventTexts = (page: Page) =>
  page.evaluate(() => {
    window.dispatchEvent(new Event('pagehide'));
    return (JSON.parse(localStorage.getItem('ovra.events') ?? '[]') as { text: string }[]).map((e) => e.text);
  });

describe('the live source in the main window', () => {
  it('shows a new application from the simulator in the snapshot and the event log, and keeps the last good data while the service fails', async () => {
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    await page.goto(sim.link);
    const before = await serviceCounts();
    await expect.poll(() => watched(page).textContent()).toBe(`this machine · ${before.apps} apps watched`);
    await expect.poll(() => waitingTile(page).textContent()).toBe(String(before.waiting));

    // A new application asks to connect.
    const { prompt } = await sim.control.pushPrompt({
      ...NEW_APP,
      remote_ip: '203.0.113.40',
      remote_port: 443,
      outbound: true,
    });
    expect(prompt.path).toBe(NEW_APP.path);
    await expect.poll(() => waitingTile(page).textContent()).toBe(String(before.waiting + 1));
    await expect.poll(() => eventTexts(page)).toContain(`${NEW_APP.name} is waiting for a decision`);
    await page.screenshot({ path: join(ARTIFACTS, 'live-new-app.png') });

    // Decided on the service (another window of the desktop app, say): now an allowed app.
    expect(await sim.call('decide', { path: NEW_APP.path, decision: 2 })).toMatchObject({ success: true });
    await expect.poll(() => watched(page).textContent()).toBe(`this machine · ${before.apps + 1} apps watched`);
    await expect.poll(() => waitingTile(page).textContent()).toBe(String(before.waiting));
    // An allowed app is "allowed" while it moves data and "quiet" while idle: either is its new verdict.
    const decided = new RegExp(`^${NEW_APP.name} is now (allowed|quiet)$`);
    await expect.poll(async () => (await eventTexts(page)).filter((t) => decided.test(t)).length).toBeGreaterThan(0);
    const events = await eventTexts(page);

    // The service starts failing its app list: the figures stay, the header warns.
    const shown = await watched(page).textContent();
    expect(
      await page
        .getByRole('status')
        .filter({ hasText: /^(disconnected|connecting)$/ })
        .count(),
    ).toBe(0);
    const failing = await sim.control.addFault({ kind: 'error', method: 'get_firewall_apps', road: 'http' });
    try {
      const lost = page.getByRole('status').filter({ hasText: /^disconnected$/ });
      await expect.poll(() => lost.count(), { timeout: 15_000 }).toBe(1);
      expect(await lost.getAttribute('title')).toMatch(/^Last service response: .+/);
      expect(await watched(page).textContent()).toBe(shown);
      expect(await waitingTile(page).textContent()).toBe(String(before.waiting));
      expect((await eventTexts(page)).slice(-events.length)).toEqual(events);
      await page.screenshot({ path: join(ARTIFACTS, 'live-connection-lost.png') });
    } finally {
      await sim.control.clearFaults(failing);
    }
    // Back: the warning goes at the next good poll.
    await expect
      .poll(
        () =>
          page
            .getByRole('status')
            .filter({ hasText: /^disconnected$/ })
            .count(),
        { timeout: 5_000 },
      )
      .toBe(0);
    await page.context().close();
  });
});
