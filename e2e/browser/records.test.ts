// Browser mode against a real ovra-sim, with the page build whose `window.ovraProbe` also
// gives the live data source (e2e/fixtures/probe-page.tsx): records of every shape the
// simulator's switches can make reach the page.
// - Malformed records (members of the wrong type, lists that are not lists) of every read
//   leave the window up and the rest of it updating, with nothing logged as an error.
// - A record that got past the checks is kept to the part that draws it.
// - The shapes the simulated world never makes by itself (an enforcement error, a
//   notification warning, a pre-release, no or a linked announcement, no home position, a
//   refused port-rule read, a prompt of an unknown kind, a request from a Windows path) are
//   each seen by the page that reads them.
// - "Update and restart" is reached with Tab and sent with Enter.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import type { FaultSpec } from '../lib/control.js';
import { buildProbePages } from '../lib/probe.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');
const FAILED_PART = 'This part could not be shown';

let sim: Sim;
let browser: Browser;
let webRoot = '';
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  webRoot = await buildProbePages();
  [sim, browser] = await Promise.all([startSim({ webRoot, pace: 0 }), launchChromium()]);
}, 120_000);
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
  if (webRoot) rmSync(webRoot, { recursive: true, force: true });
});
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
  await sim.control.clearFaults();
});

interface Watched {
  page: Page;
  /** Errors the page logged or threw since the last look. */
  errors: string[];
}

const mainView = (page: Page) => page.locator('[data-view="main"]');

