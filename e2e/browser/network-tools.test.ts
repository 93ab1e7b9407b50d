// Browser mode, the shipped page build against a real ovra-sim whose probes take time to
// answer: every network tool of the Tools lens from its panel, rows arriving as the answers
// do; stopping a run; a service outage in the middle of a run; runs from a fleet peer; tabs,
// targets and results kept across a reload. A screenshot of every tool's result view goes
// to e2e/artifacts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { answerWaitingApps, REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');

let sim: Sim;
let browser: Browser;

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  [sim, browser] = await Promise.all([startSim({ pace: 0, fleet: 3, probeDelay: 0.4 }), launchChromium()]);
  // The world's own connection requests are answered first, so no card covers the lens.
  await answerWaitingApps(sim);
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

interface Lens {
  page: Page;
  messages: string[];
  panel: () => Locator;
  tool: (label: string) => Promise<void>;
  button: (name: string) => Locator;
  rows: () => Locator;
  note: () => Locator;
  shot: (name: string) => Promise<void>;
}

async function openTools(): Promise<Lens> {
  const page = await (await browser.newContext({ viewport: { width: 1440, height: 960 } })).newPage();
  const messages: string[] = [];
  page.on('console', (m) => messages.push(`${m.type()}: ${m.text()}`));
  await page.goto(sim.link);
  await page.getByRole('navigation', { name: 'Lenses' }).getByRole('button', { name: 'Tools' }).click();
  const panel = () => page.locator('[id^="panel-"]:not([hidden])');
  return {
    page,
    messages,
    panel,
    tool: async (label) => {
      await page
        .getByRole('navigation', { name: 'Instruments' })
        .getByRole('button', { name: new RegExp(`^${label}`) })
        .click();
    },
    button: (name) => panel().getByRole('button', { name, exact: true }),
    rows: () => panel().getByRole('table', { name: 'Results' }).getByRole('row'),
    note: () => panel().locator('[data-note]').first(),
    shot: async (name) => {
      await page.screenshot({ path: join(ARTIFACTS, `tools-${name}.png`) });
    },
  };
}

/** Records how many rows the shown result table held at each change, from inside the page. */
async function watchRowCounts(page: Page): Promise<() => Promise<number[]>> {
  await page.evaluate(() => {
    const w = window as unknown as { __counts: number[] };
    w.__counts = [];
    const count = () =>
      document.querySelectorAll('[id^="panel-"]:not([hidden]) [role="table"][aria-label="Results"] [role="row"]')
        .length - 1;
    new MutationObserver(() => {
      const n = count();
      if (w.__counts.at(-1) !== n) w.__counts.push(n);
    }).observe(document.body, { subtree: true, childList: true });
  });
  return () => page.evaluate(() => (window as unknown as { __counts: number[] }).__counts);
}

const cellsOf = (row: Locator) => row.getByRole('cell').allTextContents();

