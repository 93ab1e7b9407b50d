// Browser mode, the shipped page build against a real ovra-sim: the Posture sheet and the
// Ports lens. Each mode card and timer sends its exact `set_firewall_mode` and the sheet
// says when a timed mode reverts; the ping and discoverable switches reach the service and
// are read back after a reload; the reset needs two clicks on the button without leaving
// it; blank and real address blocks; in a fleet-peer console the posture goes to the peer
// and "Decide for me" stays in the page. The Ports lens draws the simulator's sockets and
// rules, checks its add form and sends the exact `set_port_rule`, keeps the last good rules
// with a warning while `get_port_rules` fails, and keeps a port's note across a reload.
// Screenshots of the sheet, the lens and the port sheet in both themes.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');
const VIEWPORT = { width: 1280, height: 860 };

let sim: Sim;
let browser: Browser;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  [sim, browser] = await Promise.all([startSim({ pace: 0, fleet: 3 }), launchChromium()]);
});
afterEach(async () => {
  await sim.control.clearFaults();
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

async function mainWindow(before?: (page: Page) => Promise<void>): Promise<Page> {
  const context = await browser.newContext({ viewport: VIEWPORT });
  contexts.push(context);
  const page = await context.newPage();
  await before?.(page);
  await page.goto(sim.link);
  await page.locator('[data-view="main"]').waitFor();
  return page;
}

/** The params of every call of a method the simulator received after `since`. */
async function sent(since: number, method: string): Promise<unknown[]> {
  return (await sim.control.requests({ since, method })).map((e) => (JSON.parse(e.raw) as { params: unknown }).params);
}

/** Opens the Posture sheet from the header's mode pill. */
async function openPosture(page: Page): Promise<Locator> {
  await page
    .locator('header button', { hasText: /^(Ask to connect|Click to block|Block everything|Allow all)$/ })
    .click();
  const sheet = page.getByRole('dialog', { name: 'Posture' });
  await sheet.waitFor();
  return sheet;
}

const note = (sheet: Locator) => sheet.getByRole('status');

interface ListedApp {
  path: string;
  verdict: number;
  informational?: boolean;
}

/**
 * Starts the world over and answers the requests it starts with, so that no request card
 * covers the views under test.
 */
async function freshWorld(): Promise<void> {
  await sim.control.resetWorld({ seed: 1 });
  const { apps } = await sim.call<{ apps: ListedApp[] }>('get_firewall_apps');
  for (const a of apps)
    if (a.verdict === 0 && a.informational !== true) await sim.call('decide', { path: a.path, decision: 2 });
}

describe('the Posture sheet', () => {
  beforeEach(freshWorld);

  it('each mode card and timer sends its exact set_firewall_mode and says when it reverts', async () => {
    const page = await mainWindow();
    const sheet = await openPosture(page);
    const card = (mode: string) => sheet.locator(`[data-mode="${mode}"]`);
    const reverts = sheet.locator('[data-reverts]');

    for (const [mode, number, label] of [
      ['click', 0, 'Click to block'],
      ['all', 2, 'Block everything'],
      ['open', 3, 'Allow all'],
      ['ask', 1, 'Ask to connect'],
    ] as const) {
      const since = await sim.control.mark();
      await card(mode).click();
      await expect.poll(() => sent(since, 'set_firewall_mode')).toEqual([{ mode: number, duration_sec: 0 }]);
      expect(await card(mode).getAttribute('aria-pressed')).toBe('true');
      // Only the timed modes carry the timer buttons, and only on the current card.
      expect(await card(mode).getByRole('button').count()).toBe(mode === 'all' || mode === 'open' ? 5 : 0);
      await expect.poll(() => page.locator('header button', { hasText: label }).count()).toBe(1);
    }

    await card('all').click();
    for (const [timer, seconds, left] of [
      ['15 minutes', 900, 'reverts in 15 min'],
      ['1 hour', 3600, 'reverts in 1 h'],
      ['4 hours', 14400, 'reverts in 4 h'],
      ['24 hours', 86400, 'reverts in 24 h'],
    ] as const) {
      const since = await sim.control.mark();
      await card('all').getByRole('button', { name: timer, exact: true }).click();
      await expect.poll(() => sent(since, 'set_firewall_mode')).toEqual([{ mode: 2, duration_sec: seconds }]);
      expect(await reverts.textContent()).toBe(left);
      // the service's own end time, read back by the next polls, says the same
      await page.waitForTimeout(1200);
      expect(await reverts.textContent()).toBe(left);
    }
    expect((await sim.call<{ mode: number; expires_ms: number }>('get_firewall_mode')).mode).toBe(2);
    await sheet.screenshot({ path: join(ARTIFACTS, 'posture-sheet-timer.png') });

    // "Until I change it", and a click on the card itself, clear the timer.
    let since = await sim.control.mark();
    await card('all').getByRole('button', { name: 'Until I change it', exact: true }).click();
    await expect.poll(() => sent(since, 'set_firewall_mode')).toEqual([{ mode: 2, duration_sec: 0 }]);
    await expect.poll(() => reverts.count()).toBe(0);
    await card('all').getByRole('button', { name: '1 hour', exact: true }).click();
    await expect.poll(() => reverts.count()).toBe(1);
    since = await sim.control.mark();
    // on the card itself, above its timer buttons
    await card('all').click({ position: { x: 12, y: 10 } });
    await expect.poll(() => sent(since, 'set_firewall_mode')).toEqual([{ mode: 2, duration_sec: 0 }]);
    await expect.poll(() => reverts.count()).toBe(0);
  });

  it('the ping and discoverable switches reach the service and are read back after a reload', async () => {
    let page = await mainWindow();
    let sheet = await openPosture(page);
    const ping = () => sheet.getByRole('switch', { name: 'Respond to ping' });
    const discoverable = () => sheet.getByRole('switch', { name: 'Discoverable on this network' });
    await expect.poll(() => ping().getAttribute('aria-checked')).toBe('true');
    expect(await discoverable().getAttribute('aria-checked')).toBe('false');

    const since = await sim.control.mark();
    await ping().click();
    await discoverable().click();
    await expect.poll(() => sent(since, 'set_icmp')).toEqual([{ on: false }]);
    await expect.poll(() => sent(since, 'set_network_advertise')).toEqual([{ on: true }]);
    expect(await sim.call('get_icmp')).toEqual({ on: false });
    expect(await sim.call('get_network_advertise')).toEqual({ on: true });

    await page.reload();
    sheet = await openPosture(page);
    await expect.poll(() => ping().getAttribute('aria-checked')).toBe('false');
    await expect.poll(() => discoverable().getAttribute('aria-checked')).toBe('true');
    // outside the desktop shell start at logon is off and cannot be turned on
    const logon = sheet.getByRole('switch', { name: 'Start with Windows' });
    await logon.click();
    await page.waitForTimeout(200);
    expect(await logon.getAttribute('aria-checked')).toBe('false');
  });

  it('the reset is armed by one click, disarmed by leaving the button, and sent by two', async () => {
    const page = await mainWindow();
    const sheet = await openPosture(page);
    const reset = sheet.getByRole('button', { name: /^(Reset to default|Erase everything\? Click again)$/ });
    const since = await sim.control.mark();

    await reset.click();
    expect(await reset.textContent()).toBe('Erase everything? Click again');
    await sheet.getByText('Everything tinted by this', { exact: false }).hover();
    expect(await reset.textContent()).toBe('Reset to default');
    await reset.click();
    await page.waitForTimeout(300);
    expect(await sent(since, 'reset_firewall')).toEqual([]);

    await reset.click();
    expect(await reset.textContent()).toBe('Reset to default');
    await expect.poll(() => sent(since, 'reset_firewall')).toEqual([{ confirm: true }]);
    await expect.poll(() => note(sheet).textContent()).toBe('firewall reset to default');
  });

  it('a blank address sends nothing; a real one is blocked for all apps; a refused one says so', async () => {
    const page = await mainWindow();
    const sheet = await openPosture(page);
    const field = sheet.getByRole('textbox', { name: 'Address to block' });
    const block = sheet.getByRole('button', { name: 'Block', exact: true });
    const since = await sim.control.mark();

    await field.fill('   ');
    await block.click();
    await expect.poll(() => note(sheet).textContent()).toBe('enter an address first');
    expect(await field.inputValue()).toBe('');

    await field.fill('203.0.113.77');
    await field.press('Enter');
    await expect.poll(() => note(sheet).textContent()).toBe('203.0.113.77 blocked for all apps');
    expect(await field.inputValue()).toBe('');
    expect(await sim.call('get_blocked_ips')).toEqual({ ips: ['203.0.113.77'] });

    await field.fill('not an address');
    await block.click();
    await expect.poll(() => note(sheet).textContent()).toBe('could not block not an address');
    expect(await sent(since, 'block_ip')).toEqual([
      { ip: '203.0.113.77', on: true },
      { ip: 'not an address', on: true },
    ]);
  });

  it('in a fleet-peer console the posture goes to the peer; "Decide for me" stays in the page', async () => {
    const peers = await sim.call<{
      members: { machine: string; hostname: string; self: boolean; online: boolean; remote_disabled: boolean }[];
    }>('fleet_peers');
    const peer = peers.members.find((m) => !m.self && m.online && !m.remote_disabled);
    if (!peer) throw new Error('the simulated fleet has no reachable peer');
    const page = await mainWindow(async (p) => {
      await p.addInitScript(
        (remote) => sessionStorage.setItem('ovra.remote', remote),
        JSON.stringify({ machine: peer.machine, name: peer.hostname }),
      );
    });
    const sheet = await openPosture(page);
    const since = await sim.control.mark();
    await sheet.locator('[data-mode="open"]').click();
    await expect
      .poll(async () =>
        (await sent(since, 'fleet_peer_rpc')).filter((p) => (p as { method: string }).method === 'set_firewall_mode'),
      )
      .toEqual([{ target: peer.machine, method: 'set_firewall_mode', params: { mode: 3, duration_sec: 0 } }]);
    expect(await sent(since, 'set_firewall_mode')).toEqual([]);

    const decide = sheet.getByRole('switch', { name: 'Decide for me' });
    await decide.click();
    expect(await decide.getAttribute('aria-checked')).toBe('true');
    // the "Check files online" row lights up to show what the automatic decision needs
    expect(await sheet.locator('[data-row="Check files online"]').getAttribute('data-highlight')).toBe('true');
    expect(await page.evaluate(() => localStorage.getItem('ovra.autoDecide'))).toBeNull();
  });

  it('screenshots in both themes', async () => {
    const page = await mainWindow();
    let sheet = await openPosture(page);
    await sheet.locator('[data-mode="all"]').click();
    await sheet.locator('[data-mode="all"]').getByRole('button', { name: '4 hours', exact: true }).click();
    await sheet.getByRole('button', { name: 'Mint' }).click();
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(ARTIFACTS, 'posture-sheet-dark.png') });
    await sheet.getByTitle('Close').click();
    await page.getByRole('button', { name: 'Theme' }).click();
    sheet = await openPosture(page);
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(ARTIFACTS, 'posture-sheet-light.png') });
    // Escape closes it
    await page.keyboard.press('Escape');
    await expect.poll(() => sheet.count()).toBe(0);
    await sim.call('set_firewall_mode', { mode: 1, duration_sec: 0 });
  });
});

