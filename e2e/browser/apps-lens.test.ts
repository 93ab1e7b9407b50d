// Browser mode, the shipped page build against a real ovra-sim: the Apps lens. The waiting
// list's one-click answers reach the service as the exact `decide` and `forget_apps` calls;
// a row opens the app sheet, whose address block shows "Applying…" with the other buttons
// disabled and then the sentence of a confirmed and of a refused block (the simulator's
// fault switches), whose destinations fold at six, and which Escape, the backdrop and "×"
// close; the Reach view's summary counts the service's blocked apps and their places.
// Screenshots of both views and of the sheet, in both themes.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');

interface ListedApp {
  path: string;
  name: string;
  verdict: number;
  informational?: boolean;
  system?: boolean;
  exe_missing?: boolean;
  family?: string;
  bytes_in?: number;
  bytes_out?: number;
}
interface Dest {
  ip: string;
  port: number;
  code: string;
}

let sim: Sim;
let browser: Browser;
const contexts: BrowserContext[] = [];

const listed = async () => (await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps;
const waitingPaths = async () =>
  (await listed())
    .filter((a) => a.verdict === 0 && a.informational !== true && !a.path.startsWith('ovra:kernel-udp:'))
    .map((a) => a.path);

/**
 * The main window in a fresh context. The given requests count as already put to the
 * user (the page's own record of them), so no request card covers the lens.
 */
async function mainWindow(asked: string[]): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  contexts.push(context);
  await context.addInitScript((ids) => localStorage.setItem('ovra.askedPrompts', JSON.stringify(ids)), asked);
  const page = await context.newPage();
  await page.goto(sim.link);
  await page.locator('section[data-lens="apps"]').waitFor();
  return page;
}

const decideParams = async (since: number) =>
  (await sim.control.requests({ since, method: 'decide' })).map((e) => JSON.parse(e.raw).params);

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  [sim, browser] = await Promise.all([startSim({ pace: 0 }), launchChromium()]);
});
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