describe('the network tools in a browser', () => {
  it('ping: rows per host whose counts grow with every pass; Stop records the run', async () => {
    const t = await openTools();
    await t.button('Start').click();
    await expect.poll(() => t.note().textContent(), { timeout: 10_000 }).toMatch(/^2 rows · cycle [3-9]/);
    const [first] = await t.rows().nth(1).getByRole('cell').allTextContents();
    expect(first).toBe('1.1.1.1');
    expect(Number((await cellsOf(t.rows().nth(1)))[3])).toBeGreaterThanOrEqual(2);
    await t.shot('ping');
    await t.button('Stop').click();
    await expect.poll(() => t.note().textContent()).toMatch(/ · stopped$/);
    await expect.poll(() => t.button('Past runs (1)').count()).toBe(1);
    // The host's echo log from a row.
    await t.rows().nth(2).click();
    const sheet = t.page.getByRole('dialog', { name: 'Echo log of 9.9.9.9' });
    await expect.poll(() => sheet.getByText(/^--- 9\.9\.9\.9 ping statistics ---/).count()).toBe(1);
    await t.shot('ping-echo-log');
    await t.page.context().close();
  });

  it('traceroute draws the path hop by hop; MTR repeats it with per-hop figures until stopped', async () => {
    const t = await openTools();
    await t.tool('Traceroute');
    const counts = await watchRowCounts(t.page);
    await t.button('Trace').click();
    await expect.poll(() => t.note().textContent(), { timeout: 15_000 }).toMatch(/^\d+ rows$/);
    const seen = await counts();
    const total = seen.at(-1) ?? 0;
    expect(total).toBeGreaterThan(4);
    // The rows came in one by one, not all at once.
    expect(seen.filter((n) => n > 0 && n < total).length).toBeGreaterThan(2);
    expect((await cellsOf(t.rows().nth(1)))[1]).toBe('router.lan  192.168.1.1');
    await t.shot('traceroute');

    await t.tool('MTR');
    await t.button('Start').click();
    await expect.poll(() => t.note().textContent(), { timeout: 15_000 }).toMatch(/ · cycle [2-9]/);
    await t.shot('mtr');
    await t.button('Stop').click();
    const hop1 = await cellsOf(t.rows().nth(1));
    expect(hop1[0]).toBe('1');
    expect(Number(hop1[3])).toBeGreaterThanOrEqual(1);
    await t.page.context().close();
  });

  it('IP lookup, WHOIS, ARP scan and My addresses', async () => {
    const t = await openTools();
    await t.tool('IP lookup');
    await t.button('Look up').click();
    await expect.poll(() => t.rows().count()).toBe(6);
    expect(await cellsOf(t.rows().nth(4))).toEqual(['Scope', 'public']);
    await t.shot('ip-lookup');

    await t.tool('WHOIS');
    await t.button('Look up').click();
    const card = t.panel().getByRole('region', { name: 'WHOIS summary' });
    await expect.poll(() => card.getByText('whois.verisign-grs.com').count()).toBe(1);
    expect(await card.getByText('example.com', { exact: true }).count()).toBe(1);
    expect(await t.rows().filter({ hasText: 'Name Server' }).count()).toBe(2);
    await t.shot('whois');

    await t.tool('ARP scan');
    await t.button('Scan').click();
    await expect.poll(() => t.rows().count()).toBe(10);
    expect((await cellsOf(t.rows().nth(1))).slice(0, 1)).toEqual(['192.168.1.1']);
    await t.shot('arp-scan');

    await t.tool('My addresses');
    await t.button('Refresh').click();
    await expect.poll(() => t.rows().count()).toBe(6);
    expect((await cellsOf(t.rows().nth(1)))[0]).toBe('Public address');
    await t.rows().nth(2).getByTitle('Copy').click();
    const detail = t.page.getByRole('dialog', { name: 'Detail of Ethernet' });
    expect(await detail.getByText('192.168.1.23/24').count()).toBe(1);
    await t.shot('my-addresses');
    await t.page.context().close();
  });

  it('port test and scan: each probe on its own, and the common ports as the listed ranges only', async () => {
    const t = await openTools();
    await t.tool('Port Tools');
    await t.panel().getByRole('textbox', { name: 'Targets' }).fill('192.168.1.1\n127.0.0.1');
    await t.button('Run').click();
    await expect.poll(() => t.rows().count(), { timeout: 10_000 }).toBe(9);
    expect(await cellsOf(t.rows().nth(1))).toEqual([
      '192.168.1.1',
      '443',
      'tcp',
      'open',
      expect.stringMatching(/^\d+ ms$/),
    ]);
    expect((await cellsOf(t.rows().nth(4))).slice(0, 4)).toEqual(['192.168.1.1', '53', 'udp', 'open']);
    await t.shot('port-test');

    const mark = await sim.control.mark();
    await t.button('Scan ports').click();
    await t.button('Run').click();
    await expect
      .poll(() => t.note().textContent(), { timeout: 15_000 })
      .toMatch(/^\d+ listening · 33 of 33 ports · done$/);
    const sent = (await sim.control.requests({ since: mark, method: 'scan_ports' })).map(
      (r) => (JSON.parse(r.raw) as { params: { host: string; ports: string } }).params,
    );
    const gateway = sent.filter((p) => p.host === '192.168.1.1').map((p) => p.ports);
    expect(gateway.slice(0, 4)).toEqual(['21-23', '25-25', '53-53', '80-80']);
    // Only the listed ports were asked for: the ranges add up to the 33 ports.
    const span = (r: string) => Number(r.split('-')[1]) - Number(r.split('-')[0]) + 1;
    expect(gateway.reduce((n, r) => n + span(r), 0)).toBe(33);
    expect(await t.rows().filter({ hasText: 'listening' }).count()).toBeGreaterThan(2);
    await t.shot('port-scan');
    await t.page.context().close();
  });

  it('a service outage in the middle of a ping ends the run with its row and logs the cause', async () => {
    const t = await openTools();
    await t.panel().getByRole('spinbutton', { name: 'Every (ms)' }).fill('200');
    await t.button('Start').click();
    await expect.poll(() => t.note().textContent(), { timeout: 10_000 }).toMatch(/^2 rows · cycle [2-9]/);
    const outage = await sim.control.addFault({
      kind: 'error',
      method: 'ping',
      road: 'http',
      error: 'service is restarting',
    });
    try {
      await expect
        .poll(() => t.panel().getByText('the service stopped answering — run ended').count(), { timeout: 15_000 })
        .toBe(1);
      await expect.poll(() => t.button('Start').count()).toBe(1);
      expect(
        t.messages.some((m) => m.startsWith('error: [tools] ping gave up after 10 failed calls in a row; the last:')),
      ).toBe(true);
      await t.shot('ping-outage');
    } finally {
      await sim.control.clearFaults(outage);
    }
    await t.page.context().close();
  });

  it('runs from a fleet peer: its probes are queued on that PC, and both PCs share one table', async () => {
    const t = await openTools();
    const group = t.panel().getByRole('group', { name: 'Run from' });
    await group.getByRole('button', { name: 'LAB-NUC' }).click();
    await group.getByRole('button', { name: 'This PC' }).click(); // only the peer now
    await t.panel().getByRole('textbox', { name: 'Targets' }).fill('1.1.1.1');
    const mark = await sim.control.mark();
    await t.button('Start').click();
    await expect.poll(() => t.panel().getByText('From LAB-NUC').count(), { timeout: 15_000 }).toBe(1);
    // The peer's answer is in: the address it pinged and the echoes counted.
    await expect
      .poll(async () => (await cellsOf(t.rows().nth(1))).slice(0, 2), { timeout: 15_000 })
      .toEqual(['1.1.1.1', '1.1.1.1']);
    expect(await t.rows().count()).toBe(2);
    await t.button('Stop').click();
    const methods = (await sim.control.requests({ since: mark })).map((r) => r.method);
    expect(methods).toContain('fleet_peer_action');
    expect(methods).toContain('fleet_peer_command');
    expect(methods).not.toContain('ping');
    const action = (await sim.control.requests({ since: mark, method: 'fleet_peer_action' }))[0]!;
    expect((JSON.parse(action.raw) as { params: { params: unknown } }).params.params).toEqual({
      host: '1.1.1.1',
      count: 1,
      timeout_ms: 1500,
    });
    await t.shot('ping-from-peer');

    // A traceroute from this PC and the peer: one table with the last hop of each path.
    await t.tool('Traceroute');
    const tgroup = t.panel().getByRole('group', { name: 'Run from' });
    await tgroup.getByRole('button', { name: 'LAB-NUC' }).click();
    await t.button('Trace').click();
    await expect
      .poll(() => t.note().textContent(), { timeout: 20_000 })
      .toBe('2 PCs · last hop of each path · stopped · copy takes every PC');
    await expect.poll(() => t.rows().count(), { timeout: 20_000 }).toBe(3);
    expect(await t.rows().nth(1).getByRole('cell').first().textContent()).toBe('This PC');
    expect(await t.rows().nth(2).getByRole('cell').first().textContent()).toBe('LAB-NUC');
    // The peer's path goes on filling in after this PC's trace ended: its last hop moves on.
    await expect.poll(async () => Number((await cellsOf(t.rows().nth(2)))[1]), { timeout: 10_000 }).toBeGreaterThan(3);
    await t.shot('traceroute-two-pcs');
    await t.page.context().close();
  });

  it('keeps tabs, their names, targets and last results across a reload', async () => {
    const t = await openTools();
    await t.tool('WHOIS');
    await t.page.getByRole('button', { name: '+ New tab' }).click();
    const tab = t.page.getByRole('tab', { name: /^Tab 2/ });
    await tab.press('F2');
    await t.page.getByRole('textbox', { name: 'Tab name' }).fill('Registrar check');
    await t.page.getByRole('textbox', { name: 'Tab name' }).press('Enter');
    await t.panel().getByRole('textbox', { name: 'Targets' }).fill('192.168.1.1');
    await t.button('Look up').click();
    await expect.poll(() => t.rows().count()).toBeGreaterThan(2);
    const before = await t.rows().allTextContents();
    await t.page.waitForTimeout(300); // the store writes in the background

    await t.page.reload();
    await t.page.getByRole('navigation', { name: 'Lenses' }).getByRole('button', { name: 'Tools' }).click();
    await t.tool('WHOIS');
    const tabs = t.page.getByRole('tablist', { name: 'WHOIS sessions' }).getByRole('tab');
    expect(await tabs.allTextContents()).toEqual(['Tab 1', 'Registrar check']);
    expect(await t.page.getByRole('tab', { name: /^Registrar check/ }).getAttribute('aria-selected')).toBe('true');
    expect(await t.panel().getByRole('textbox', { name: 'Targets' }).inputValue()).toBe('192.168.1.1');
    expect(await t.rows().allTextContents()).toEqual(before);
    await t.shot('tabs-after-reload');
    await t.page.context().close();
  });
});