describe('the Ports lens', () => {
  beforeEach(freshWorld);

  async function openLens(page: Page): Promise<Locator> {
    await page.getByRole('navigation', { name: 'Lenses' }).getByRole('button', { name: 'Ports' }).click();
    const lens = page.locator('section[data-lens="ports"]');
    await lens.waitFor();
    return lens;
  }
  const tab = (lens: Locator, name: string) => lens.getByRole('tab', { name: new RegExp(`^${name} \\d+$`) });
  const row = (lens: Locator, key: string) => lens.locator(`[data-row="${key}"]`);
  const message = (lens: Locator) => lens.locator('[data-message]');

  it('draws the simulator’s sockets and rules as rows, with tabs, counts and search', async () => {
    const page = await mainWindow();
    const lens = await openLens(page);
    await tab(lens, 'All').click();
    // Seven socket groups (SSH on two families is one) and four rule rows: DHCP, SMB, RDP
    // and the media range; the fleet link and the 8080 rule fold into their sockets' rows.
    await expect.poll(() => tab(lens, 'All').textContent()).toBe('All11');
    expect(await tab(lens, 'Your rules').textContent()).toBe('Your rules2');
    expect(await tab(lens, 'In Windows').textContent()).toBe('In Windows4');

    const ssh = row(lens, 'socket:tcp/22');
    expect(await ssh.innerText()).toMatch(/TCP 22\s+v4\/v6\s+sshd\s*system · ssh · 2 binds/);
    expect(await ssh.getByRole('button', { name: 'Open' }).count()).toBe(1);
    // the fleet link is the service's own rule; 8080 is covered first by the media range
    expect(await row(lens, 'socket:tcp/7443').innerText()).toMatch(/allowed · yours$/);
    expect(await row(lens, 'socket:tcp/8080').innerText()).toMatch(/http-alt.*allowed · Windows$/s);
    expect(await row(lens, 'rule:tcp/8000-8010,8080').innerText()).toMatch(/any local|Media streaming ports/);
    expect(await row(lens, 'rule:tcp/8000-8010,8080').innerText()).toMatch(/allowed · Windows$/);

    const search = lens.getByRole('searchbox', { name: 'Filter ports' });
    await tab(lens, 'Apps').click();
    await search.fill('smb');
    await expect.poll(() => lens.locator('[data-row]').count()).toBe(1);
    expect(await row(lens, 'rule:tcp/445').count()).toBe(1);
    await search.fill('  nothing-like-this ');
    await expect.poll(() => lens.getByText('Nothing here.', { exact: true }).count()).toBe(1);
    await search.fill('');
    await lens.screenshot({ path: join(ARTIFACTS, 'ports-lens-apps.png') });
  });

  it('checks the add form and sends the exact set_port_rule; a refused rule closes the form with the message', async () => {
    const page = await mainWindow();
    const lens = await openLens(page);
    const form = lens.getByRole('group', { name: 'Add a rule' });
    const port = form.getByRole('textbox', { name: 'Port' });
    const since = await sim.control.mark();

    await lens.getByRole('button', { name: 'Add a rule' }).click();
    for (const typed of ['', '0', '65536', '99999999999999999999']) {
      await port.fill(typed);
      await form.getByRole('button', { name: 'Open' }).click();
      expect(await message(lens).textContent()).toBe('Port must be a number from 1 to 65535');
    }
    await port.fill('');
    await port.pressSequentially('6a5-5 35');
    expect(await port.inputValue()).toBe('65535');
    await form.getByRole('button', { name: 'Random' }).click();
    const random = Number(await port.inputValue());
    expect(random).toBeGreaterThanOrEqual(49152);
    expect(random).toBeLessThanOrEqual(65535);
    expect(await sent(since, 'set_port_rule')).toEqual([]);

    await port.fill('65535');
    await form.getByRole('radio', { name: 'UDP' }).click();
    await form.getByRole('radio', { name: 'Outbound' }).click();
    await form.getByRole('textbox', { name: 'Note' }).fill('game server');
    await form.getByRole('button', { name: 'Allow' }).click();
    await expect.poll(() => message(lens).textContent()).toBe('allowed udp/65535');
    expect(await sent(since, 'set_port_rule')).toEqual([
      { port: 65535, protocol: 'udp', inbound: false, action: 'allow', label: 'game server' },
    ]);
    expect(await form.count()).toBe(0);
    await expect.poll(() => tab(lens, 'Your rules').textContent()).toBe('Your rules3');

    // an outbound rule has its own row, "any remote"
    await tab(lens, 'All').click();
    expect(await row(lens, 'rule:udp/65535').innerText()).toMatch(/game server[\s\S]*allowed · yours$/);

    // on "Your rules": block it, then remove it
    await tab(lens, 'Your rules').click();
    const line = lens.getByRole('listitem').filter({ hasText: 'game server' });
    expect(await line.innerText()).toMatch(/UDP 65535\s+outbound\s+allow\s+game server/);
    let mark = await sim.control.mark();
    await line.getByRole('button', { name: 'Block' }).click();
    await expect.poll(() => message(lens).textContent()).toBe('blocked udp/65535');
    expect(await sent(mark, 'set_port_rule')).toEqual([
      { port: 65535, protocol: 'udp', inbound: false, action: 'block', label: 'game server' },
    ]);
    mark = await sim.control.mark();
    await expect.poll(() => line.getByRole('button', { name: 'Allow' }).count()).toBe(1);
    await line.getByRole('button', { name: 'Remove' }).click();
    await expect.poll(() => message(lens).textContent()).toBe('removed udp/65535');
    expect(await sent(mark, 'set_port_rule')).toEqual([
      { port: 65535, protocol: 'udp', inbound: false, action: 'remove', label: '' },
    ]);
    await expect.poll(() => tab(lens, 'Your rules').textContent()).toBe('Your rules2');

    // The service keeps the fleet link open: blocking it is refused, the form closes anyway.
    await lens.getByRole('button', { name: 'Add a rule' }).click();
    await port.fill('7443');
    await form.getByRole('radio', { name: 'TCP' }).click();
    await form.getByRole('radio', { name: 'Inbound' }).click();
    await form.getByRole('button', { name: 'Block' }).click();
    await expect.poll(() => message(lens).textContent()).toBe('Ovra could not apply that rule');
    expect(await form.count()).toBe(0);
  });

  it('while get_port_rules fails, keeps the last good rows and warns; the warning goes when a read succeeds', async () => {
    const page = await mainWindow();
    const lens = await openLens(page);
    await tab(lens, 'All').click();
    await expect.poll(() => tab(lens, 'All').textContent()).toBe('All11');
    const warning = lens.getByText('Could not read the firewall rules just now — showing the last good list.', {
      exact: true,
    });

    const fault = await sim.control.addFault({
      kind: 'error',
      method: 'get_port_rules',
      error: { code: -32000, message: 'rules store busy' },
    });
    await expect.poll(() => warning.count(), { timeout: 12_000 }).toBe(1);
    expect(await tab(lens, 'All').textContent()).toBe('All11');
    expect(await row(lens, 'socket:tcp/7443').innerText()).toMatch(/allowed · yours$/);
    await lens.screenshot({ path: join(ARTIFACTS, 'ports-lens-stale.png') });

    await sim.control.clearFaults(fault);
    await expect.poll(() => warning.count(), { timeout: 12_000 }).toBe(0);
  });

  it('a port’s note is saved on blur, found by the search and still there after a reload', async () => {
    let page = await mainWindow();
    let lens = await openLens(page);
    await tab(lens, 'Windows').click();
    await row(lens, 'socket:tcp/22').click();
    let sheet = page.getByRole('dialog', { name: 'TCP 22' });
    await sheet.waitFor();
    expect(await sheet.innerText()).toContain(
      'Bound to every interface — reachable from the network, not just from this machine.',
    );
    await sheet.getByRole('textbox', { name: 'Note' }).fill('  jump host for the lab  ');
    await sheet.getByTitle('Close').click();
    await expect.poll(() => row(lens, 'socket:tcp/22').innerText()).toContain('· jump host for the lab');

    await page.reload();
    lens = await openLens(page);
    await lens.getByRole('searchbox', { name: 'Filter ports' }).fill('LAB');
    await expect.poll(() => lens.locator('[data-row]').count()).toBe(1);
    await row(lens, 'socket:tcp/22').click();
    sheet = page.getByRole('dialog', { name: 'TCP 22' });
    expect(await sheet.getByRole('textbox', { name: 'Note' }).inputValue()).toBe('jump host for the lab');
  });

  it('screenshots of the lens and the port sheet in both themes', async () => {
    const page = await mainWindow();
    const lens = await openLens(page);
    await tab(lens, 'All').click();
    await expect.poll(() => tab(lens, 'All').textContent()).toBe('All11');
    await page.waitForTimeout(600);
    await page.screenshot({ path: join(ARTIFACTS, 'ports-lens-dark.png') });
    await row(lens, 'socket:tcp/8080').click();
    await page.getByRole('dialog', { name: 'TCP 8080' }).waitFor();
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(ARTIFACTS, 'port-sheet-dark.png') });
    await page.getByRole('dialog', { name: 'TCP 8080' }).getByTitle('Close').click();
    await page.getByRole('button', { name: 'Theme' }).click();
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(ARTIFACTS, 'ports-lens-light.png') });
    await tab(lens, 'In Windows').click();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(ARTIFACTS, 'ports-lens-windows-light.png') });
    await tab(lens, 'All').click();
    await row(lens, 'rule:tcp/8000-8010,8080').click();
    await page.getByRole('dialog', { name: 'TCP 8000-8010,8080' }).waitFor();
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(ARTIFACTS, 'port-sheet-light.png') });
  });
});