describe('the Apps lens in a browser', () => {
  it('lists the waiting apps and sends each one-click answer as its service call', async () => {
    for (let i = 0; i < 3; i++) await sim.control.pushPrompt();
    const waiting = await waitingPaths();
    expect(waiting.length).toBe(5);
    const page = await mainWindow(waiting);
    const region = page.getByRole('region', { name: 'Waiting on you' });
    await expect.poll(() => region.getByText(/first-time connections$/).textContent()).toBe('5 first-time connections');
    const rows = region.locator('[data-pending]');
    expect(await rows.count()).toBe(2);
    await region.getByText('3 more waiting').click();
    await expect.poll(() => rows.count()).toBe(5);
    const order = await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-pending')!));
    expect(new Set(order)).toEqual(new Set(waiting));
    const row = (path: string) => region.locator(`[data-pending=${JSON.stringify(path)}]`);

    const since = await sim.control.mark();
    const [a, b, c, d, e] = order as [string, string, string, string, string];
    await row(a).getByText('Once', { exact: true }).click();
    await expect.poll(() => row(a).count()).toBe(0);
    await row(b).getByText('Block', { exact: true }).click();
    await expect.poll(() => row(b).count()).toBe(0);
    await row(c).getByText('Ask later', { exact: true }).click();
    await expect.poll(() => row(c).count()).toBe(0);
    await region.getByText('allow all', { exact: true }).click();
    await page.getByText('Nothing waiting on you. Every app has a decision.').waitFor();

    expect(await decideParams(since)).toEqual([
      { path: a, decision: 1 },
      { path: b, decision: 3 },
      { path: d, decision: 2 },
      { path: e, decision: 2 },
    ]);
    const forgets = (await sim.control.requests({ since, method: 'forget_apps' })).map((x) => JSON.parse(x.raw).params);
    expect(forgets).toEqual([{ path: c }]);
    const after = new Map((await listed()).map((x) => [x.path, x.verdict]));
    expect([after.get(a), after.get(b), after.has(c), after.get(d), after.get(e)]).toEqual([1, 2, false, 1, 1]);
  });

  it('opens the app sheet from a row; blocks an address through "Applying…", folds destinations at six, and closes three ways', async () => {
    const target = (await listed()).find((x) => x.verdict === 1 && !x.system && x.path.startsWith('/usr/bin/'));
    if (!target) throw new Error('the simulated world has no allowed program under /usr/bin');
    await sim.control.call('add_destinations', { path: target.path, count: 6 });
    const { dests } = await sim.call<{ dests: Dest[] }>('get_app_connections', { path: target.path });
    expect(dests.length).toBeGreaterThanOrEqual(7);

    const page = await mainWindow(await waitingPaths());
    const filter = page.getByPlaceholder('Filter apps, vendors, IPs');
    await filter.fill(target.name);
    const openRow = () => page.locator(`[data-app=${JSON.stringify(target.path)}]`).click();
    await openRow();
    const sheet = page.getByRole('dialog', { name: `App: ${target.name}` });
    await sheet.waitFor();
    const list = sheet.getByTestId('destinations');
    await expect.poll(() => list.locator('[data-dest]').count(), { timeout: 10_000 }).toBe(6);
    await sheet.getByText(`Show all ${dests.length} destinations`).click();
    expect(await list.locator('[data-dest]').count()).toBe(dests.length);
    expect(await list.getAttribute('aria-label')).toBe('All destinations');
    await sheet.getByText('Show fewer').click();
    expect(await list.locator('[data-dest]').count()).toBe(6);

    // A confirmed block, slowed down so that its "Applying…" can be seen.
    const buttons = list.locator('[data-dest] [role="button"]');
    const first = await list.locator('[data-dest]').first().getAttribute('data-dest');
    const slow = await sim.control.addFault({ kind: 'delay', method: 'block_ip', ms: 1500, times: 1 });
    const since = await sim.control.mark();
    await buttons.first().click();
    await expect.poll(() => buttons.first().textContent()).toBe('Applying…');
    const disabled = await buttons.evaluateAll((els) => els.map((e) => e.getAttribute('aria-disabled')));
    expect(disabled).toEqual(new Array(6).fill('true'));
    await expect
      .poll(() => sheet.getByTestId('address-result').textContent(), { timeout: 5000 })
      .toBe(`${first} blocked for all apps on this PC.`);
    await sim.control.clearFaults(slow);
    const blocks = (await sim.control.requests({ since, method: 'block_ip' })).map((x) => JSON.parse(x.raw).params);
    expect(blocks).toEqual([{ ip: first, on: true, app_path: target.path }]);
    expect(await buttons.evaluateAll((els) => els.map((e) => e.getAttribute('aria-disabled')))).toEqual(
      new Array(6).fill(null),
    );

    // A refused one.
    const second = await list.locator('[data-dest]').nth(1).getAttribute('data-dest');
    const refuse = await sim.control.addFault({
      kind: 'error',
      method: 'block_ip',
      error: 'rule store is read-only',
      times: 1,
    });
    await buttons.nth(1).click();
    await expect
      .poll(() => sheet.getByTestId('address-result').textContent())
      .toBe(`Could not block ${second}. No change confirmed.`);
    await sim.control.clearFaults(refuse);

    await page.screenshot({ path: join(ARTIFACTS, 'apps-sheet-dark.png') });

    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Theme' }).click();
    await openRow();
    await sheet.waitFor();
    await page.waitForTimeout(500); // slid in
    await page.screenshot({ path: join(ARTIFACTS, 'apps-sheet-light.png') });
    await page.mouse.click(200, 400);
    await sheet.waitFor({ state: 'detached' });
    await openRow();
    await sheet.getByRole('button', { name: 'Close' }).click();
    await sheet.waitFor({ state: 'detached' });
  });

  it('the Reach view counts the blocked apps it draws and their places, as the service lists them', async () => {
    // The lens's entries of the Blocked scope: families (builds of one program) with a
    // blocked member. Blocked builds send nothing, so their bytes and places stay put.
    const shown = (await listed()).filter(
      (a) => (a.verdict !== 0 || a.informational === true) && a.exe_missing !== true,
    );
    const families = new Map<string, ListedApp[]>();
    for (const a of shown) families.set(a.family || a.path, [...(families.get(a.family || a.path) ?? []), a]);
    const blocked = [...families.values()].filter((members) => members.some((m) => m.verdict === 2));
    expect(blocked.length).toBeGreaterThan(0);
    const codes = new Set<string>();
    let drawn = 0;
    let quiet = 0;
    let local = 0;
    for (const members of blocked) {
      if (members.every((m) => (m.bytes_in ?? 0) + (m.bytes_out ?? 0) === 0)) {
        quiet++;
        continue;
      }
      const places: string[] = [];
      for (const m of members) {
        const { dests } = await sim.call<{ dests: Dest[] }>('get_app_connections', { path: m.path });
        for (const d of dests) places.push(d.code || (/^(10\.|192\.168\.|127\.)/.test(d.ip) ? 'LAN' : '??'));
      }
      const far = places.filter((p) => p !== 'LAN' && p !== 'LO');
      if (places.length > 0 && far.length === 0) {
        local++;
        continue;
      }
      drawn++;
      for (const p of far.length ? far : ['??']) codes.add(p);
    }
    let want = `${drawn} apps · ${codes.size} places · ${drawn} still knocking`;
    if (quiet) want += ` · ${quiet} quieter apps not shown`;
    if (local) want += ` · ${local} stayed local`;

    const page = await mainWindow(await waitingPaths());
    await page
      .getByRole('group', { name: 'Scope' })
      .getByRole('button', { name: /^Blocked \d+$/ })
      .click();
    await page.getByRole('button', { name: 'Reach' }).click();
    // The places arrive with the page's destination lookups, a few apps a second.
    await expect.poll(() => page.getByTestId('reach-summary').textContent(), { timeout: 20_000 }).toBe(want);
    expect(await page.locator('[data-reach-app]').count()).toBe(drawn);
  });

  it('keeps screenshots of the Traffic score and the Reach view in both themes', async () => {
    // Something waiting, so that the shots show the waiting list too.
    await sim.control.pushPrompt();
    await sim.control.pushPrompt();
    const page = await mainWindow(await waitingPaths());
    const lens = page.locator('section[data-lens="apps"]');
    await expect.poll(() => lens.locator('[data-app]').count()).toBeGreaterThan(8);
    await page.waitForTimeout(3000); // a few polls: the bars move on, places arrive
    const shot = (name: string) => page.screenshot({ path: join(ARTIFACTS, name) });
    await shot('apps-score-dark.png');
    await page.getByRole('button', { name: 'Reach' }).click();
    await page.locator('[data-reach-app]').first().hover();
    await shot('apps-reach-dark.png');
    await page.getByRole('button', { name: 'Theme' }).click();
    await page.mouse.move(5, 5);
    await page.waitForTimeout(400);
    await shot('apps-reach-light.png');
    await page.getByRole('button', { name: 'Score' }).click();
    await shot('apps-score-light.png');
  });
});
