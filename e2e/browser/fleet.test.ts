// Browser mode, the shipped page build against real ovra-sims: the Fleet lens. As the master
// of the simulator's fleet it lists the members, renames one on this PC only, creates a join
// code and copies it (clipboard granted), and opens a member's console, whose calls are then
// tunnelled to that PC. A second simulator in no fleet joins one with a code typed in lower
// case, leaves it, creates a fleet of its own and closes it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { openMainWindow, shootBothThemes, showLens } from '../lib/mainWindow.js';
import { answerWaitingApps, startSim, type Sim } from '../lib/sim.js';

let master: Sim;
let loner: Sim;
let browser: Browser;

beforeAll(async () => {
  ensureSimBuilt();
  [master, loner, browser] = await Promise.all([
    startSim({ pace: 0, fleet: 3 }),
    startSim({ pace: 0, fleet: 0, seed: 2 }),
    launchChromium(),
  ]);
  await Promise.all([answerWaitingApps(master), answerWaitingApps(loner)]);
});
afterAll(async () => {
  await browser?.close();
  await master?.stop();
  await loner?.stop();
});

interface Member {
  machine: string;
  hostname: string;
  self: boolean;
  online: boolean;
  remote_disabled: boolean;
}

const lens = (page: Page) => page.locator('section[data-lens="fleet"]');
const row = (page: Page, machine: string) => page.locator(`[data-machine="${machine}"]`);
const statusLine = (page: Page) => lens(page).getByRole('status');
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The calls of `method` the simulator received since `since`, with their params. */
async function received(sim: Sim, method: string, since = 0): Promise<Record<string, unknown>[]> {
  const entries = await sim.control.requests({ since, method });
  return entries.map((e) => (JSON.parse(e.raw) as { params: Record<string, unknown> }).params);
}