async function mainWindow(): Promise<Watched> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  contexts.push(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('console', (m) => {
    // the browser's own look for a site icon is none of the page's doing
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico'))
      errors.push(`${m.text()} (${m.location().url})`);
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('response', (r) => {
    if (r.status() >= 400)
      errors.push(`${r.status()} ${r.request().method()} ${new URL(r.url()).pathname} ${r.request().postData() ?? ''}`);
  });
  const { token } = await sim.call<{ token: string }>('get_web_config');
  await page.goto(`${sim.http}/#token=${encodeURIComponent(token)}`);
  await mainView(page).waitFor();
  return { page, errors };
}

/** A reload (the tab keeps its token): every read of the page is made afresh. */
async function reload(page: Page): Promise<number> {
  const since = await sim.control.mark();
  await page.reload();
  await mainView(page).waitFor();
  return since;
}

/** Waits until the page has read `method` on the browser road since `since`. */
async function readSince(method: string, since: number, times = 1): Promise<void> {
  await expect
    .poll(
      async () => (await sim.control.requests({ since, road: 'http', method })).filter((e) => e.status === 200).length,
      { timeout: 15_000 },
    )
    .toBeGreaterThanOrEqual(times);
}

const downFigure = (page: Page) => page.locator('[data-figure="down"]');
const waitingTile = (page: Page) =>
  page
    .locator('section[aria-label="Live traffic"]')
    .getByText('Waiting', { exact: true })
    .locator('xpath=following-sibling::div[1]');
/** How many entries of the service's app list wait for a decision, as the Waiting tile counts them. */
async function serviceWaiting(): Promise<number> {
  const { apps } = await sim.call<{ apps: { path: string; verdict: number; informational?: boolean }[] }>(
    'get_firewall_apps',
  );
  return apps.filter((a) => a.verdict === 0 && a.informational !== true && !a.path.startsWith('ovra:kernel-udp:'))
    .length;
}
const patch = (method: string, p: Pick<FaultSpec, 'set' | 'unset'>): FaultSpec => ({
  kind: 'patch',
  method,
  road: 'http',
  ...p,
});

/** Every member of every entry of a list set to a value of the wrong type. */
function wrongTypes(list: string, members: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(members).map(([k, v]) => [`${list}.*.${k}`, v]));
}
const O = { no: 'text' };

describe('malformed records', () => {
  // The rest of the window shows it goes on: the live figures move with the service's
  // traffic, and a new request shows up in the Waiting tile. The page is signed in first
  // (the sign-in check itself refuses an answer without a list of apps); reads made only
  // when the main window mounts are made again by a reload.
  type Alive = 'traffic' | 'waiting';
  interface Row {
    fault: FaultSpec;
    alive: Alive;
    /** Reads of the method to wait for (several where a read of every fifth poll must pass). */
    reads?: number;
    reload?: boolean;
  }
  const rows: Array<[string, Row]> = [
    [
      'apps: every member of every entry',
      {
        fault: patch('get_firewall_apps', {
          set: {
            now_sec: 'now',
            ...wrongTypes('apps', {
              path: 5,
              name: O,
              verdict: '1',
              informational: 'no',
              signed: 1,
              signer: [],
              publisher: O,
              rate_in: '9',
              rate_out: O,
              active: 'yes',
              bytes_in: '1',
              bytes_out: [],
              connections: O,
              last_seen: 'x',
              restricted_ips: '2',
              restricted_addresses: 'x',
              system: 1,
              family: 9,
              exe_missing: 'true',
            }),
          },
        }),
        alive: 'traffic',
        reads: 2,
      },
    ],
    [
      'apps: a list that is not a list',
      { fault: patch('get_firewall_apps', { set: { apps: 'none' } }), alive: 'traffic', reads: 2 },
    ],
    [
      'apps: entries that are not records',
      { fault: patch('get_firewall_apps', { set: { 'apps.*': 5 } }), alive: 'traffic', reads: 2 },
    ],
    [
      'prompts: connection requests with wrong members',
      {
        fault: patch('get_prompts', {
          set: wrongTypes('prompts', {
            name: O,
            detail: [],
            first_seen_ms: 'x',
            outbound: 'yes',
            remote_ip: 5,
            remote_port: '443',
            trigger_name: O,
            trigger_path: [],
            trigger_pid: '7',
          }),
        }),
        alive: 'waiting',
        reads: 2,
      },
    ],
    [
      'prompts: kinds and paths of the wrong type',
      {
        fault: patch('get_prompts', { set: wrongTypes('prompts', { kind: '0', path: O }) }),
        alive: 'waiting',
        reads: 2,
      },
    ],
    // five main polls and the notices read among them
    [
      'prompts: notices with wrong members',
      {
        fault: patch('get_prompts', { set: wrongTypes('prompts', { kind: 3, name: O, detail: 5, first_seen_ms: O }) }),
        alive: 'waiting',
        reads: 7,
      },
    ],
    [
      'live traffic',
      {
        fault: patch('get_live_traffic', {
          set: { download_kbps: '900', upload_kbps: O, active_connections: '3', blocked_packets: [] },
        }),
        alive: 'waiting',
        reads: 4,
      },
    ],
    [
      'sessions',
      {
        fault: patch('get_sessions', {
          set: wrongTypes('sessions', { user: O, remote: 'true', client_ip: 5, client_name: [], session_id: '1' }),
        }),
        alive: 'waiting',
      },
    ],
    [
      'session log',
      {
        fault: patch('get_session_log', {
          set: wrongTypes('entries', {
            at: 'x',
            user: O,
            remote: 1,
            logon: 'yes',
            client_ip: [],
            client_name: 5,
            session_id: O,
          }),
        }),
        alive: 'waiting',
        reload: true,
      },
    ],
    [
      'update',
      {
        fault: patch('get_update', {
          set: {
            running: O,
            available: [],
            update_available: 'true',
            ahead: 1,
            'announcement.enabled': 'true',
            'announcement.title': O,
            'announcement.message': [],
            'announcement.link_url': 5,
            'announcement.link_text': O,
            'announcement.updated_at': O,
          },
        }),
        alive: 'waiting',
        reload: true,
      },
    ],
    [
      'update: an announcement whose link text is not text',
      {
        fault: patch('get_update', {
          set: {
            'announcement.link_url': 'https://ovra.example/notes',
            'announcement.link_text': O,
            'announcement.updated_at': '',
          },
        }),
        alive: 'waiting',
        reload: true,
      },
    ],
    [
      'mode',
      {
        fault: patch('get_firewall_mode', {
          set: { mode: '2', enforcement_error: O, notification_warning: [], expires_ms: 'x', now_ms: O },
        }),
        alive: 'waiting',
      },
    ],
    ['blocked addresses', { fault: patch('get_blocked_ips', { set: { ips: [5, O, null] } }), alive: 'waiting' }],
    [
      'places',
      {
        fault: patch('get_connections', {
          set: {
            home: 'x',
            ...wrongTypes('countries', { code: 5, name: O, lat: 'x', lon: [], bytes: O, connections: '1' }),
          },
        }),
        alive: 'waiting',
      },
    ],
  ];

  it.each(rows)('%s: the window stays up, the rest goes on, nothing is logged as an error', async (name, row) => {
    const { page, errors } = await mainWindow();
    let since = await sim.control.mark();
    await sim.control.addFault(row.fault);
    if (row.reload) since = await reload(page);
    await readSince(row.fault.method as string, since, row.reads ?? 1);

    if (row.alive === 'traffic') {
      const before = await downFigure(page).textContent();
      await expect.poll(() => downFigure(page).textContent(), { timeout: 10_000 }).not.toBe(before);
    } else {
      await sim.control.pushPrompt({ name: `Probe ${name}` });
      const waiting = await serviceWaiting();
      await expect.poll(() => waitingTile(page).textContent(), { timeout: 10_000 }).toBe(String(waiting));
    }
    expect(await mainView(page).count()).toBe(1);
    expect(await page.locator('[data-part-failed]').count()).toBe(0);
    expect(await page.getByText('[object Object]').count()).toBe(0);
    expect(errors).toEqual([]);
    if (name === 'update: an announcement whose link text is not text') {
      // the link text counts as absent
      expect(await page.locator('[data-banner="announcement"]').getByRole('link', { name: 'Learn more' }).count()).toBe(
        1,
      );
      await page.screenshot({ path: join(ARTIFACTS, 'malformed-announcement.png') });
    }
  });

  it('web config and port rules read on demand come checked', async () => {
    const { page } = await mainWindow();
    await sim.control.addFault(
      patch('get_web_config', {
        set: {
          enabled: 'yes',
          port: '80',
          running: 1,
          url: O,
          token: 5,
          allow_changes: 'true',
          requests: '3',
          rejected: O,
          last_error: [],
        },
      }),
    );
    await sim.control.addFault(
      patch('get_port_rules', {
        set: wrongTypes('rules', {
          name: 1,
          label: O,
          protocol: 9,
          port: '80',
          ports: 80,
          inbound: 'yes',
          allow: 1,
          enabled: O,
          ours: [],
          automatic: 'no',
        }),
      }),
    );
    const [config, rules] = await page.evaluate(async () => {
      const s = window.ovraProbe.getSource();
      return [await s.webConfig(), await s.portRules(true)];
    });
    expect(config).toEqual({
      enabled: false,
      running: false,
      url: '',
      token: '',
      allowChanges: false,
      requests: 0,
      rejected: 0,
      lastError: '',
    });
    expect(rules.length).toBeGreaterThan(0);
    for (const r of rules) {
      expect(r).toEqual({
        name: '',
        label: '',
        protocol: 'tcp',
        port: 0,
        ports: '',
        inbound: false,
        allow: false,
        enabled: false,
        ours: false,
        automatic: false,
      });
    }
  });

  it('a record that got past the checks is kept to the part that draws it', async () => {
    const { page, errors } = await mainWindow();
    const { token } = await sim.call<{ token: string }>('get_web_config');
    // The source's update read is made to hand on an announcement whose title is an object;
    // the main window mounted after the next sign-in reads it at once.
    await page.evaluate(() => {
      const s = window.ovraProbe.getSource();
      const real = s.updateStatus.bind(s);
      s.updateStatus = async () => ({
        ...((await real()) as object),
        announcement: { enabled: true, title: { bad: 'title' }, message: 'Tonight.', updated_at: 'x' },
      });
      window.dispatchEvent(new Event('ovra:web-auth-required'));
    });
    await mainView(page).waitFor({ state: 'detached' });
    await page.evaluate((t) => (location.hash = 'token=' + encodeURIComponent(t)), token);
    await mainView(page).waitFor();

    const line = page.locator('[data-part-failed="announcement banner"]');
    await line.waitFor();
    expect(await line.textContent()).toBe(FAILED_PART);
    expect(await page.locator('[data-part-failed]').count()).toBe(1);
    // the update line beside it, the header and the figures are there and go on
    expect(await page.locator('[data-banner="update"]').count()).toBe(1);
    await expect.poll(() => page.getByText(/^this machine · \d+ apps watched$/).count()).toBe(1);
    const before = await downFigure(page).textContent();
    await expect.poll(() => downFigure(page).textContent(), { timeout: 10_000 }).not.toBe(before);
    expect(errors.some((e) => e.startsWith('[view] announcement banner: this part could not be shown:'))).toBe(true);
    await page.screenshot({ path: join(ARTIFACTS, 'contained-part.png') });
  });
});

describe('record shapes the world does not make by itself', () => {
  it('an enforcement error, else a notification warning, is the alert line', async () => {
    const { page } = await mainWindow();
    const alert = page.locator('[data-view="main"] [role="alert"]');
    expect(await alert.count()).toBe(0);
    const both = await sim.control.addFault(
      patch('get_firewall_mode', {
        set: { enforcement_error: 'The filter driver stopped.', notification_warning: 'Notifications are off.' },
      }),
    );
    await expect.poll(() => alert.textContent(), { timeout: 15_000 }).toBe('The filter driver stopped.');
    await sim.control.clearFaults(both);
    await sim.control.addFault(patch('get_firewall_mode', { set: { notification_warning: 'Notifications are off.' } }));
    await expect.poll(() => alert.textContent(), { timeout: 15_000 }).toBe('Notifications are off.');
  });

  it('a pre-release, no announcement, and a linked one', async () => {
    const { page } = await mainWindow();
    const announcement = page.locator('[data-banner="announcement"]');
    // the world's own: an announcement without a link, and an update
    await announcement.waitFor();
    expect(await announcement.getByRole('link').count()).toBe(0);

    await sim.control.addFault(
      patch('get_update', {
        unset: ['announcement'],
        set: { ahead: true, update_available: false, running: '0.2.0', available: '0.1.21' },
      }),
    );
    let since = await reload(page);
    await readSince('get_update', since);
    await expect
      .poll(() => page.locator('[data-banner="prerelease"]').textContent())
      .toBe('Pre-release build — you are on 0.2.0, newer than the published 0.1.21.');
    expect(await announcement.count()).toBe(0);
    expect(await page.locator('[data-banner="update"]').count()).toBe(0);

    await sim.control.clearFaults();
    await sim.control.addFault(
      patch('get_update', {
        set: { 'announcement.link_url': 'https://ovra.example/fleet', 'announcement.link_text': 'Read about fleets' },
      }),
    );
    since = await reload(page);
    await readSince('get_update', since);
    const link = announcement.getByRole('link', { name: 'Read about fleets' });
    await link.waitFor();
    expect([
      await link.getAttribute('href'),
      await link.getAttribute('target'),
      await link.getAttribute('rel'),
    ]).toEqual(['https://ovra.example/fleet', '_blank', 'noreferrer noopener']);
  });

  it('no home position, and a refused port-rule read', async () => {
    const { page } = await mainWindow();
    const home = () => page.evaluate(() => window.ovraProbe.getSource().geo.home);
    await expect.poll(home, { timeout: 15_000 }).toMatchObject({ code: expect.any(String) });
    await sim.control.addFault(patch('get_connections', { set: { home: null } }));
    await expect.poll(home, { timeout: 15_000 }).toBeNull();
    expect(await page.evaluate(() => window.ovraProbe.getSource().geo.countries.length)).toBeGreaterThan(0);

    await sim.control.addFault(patch('get_port_rules', { set: { error: 'Access to the firewall rules was denied.' } }));
    expect(
      await page.evaluate(() =>
        window.ovraProbe
          .getSource()
          .portRules(true)
          .then(
            () => 'listed',
            (e: Error) => e.message,
          ),
      ),
    ).toBe('Access to the firewall rules was denied.');
  });

  it('a prompt of an unknown kind is not read; a session notice beside it is', async () => {
    const { page } = await mainWindow();
    await sim.control.pushPrompt({ kind: 7, name: 'Something from a newer service', detail: 'x' });
    await sim.control.pushPrompt({ kind: 3, name: 'Remote sign-in', detail: 'ann signed in from LAPTOP-7Q2' });
    // The log is stored within 30 s, and at once when the page is left (its pagehide).
    const events = () =>
      page.evaluate(() => {
        window.dispatchEvent(new Event('pagehide'));
        return (JSON.parse(localStorage.getItem('ovra.events') ?? '[]') as { text: string }[]).map((e) => e.text);
      });
    await expect.poll(events, { timeout: 15_000 }).toContain('Remote sign-in');
    expect(await events()).not.toContain('Something from a newer service');
  });

  it('a request from a Windows path shows its file name as the trigger', async () => {
    // the world's own requests answered, so that the card shows the pushed one
    const { apps } = await sim.call<{ apps: { path: string; verdict: number; informational?: boolean }[] }>(
      'get_firewall_apps',
    );
    for (const a of apps)
      if (a.verdict === 0 && a.informational !== true) await sim.call('decide', { path: a.path, decision: 2 });
    const { page } = await mainWindow();
    const path = 'C:\\Users\\demo\\AppData\\Local\\Programs\\Lumen\\lumen-sync.exe';
    const helper = 'C:\\Users\\demo\\AppData\\Local\\Programs\\Lumen\\lumen-helper.exe';
    const { prompt } = await sim.control.pushPrompt({
      path,
      name: 'Lumen Sync',
      trigger_path: helper,
      remote_ip: '203.0.113.40',
      remote_port: 443,
      outbound: true,
    });
    expect(prompt.trigger_name).toBe('lumen-helper.exe');
    const card = page.getByRole('dialog', { name: 'Connection request: Lumen Sync' });
    await card.waitFor({ timeout: 15_000 });
    const trigger = card.getByRole('button', { name: 'lumen-helper.exe', exact: true });
    await trigger.waitFor();
    expect(await trigger.getAttribute('title')).toContain(helper);
  });
});

describe('the keyboard', () => {
  it('Tab reaches "Update and restart" with a visible focus ring, and Enter sends it', async () => {
    const { page } = await mainWindow();
    const button = page.getByRole('button', { name: 'Update and restart' });
    await button.waitFor();
    let reached = false;
    for (let i = 0; i < 40 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await button.evaluate((b) => b === document.activeElement);
    }
    expect(reached).toBe(true);
    expect(await button.evaluate((b) => getComputedStyle(b).outlineStyle)).toBe('solid');
    await page.locator('[data-banner="update"]').screenshot({ path: join(ARTIFACTS, 'update-button-focused.png') });

    const since = await sim.control.mark();
    await page.keyboard.press('Enter');
    await expect
      .poll(async () =>
        (await sim.control.requests({ since, road: 'http', method: 'apply_update' })).map((e) => e.status),
      )
      .toEqual([200]);
    // installed: the next update read finds nothing newer
    expect(await sim.call('get_update')).toMatchObject({ update_available: false, running: '0.1.21' });
  });
});
