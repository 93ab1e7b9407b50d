// Browser mode, the shipped page build against a real ovra-sim: the two lenses that draw the
// service's traffic records. Signals draws the analytics (top applications and hosts, ports,
// accounts, the week's rhythm) and asks for a new range at once; Orbit plots the countries
// around the home point, lists them by volume, and selects one from the list or its dot.
// The simulator's figures move while it runs, so the page is compared with the answers it got.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { lastAnswer, openMainWindow, recordRpc, shootBothThemes, showLens, type RpcSeen } from '../lib/mainWindow.js';
import { answerWaitingApps, startSim, type Sim } from '../lib/sim.js';

let sim: Sim;
let browser: Browser;

beforeAll(async () => {
  ensureSimBuilt();
  [sim, browser] = await Promise.all([startSim({ pace: 0 }), launchChromium()]);
  await answerWaitingApps(sim);
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

interface Analytics {
  top_apps: { name: string }[];
}
interface Breakdown {
  hosts: { ip: string }[];
  services: { port: number }[];
}

const signals = (page: Page) => page.locator('section[data-lens="signals"]');
const topLabels = (page: Page, list: string) =>
  page
    .getByRole('list', { name: list })
    .getByRole('listitem')
    .evaluateAll((rows) => rows.map((r) => r.children[r.children.length - 4]!.textContent));
const pressedRange = (page: Page) =>
  page.getByRole('group', { name: 'Range' }).getByRole('button', { pressed: true }).textContent();

/** The analytics requests the browser road received since `since`, by their range. */
async function rangesAsked(since: number): Promise<string[]> {
  const entries = await sim.control.requests({ since, method: 'get_analytics', road: 'http' });
  return entries.map((e) => (JSON.parse(e.raw) as { params: { range: string } }).params.range);
}

describe('Signals lens', () => {
  it('draws the analytics the simulator answered and follows a range change', async () => {
    let seen: RpcSeen[] = [];
    const { page, console } = await openMainWindow(browser, sim, { before: async (p) => void (seen = recordRpc(p)) });
    await showLens(page, 'Signals', 'signals');
    const names = (range: string) =>
      lastAnswer<Analytics>(seen, 'get_analytics', { range })?.top_apps.map((a) => a.name);
    await expect
      .poll(async () => (await topLabels(page, 'Top applications')).length, { timeout: 10_000 })
      .toBeGreaterThan(0);
    expect(await pressedRange(page)).toBe('24 hours');
    await expect.poll(() => topLabels(page, 'Top applications')).toEqual(names('24h'));

    const ports = () =>
      signals(page)
        .locator('[data-port]')
        .evaluateAll((rows) => rows.map((r) => Number(r.getAttribute('data-port'))));
    await expect.poll(ports).toEqual(
      lastAnswer<Breakdown>(seen, 'get_breakdown')
        ?.services.slice(0, 8)
        .map((s) => s.port),
    );
    expect(
      await signals(page)
        .getByText(/^busiest (Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d\d:00 · /)
        .count(),
    ).toBe(1);
    expect(await page.getByRole('table', { name: 'Traffic by weekday and hour' }).getByRole('cell').count()).toBe(
      7 * 24,
    );
    expect(await page.getByRole('img', { name: 'Traffic over the range' }).count()).toBe(1);
    const blocked = (
      await sim.call<{ apps: { verdict: number; exe_missing?: boolean }[] }>('get_firewall_apps')
    ).apps.filter((a) => a.verdict === 2 && a.exe_missing !== true).length;
    await expect
      .poll(() => page.getByRole('group', { name: 'Blocked' }).textContent())
      .toBe(`Blocked${blocked}apps refused a rule`);

    // Another range: asked for at once, then on screen with its own top list.
    const { last } = await sim.control.call<{ last: number }>('request_log', { since: 0, method: 'none' });
    await page.getByRole('group', { name: 'Range' }).getByRole('button', { name: '30 days' }).click();
    await expect.poll(() => pressedRange(page)).toBe('30 days');
    expect((await rangesAsked(last)).slice(0, 2)).toEqual(['30d', '7d']);
    expect(await signals(page).getByText('over the 30 days · click a row in Apps for the full trail').count()).toBe(1);
    await expect.poll(() => topLabels(page, 'Top applications')).toEqual(names('30d'));

    // The busiest remote addresses, in the service's order.
    await page.getByRole('button', { name: 'Hosts', exact: true }).click();
    await expect
      .poll(() => topLabels(page, 'Top hosts'))
      .toEqual(
        lastAnswer<Breakdown>(seen, 'get_breakdown')
          ?.hosts.slice(0, 12)
          .map((h) => h.ip),
      );
    await page.getByRole('button', { name: 'Applications', exact: true }).click();

    await signals(page).evaluate((el) => el.scrollTo(0, 0));
    await shootBothThemes(page, 'signals');
    expect(console.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.context().close();
  });
});

interface Geo {
  countries: { code: string; name: string; lat: number; lon: number; bytes: number }[];
  home: { code: string } | null;
}

const orbit = (page: Page) => page.locator('section[data-lens="orbit"]');
const listed = (page: Page) => page.getByRole('complementary', { name: 'Destinations' }).getByRole('listitem');
const card = (page: Page) => page.getByRole('group', { name: / details$/ });

describe('Orbit lens', () => {
  it('plots the countries the simulator answered, lists them by volume, and selects one', async () => {
    let seen: RpcSeen[] = [];
    const { page, console } = await openMainWindow(browser, sim, { before: async (p) => void (seen = recordRpc(p)) });
    await showLens(page, 'Orbit', 'orbit');
    // The page reads the countries every fifth poll; it is compared with its last answer.
    const geo = () => lastAnswer<Geo>(seen, 'get_connections');
    await expect.poll(() => geo()?.countries.length ?? 0, { timeout: 10_000 }).toBeGreaterThan(1);
    const plotted = () => geo()!.countries.filter((c) => !(c.lat === 0 && c.lon === 0));
    const byVolume = () =>
      plotted()
        .slice()
        .sort((a, b) => b.bytes - a.bytes)
        .map((c) => c.code);
    await expect
      .poll(() => listed(page).evaluateAll((rows) => rows.map((r) => r.getAttribute('data-code'))))
      .toEqual(byVolume());
    const home = geo()!.home!.code;
    const dots = await orbit(page)
      .locator('circle[data-code]')
      .evaluateAll((c) => c.map((x) => x.getAttribute('data-code')));
    expect(dots.sort()).toEqual(
      plotted()
        .filter((c) => c.code !== home)
        .map((c) => c.code)
        .sort(),
    );
    expect(
      await orbit(page)
        .locator('svg text', { hasText: new RegExp(`^${home}$`) })
        .count(),
    ).toBeGreaterThan(0);
    await expect
      .poll(() => page.getByTestId('orbit-summary').textContent())
      .toMatch(new RegExp(`^${dots.length} abroad( · [\\d.]+ [KMG]?B at home)? · ring = distance, size = volume$`));

    // From the list, then from a dot; a second click and the × clear it.
    const first = plotted().find((c) => c.code === byVolume()[0])!;
    await listed(page).first().click();
    expect(await card(page).getByText(first.name, { exact: true }).count()).toBe(1);
    expect(await card(page).textContent()).toMatch(/Volume.+Distance[\d.]+k? km.*Hosts\d+/);
    await listed(page).first().click();
    expect(await card(page).count()).toBe(0);
    const far = dots.find((d) => d !== first.code)!;
    await orbit(page).locator(`circle[data-code="${far}"]`).click({ force: true });
    expect(await card(page).getAttribute('aria-label')).toBe(`${far} details`);
    await shootBothThemes(page, 'orbit');
    await page.getByRole('button', { name: 'Clear selection' }).click();
    expect(await card(page).count()).toBe(0);
    expect(console.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.context().close();
  });
});
