// Browser mode, the shipped page build against a real ovra-sim: the frame of the main window.
// The ribbon paints in its worker (its canvas is transferred, so its pixels are read from
// screenshots), the rail switches lenses, a fleet-peer console shows the reduced rail, and
// the main window is kept as screenshots in both themes. The header's outage chip has a
// file of its own (chrome-outage.test.ts): its fault switch would reach every tab here.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');
const VIEWPORT = { width: 1280, height: 900 };

let sim: Sim;
let browser: Browser;
/** A blank tab that decodes screenshots for the tests (the canvases cannot be read back). */
let decoder: Page;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  ensureSimBuilt();
  if (!existsSync(join(REPO_ROOT, 'web/dist/index.html'))) throw new Error('web/dist is not built: run `make build`');
  mkdirSync(ARTIFACTS, { recursive: true });
  [sim, browser] = await Promise.all([startSim({ fleet: 3 }), launchChromium()]);
  decoder = await browser.newPage();
});
afterAll(async () => {
  for (const c of contexts) await c.close().catch(() => undefined);
  await browser?.close();
  await sim?.stop();
});

interface Tab {
  page: Page;
  console: string[];
}

/** A signed-in main window in a context of its own; `before` runs on the tab before it loads. */
async function mainWindow(before?: (page: Page) => Promise<void>): Promise<Tab> {
  const context = await browser.newContext({ viewport: VIEWPORT });
  contexts.push(context);
  const page = await context.newPage();
  const tab: Tab = { page, console: [] };
  page.on('console', (m) => tab.console.push(m.text()));
  page.on('pageerror', (e) => tab.console.push(`pageerror: ${e.message}`));
  await before?.(page);
  await page.goto(sim.link);
  await page.locator('[data-view="main"]').waitFor();
  return tab;
}

const band = (page: Page) => page.getByRole('region', { name: 'Live traffic' });
const lensButtons = (page: Page) => page.getByRole('navigation', { name: 'Lenses' }).locator('button:not([title])');

/** RGBA bytes of a PNG, decoded by the browser. */
async function decode(png: Buffer): Promise<{ width: number; height: number; data: number[] }> {
  return decoder.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d')!;
    ctx.drawImage(bitmap, 0, 0);
    const img = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
    return { width: img.width, height: img.height, data: Array.from(img.data) };
  }, png.toString('base64'));
}

/**
 * Pixels of the band's middle (right of the rates, below the figure tiles, above the
 * baseline's glow) that differ from the window's background: where the download curve and
 * its fill are drawn. A flat ribbon leaves them all background.
 */
async function curvePixels(page: Page): Promise<number> {
  const box = (await band(page).boundingBox())!;
  const clip = { x: box.x + box.width * 0.4, y: box.y + 56, width: box.width * 0.55, height: 30 };
  const shot = await decode(await page.screenshot({ clip }));
  const bg = await page.evaluate(() => getComputedStyle(document.querySelector('[data-view="main"]')!).backgroundColor);
  const [r, g, b] = (bg.match(/\d+/g) ?? []).map(Number) as [number, number, number];
  let n = 0;
  for (let i = 0; i < shot.data.length; i += 4) {
    const d = Math.abs(shot.data[i]! - r) + Math.abs(shot.data[i + 1]! - g) + Math.abs(shot.data[i + 2]! - b);
    if (d > 9) n++;
  }
  return n;
}

describe('live traffic ribbon', () => {
  it('paints in its worker: the transferred canvas shows the curve once traffic flows, with no fallback', async () => {
    // No traffic figures at first: the ribbon has no samples and lies flat.
    const quiet = await sim.control.addFault({
      kind: 'error',
      method: 'get_live_traffic',
      road: 'http',
      error: 'no traffic yet',
    });
    try {
      const { page, console: messages } = await mainWindow();
      await expect
        .poll(() => page.workers().some((w) => /\/assets\/ribbon\.worker-[\w-]+\.js$/.test(w.url())))
        .toBe(true);
      // Past the worker's first-paint deadline (1500 ms after start-up) the canvas is still
      // the transferred one: a fallback would have put a fresh, readable canvas in its place.
      await expect.poll(() => page.evaluate(() => performance.now()), { timeout: 5000 }).toBeGreaterThan(2500);
      const transferred = await band(page).evaluate((el) => {
        const c = el.querySelector('canvas')!;
        try {
          c.getContext('2d');
          return false;
        } catch (e) {
          return (e as Error).name;
        }
      });
      expect(transferred).toBe('InvalidStateError');
      expect(await curvePixels(page)).toBe(0);
      expect(await page.locator('[data-figure="down"]').textContent()).toBe('0');

      await sim.control.clearFaults(quiet);
      // Traffic now arrives four times a second: the curve and its fill rise into the band.
      await expect.poll(() => curvePixels(page), { timeout: 10_000 }).toBeGreaterThan(200);
      expect(await page.locator('[data-figure="down"]').textContent()).not.toBe('0');
      expect(await band(page).locator('canvas').count()).toBe(1);
      expect(messages.filter((m) => m.includes('[ribbon]') || m.startsWith('pageerror'))).toEqual([]);
    } finally {
      await sim.control.clearFaults(quiet);
    }
  });
});