describe('Fleet lens', () => {
  it('as the master: members, a local name, a join code copied, and a member’s console', async () => {
    const { page, console } = await openMainWindow(browser, master, {
      permissions: ['clipboard-read', 'clipboard-write'],
    });
    await showLens(page, 'Fleet', 'fleet');
    const { members } = await master.call<{ members: Member[] }>('fleet_peers');
    const open = members.find((m) => !m.self && m.online && !m.remote_disabled)!;
    const closed = members.find((m) => !m.self && m.remote_disabled)!;
    const offline = members.find((m) => !m.self && !m.online)!;

    await row(page, open.machine).waitFor();
    expect(
      await lens(page)
        .locator('[data-machine]')
        .evaluateAll((r) => r.map((x) => x.getAttribute('data-machine'))),
    ).toEqual(members.map((m) => m.machine));
    expect(await lens(page).getByText(`${members.length} PCs`).count()).toBe(1);
    expect(await row(page, closed.machine).textContent()).toContain('Remote control is turned off for this PC.');
    expect(await row(page, offline.machine).textContent()).toContain('Offline — it opens again when it reconnects.');
    expect(await row(page, open.machine).getAttribute('title')).toBe('Open its Ovra');
    expect(await row(page, open.machine).textContent()).toMatch(/~\d+ ms/);

    // A name of this PC's own, kept in the page's store.
    await row(page, open.machine).getByTitle('Rename (only on this PC)').click();
    await page.getByRole('textbox', { name: 'Display name' }).fill('  Lab box ');
    await page.keyboard.press('Enter');
    await expect
      .poll(() => row(page, open.machine).getByTitle('Rename (only on this PC)').textContent())
      .toBe('Lab box');
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('ovra.fleetNames') ?? 'null'))).toEqual({
      [open.machine]: 'Lab box',
    });

    // A one-time code for another PC, copied to the clipboard.
    await page.getByRole('button', { name: 'Create join code' }).click();
    await expect
      .poll(() => statusLine(page).textContent())
      .toBe('Fleet ready. Enter this one-time code on the other PC.');
    const code = await page.getByTestId('join-code').textContent();
    expect(code).toMatch(/^OVRA(-[0-9A-F]{4}){4}$/);
    expect(await page.getByTestId('countdown').textContent()).toMatch(/^Expires in (10:00|9:[0-5]\d)$/);
    await page.getByRole('button', { name: 'Copy code' }).click();
    await expect.poll(() => statusLine(page).textContent()).toBe('Join code copied.');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(code);
    await lens(page).evaluate((el) => el.scrollTo(0, 0));
    await shootBothThemes(page, 'fleet');

    // The member's console: the page loads again, and its calls go through the tunnel.
    const { last } = await master.control.call<{ last: number }>('request_log', { since: 0, method: 'none' });
    await row(page, open.machine).click({ position: { x: 600, y: 10 } });
    const where = page.getByTitle('You are looking at another PC in your fleet. Every change here is made on that PC.');
    await expect
      .poll(() => where.textContent(), { timeout: 10_000 })
      .toMatch(new RegExp(`^${escape('Lab box')} · remote · \\d+ apps watched$`));
    const tunnelled = await received(master, 'fleet_peer_rpc', last);
    expect(tunnelled.length).toBeGreaterThan(0);
    expect(new Set(tunnelled.map((p) => p.target))).toEqual(new Set([open.machine]));
    expect(tunnelled.map((p) => p.method)).toContain('get_firewall_apps');
    await page.getByRole('button', { name: '← Back to this PC' }).click();
    await expect.poll(() => page.getByText(/^this machine · \d+ apps watched$/).count(), { timeout: 10_000 }).toBe(1);
    expect(console.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.context().close();
  });

  it('in no fleet: joins with a typed code, leaves, then creates a fleet and closes it', async () => {
    const { page, console } = await openMainWindow(browser, loner);
    await showLens(page, 'Fleet', 'fleet');
    await expect.poll(() => lens(page).getByText('Not in a fleet').count()).toBe(1);
    expect(await lens(page).getByText('Create a fleet', { exact: true }).count()).toBe(1);

    const input = page.getByRole('textbox', { name: 'Fleet join code' });
    const join = page.getByRole('button', { name: 'Join fleet' });
    await input.fill('ovra-0123-4567-89ab-cde');
    expect(await join.getAttribute('aria-disabled')).toBe('true');
    await input.pressSequentially('f');
    expect(await input.inputValue()).toBe('OVRA-0123-4567-89AB-CDEF');
    expect(await join.getAttribute('aria-disabled')).toBeNull();
    await input.press('Enter');
    await expect.poll(() => statusLine(page).textContent()).toBe('Joined fleet. This PC will check in automatically.');
    expect(await received(loner, 'fleet_pair')).toEqual([{ action: 'join', code: 'OVRA-0123-4567-89AB-CDEF' }]);
    expect(await input.inputValue()).toBe('');
    expect(await lens(page).getByText('In a fleet', { exact: true }).count()).toBe(1);
    await expect
      .poll(() => lens(page).getByText('Only the fleet master can manage PCs in this fleet.').count())
      .toBe(1);
    // no member opens on a member's list, and the invite card is gone
    expect(await lens(page).locator('[data-machine][title]').count()).toBe(0);
    expect(await lens(page).getByText('Invite another PC').count()).toBe(0);

    await page.getByRole('button', { name: 'Leave fleet' }).click();
    await expect
      .poll(() => statusLine(page).textContent())
      .toBe('This PC left the fleet. The master can no longer see or control it.');
    expect(await lens(page).getByText('Not in a fleet').count()).toBe(1);

    await page.getByRole('button', { name: 'Create fleet' }).click();
    await expect
      .poll(() => statusLine(page).textContent())
      .toBe('Fleet ready. Enter this one-time code on the other PC.');
    await expect
      .poll(() => lens(page).getByText('Only the fleet master can manage PCs in this fleet.').count())
      .toBe(0);
    await page.getByRole('button', { name: 'Leave and close fleet' }).click();
    await expect.poll(() => statusLine(page).textContent()).toBe('Fleet closed. The other PCs are no longer in it.');
    expect(await page.getByTestId('join-code').count()).toBe(0);
    expect(console.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.context().close();
  });
});
