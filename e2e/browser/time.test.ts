// Browser mode, the shipped main page against a real ovra-sim, in a fixed time zone on a
// fake page clock: the Time lens adds a world clock and two alarms (one local, one in that
// clock's zone); with another lens shown, each rings once with a desktop notification when
// its minute comes, and the lens then shows them as rung.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { answerWaitingApps, REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');

let sim: Sim;
let browser: Browser;
const contexts: BrowserContext[] = [];

interface Shown {
  title: string;
  body: string;
}

/** The main window in Berlin at the given instant; notifications are recorded, not shown. */
async function mainWindow(at: string): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'Europe/Berlin' });
  contexts.push(context);
  await context.addInitScript(() => {
    const shown: Array<{ title: string; body: string }> = [];
    class RecordingNotification {
      static permission = 'granted';
      static requestPermission() {
        return Promise.resolve('granted');
      }
      constructor(title: string, options?: { body?: string }) {
        shown.push({ title, body: options?.body ?? '' });
      }
      close() {}
      addEventListener() {}
    }
    Object.defineProperty(window, 'Notification', { value: RecordingNotification, configurable: true, writable: true });
    (window as unknown as { shownNotifications: typeof shown }).shownNotifications = shown;
  });
  await context.clock.install({ time: new Date(at) });
  const page = await context.newPage();
  await page.goto(sim.link);
  await page.locator('[data-view="main"]').waitFor();
  return page;
}

const shown = (page: Page) =>
  page.evaluate(() => (window as unknown as { shownNotifications: Shown[] }).shownNotifications);
const lens = (page: Page, label: string) =>
  page.getByRole('navigation', { name: 'Lenses' }).getByRole('button', { name: label }).click();

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  [sim, browser] = await Promise.all([startSim({ pace: 0 }), launchChromium()]);
  // The world's own connection requests are answered first, so no card covers the lens.
  await answerWaitingApps(sim);
});
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

describe('the Time lens in the browser', () => {
  it('rings each alarm once while another lens is shown', async () => {
    // 06:29:00 UTC: 08:29 in Berlin, 15:29 in Tokyo.
    const page = await mainWindow('2025-06-02T06:29:00Z');
    await lens(page, 'Time');
    const clockLens = page.locator('[data-lens="clock"]');
    await clockLens.waitFor();
    const localRow = page.locator('[data-clock="Europe/Berlin"]');
    expect(await localRow.getByText('Europe/Berlin · here').count()).toBe(1);
    expect(await localRow.getByTestId('clock-time').textContent()).toMatch(/^08:29:\d\d$/);

    await page.getByLabel('Add a clock').fill('japan');
    await page.getByLabel('Add a clock').press('Enter');
    const tokyo = page.locator('[data-clock="Asia/Tokyo"]');
    await tokyo.waitFor();
    expect(await tokyo.textContent()).toContain(' · +7h');
    expect(await tokyo.getByTestId('clock-time').textContent()).toMatch(/^15:29:\d\d$/);

    const addAlarm = clockLens.getByRole('button', { name: 'Add' }).nth(1);
    await page.getByLabel('Alarm time').fill('08:30');
    await page.getByLabel('Alarm note').fill('stand-up');
    await addAlarm.click();
    await page.getByLabel('Alarm time').fill('15:30');
    await page.getByLabel('Alarm zone').selectOption('Asia/Tokyo');
    await addAlarm.click();
    await expect.poll(() => page.locator('[data-alarm]').count()).toBe(2);
    await page.evaluate(() => document.fonts.ready);
    await clockLens.screenshot({ path: join(ARTIFACTS, 'time-lens.png') });

    // Another lens; the minute comes.
    await lens(page, 'Apps');
    await clockLens.waitFor({ state: 'detached' });
    expect(await shown(page)).toEqual([]);
    await page.clock.fastForward(61_000);
    await expect
      .poll(() => shown(page))
      .toEqual([
        { title: 'Ovra alarm · 08:30', body: 'stand-up' },
        { title: 'Ovra alarm · 15:30 Asia/Tokyo', body: 'No note' },
      ]);
    // The rest of that minute, and coming back to the lens, ring nothing more.
    await page.clock.fastForward(20_000);
    await lens(page, 'Time');
    await clockLens.waitFor();
    await page.clock.fastForward(5_000);
    await new Promise((r) => setTimeout(r, 300));
    expect(await shown(page)).toHaveLength(2);
    expect(await page.locator('[data-alarm]').getByText('rang', { exact: true }).count()).toBe(2);
    expect(await localRow.getByText('08:30 stand-up · rang').count()).toBe(1);
    expect(await tokyo.getByText('15:30 no note · rang').count()).toBe(1);

    // The clock and the alarms were stored as added (the rung mark waits for the next change).
    const stored = await page.evaluate(() => [
      localStorage.getItem('ovra.clocks'),
      localStorage.getItem('ovra.alarms'),
    ]);
    expect(JSON.parse(stored[0] ?? 'null')).toEqual(['Asia/Tokyo']);
    expect(JSON.parse(stored[1] ?? 'null')).toEqual([
      { at: '08:30', note: 'stand-up', zone: 'Europe/Berlin' },
      { at: '15:30', note: '', zone: 'Asia/Tokyo' },
    ]);
    await clockLens.screenshot({ path: join(ARTIFACTS, 'time-lens-rang.png') });
  });
});