describe('rail', () => {
  it('switches lenses by click and by digit key, all eight in rail order', async () => {
    const { page } = await mainWindow();
    const labels = ['Apps', 'Ports', 'Signals', 'Orbit', 'Tools', 'Time', 'Fleet', 'Web access'];
    const keys = ['apps', 'ports', 'signals', 'orbit', 'tools', 'clock', 'fleet', 'web'];
    expect(await lensButtons(page).allTextContents()).toEqual(labels);
    const selected = () => page.locator('nav[aria-label="Lenses"] button[aria-current="page"]').textContent();
    const shown = () => page.locator('section[data-lens]:visible').getAttribute('data-lens');
    expect([await selected(), await shown()]).toEqual(['Apps', 'apps']);

    for (const i of [2, 4, 6, 7, 0]) {
      await lensButtons(page).nth(i).click();
      expect([await selected(), await shown()]).toEqual([labels[i], keys[i]]);
    }
    // Clicking the selected lens keeps it.
    await lensButtons(page).nth(0).click();
    expect(await selected()).toBe('Apps');
    await page.keyboard.press('8');
    expect([await selected(), await shown()]).toEqual(['Web access', 'web']);
    await page.keyboard.press('2');
    expect([await selected(), await shown()]).toEqual(['Ports', 'ports']);
    // Digits outside the list and digits with Ctrl do nothing.
    await page.keyboard.press('9');
    await page.keyboard.press('Control+5');
    expect(await selected()).toBe('Ports');
  });

  it('in a fleet-peer console shows six lenses, no Fleet or Web access, and digit 7 does nothing', async () => {
    const peers = await sim.call<{
      members: { machine: string; hostname: string; self: boolean; online: boolean; remote_disabled: boolean }[];
    }>('fleet_peers');
    const peer = peers.members.find((m) => !m.self && m.online && !m.remote_disabled);
    if (!peer) throw new Error('the simulated fleet has no reachable peer');
    const { page } = await mainWindow(async (p) => {
      await p.addInitScript(
        (remote) => sessionStorage.setItem('ovra.remote', remote),
        JSON.stringify({ machine: peer.machine, name: peer.hostname }),
      );
    });
    await expect
      .poll(() => lensButtons(page).allTextContents())
      .toEqual(['Apps', 'Ports', 'Signals', 'Orbit', 'Tools', 'Time']);
    const where = page.getByTitle('You are looking at another PC in your fleet. Every change here is made on that PC.');
    await expect
      .poll(() => where.textContent())
      .toMatch(new RegExp(`^${peer.hostname.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} · remote · \\d+ apps watched$`));
    expect(await page.getByRole('button', { name: '← Back to this PC' }).count()).toBe(1);

    await page.keyboard.press('6');
    expect(await page.locator('nav[aria-label="Lenses"] button[aria-current="page"]').textContent()).toBe('Time');
    await page.keyboard.press('7');
    await page.keyboard.press('8');
    expect(await page.locator('nav[aria-label="Lenses"] button[aria-current="page"]').textContent()).toBe('Time');
    expect(await page.locator('section[data-lens]:visible').getAttribute('data-lens')).toBe('clock');
    await page.screenshot({ path: join(ARTIFACTS, 'chrome-remote-dark.png') });
  });
});

describe('themes', () => {
  it('keeps screenshots of the main window in the dark and the light theme', async () => {
    const { page } = await mainWindow();
    const main = page.locator('[data-view="main"]');
    const background = (l: Locator) => l.evaluate((el) => getComputedStyle(el).backgroundColor);
    await expect.poll(() => curvePixels(page), { timeout: 10_000 }).toBeGreaterThan(200);
    expect(await background(main)).toBe('rgb(14, 16, 19)');
    writeFileSync(join(ARTIFACTS, 'chrome-main-dark.png'), await page.screenshot());

    await page.getByRole('button', { name: 'Theme' }).click();
    await expect.poll(() => background(main)).toBe('rgb(247, 248, 249)');
    // The worker gets the new look: the ribbon's curve is drawn on the light background.
    await expect.poll(() => curvePixels(page), { timeout: 5000 }).toBeGreaterThan(200);
    writeFileSync(join(ARTIFACTS, 'chrome-main-light.png'), await page.screenshot());
  });
});
