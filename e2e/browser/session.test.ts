// Browser mode against real ovra-sim instances: token rotation signing the open tab out at the
// main window's next poll, the fleet-peer console tunnelling the live polls through
// fleet_peer_rpc (both with the shipped page build), and the tunnel's limit of four calls in
// flight under a known demand of six (the probe build, e2e/fixtures/probe-page.tsx, whose
// `window.ovraProbe` is the page's own transport module: the shipped page's own polls, even
// against a peer that answers each call after 600 ms, keep at most three in flight, so only
// a burst started through the module reaches the limit).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page, Request } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium, pauseClockAhead } from '../lib/chromium.js';
import { buildProbePages } from '../lib/probe.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');
const EXPIRED_GATE = 'Your web session expired. Copy a fresh link or token from the Ovra desktop app.';
/** What the main window reads from the service on its own. */
const POLLED = new Set([
  'get_firewall_apps',
  'get_prompts',
  'get_live_traffic',
  'get_sessions',
  'get_session_log',
  'get_firewall_mode',
  'get_connections',
  'get_analytics',
  'get_breakdown',
  'get_user_usage',
  'get_app_connections',
  'get_blocked_ips',
  'get_update',
  'get_icmp',
  'get_network_advertise',
]);

interface Peer {
  machine: string;
  hostname: string;
  self: boolean;
  online: boolean;
  remote_disabled: boolean;
}

let sim: Sim;
let probeSim: Sim;
let browser: Browser;
let webRoot = '';
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  webRoot = await buildProbePages();
  [sim, probeSim, browser] = await Promise.all([
    startSim({ fleet: 3 }),
    startSim({ webRoot, fleet: 3 }),
    launchChromium(),
  ]);
});
afterAll(async () => {
  await browser?.close();
  await Promise.all([sim?.stop(), probeSim?.stop()]);
  if (webRoot) rmSync(webRoot, { recursive: true, force: true });
});
// A signed-in tab polls until it is closed: each test's tabs go with it, pass or fail, so that
// the simulator's log holds only the next test's calls.
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});

const mainView = (page: Page) => page.locator('[data-view="main"]');

/** A tab signed in with the service's current token (the tests rotate it); `clock` installs Playwright's clock. */
async function signedInTab(s: Sim, { clock = false } = {}): Promise<Page> {
  const { token } = await s.call<{ token: string }>('get_web_config');
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  contexts.push(context);
  if (clock) await context.clock.install();
  const page = await context.newPage();
  await page.goto(`${s.http}/#token=${encodeURIComponent(token)}`);
  await mainView(page).waitFor();
  return page;
}

async function reachablePeer(s: Sim): Promise<Peer> {
  const { members } = await s.call<{ members: Peer[] }>('fleet_peers');
  const peer = members.find((m) => !m.self && m.online && !m.remote_disabled);
  if (!peer) throw new Error('the simulated fleet has no reachable peer');
  return peer;
}

/** The remote-mode marker as the fleet view writes it, then the reload that applies it. */
async function enterRemote(page: Page, peer: Peer): Promise<void> {
  await page.evaluate(([m, n]) => sessionStorage.setItem('ovra.remote', JSON.stringify({ machine: m, name: n })), [
    peer.machine,
    peer.hostname,
  ] as const);
  await page.reload();
  await mainView(page).waitFor();
}

/** Counts the page's fleet_peer_rpc fetches in flight, as the browser issues and ends them. */
function tunnelMeter(page: Page) {
  const open = new Set<Request>();
  const m = { max: 0, done: 0 };
  const isTunnel = (r: Request) =>
    new URL(r.url()).pathname === '/rpc' && (r.postData() ?? '').includes('"method":"fleet_peer_rpc"');
  page.on('request', (r) => {
    if (!isTunnel(r)) return;
    open.add(r);
    m.max = Math.max(m.max, open.size);
  });
  const end = (r: Request) => {
    if (open.delete(r)) m.done++;
  };
  page.on('requestfinished', end);
  page.on('requestfailed', end);
  return m;
}

describe('token rotation', () => {
  it('signs the open tab out at its next poll, sends nothing without a token, and signs in again from the new link', async () => {
    const page = await signedInTab(sim);
    // Rotated on the service (the desktop app's Web access settings do this over the socket);
    // every browser request logged after it is one the old token can no longer pass.
    const before = await sim.control.mark();
    await sim.call('set_web_config', { regenerate_token: true });
    const rotation = (await sim.control.requests({ since: before, road: 'socket', method: 'set_web_config' }))[0];
    if (!rotation) throw new Error('the rotation is not in the simulator log');
    const since = rotation.seq;
    await expect.poll(() => page.getByRole('alert').textContent()).toBe(EXPIRED_GATE);
    expect(await mainView(page).count()).toBe(0);
    expect(await page.evaluate(() => sessionStorage.getItem('ovra.token'))).toBeNull();

    const { token } = await sim.call<{ token: string }>('get_web_config');
    expect(token).not.toBe(sim.token);

    // The new link pasted into the address bar of the same tab (a fragment change).
    const back = await sim.control.mark();
    await page.evaluate((t) => (location.hash = 'token=' + encodeURIComponent(t)), token);
    await mainView(page).waitFor();
    expect(page.url()).toBe(`${sim.http}/`);
    expect(await page.evaluate(() => sessionStorage.getItem('ovra.token'))).toBe(token);

    // Signed out: only the calls already on their way at the rotation (one per poller at
    // most) reached the service, each refused; a tab that went on polling would have sent
    // several a second.
    const refused = (await sim.control.requests({ since, road: 'http' })).filter((e) => e.seq <= back);
    expect(refused.length).toBeGreaterThan(0);
    expect(refused.length).toBeLessThanOrEqual(8);
    for (const e of refused) {
      expect([e.authorization, e.status]).toEqual([true, 401]);
      expect(POLLED).toContain(e.method);
    }
    // the new link was let in at once: nothing was locked out
    expect((await sim.control.requests({ since, road: 'http' })).filter((e) => e.status === 429)).toEqual([]);
    // Signed in again, it polls again.
    await expect
      .poll(async () =>
        (await sim.control.requests({ since: back, road: 'http', method: 'get_live_traffic' }))
          .map((e) => e.status)
          .slice(0, 1),
      )
      .toEqual([200]);
  });
});

describe('token rotation with a burst in flight', () => {
  it('eight calls on their way with the replaced token: the tab is signed out, nothing is locked out, the new link signs in at once', async () => {
    // The page's clock is paused around the rotation, so that none of its own polls gets a
    // refusal first: the eight calls below are the ones that meet the replaced token.
    const page = await signedInTab(probeSim, { clock: true });
    await pauseClockAhead(page, 50);
    await page.waitForTimeout(300); // calls already on their way come back
    const mark = await probeSim.control.mark();
    await probeSim.call('set_web_config', { regenerate_token: true });
    const { token } = await probeSim.call<{ token: string }>('get_web_config');
    const answers = await page.evaluate(() =>
      Promise.all(
        Array.from({ length: 8 }, () =>
          window.ovraProbe.remoteServiceCall('get_icmp').then(
            () => 'ok',
            (e: unknown) => (e instanceof Error ? e.message : String(e)),
          ),
        ),
      ),
    );
    await page.clock.resume();
    expect(answers).toEqual(Array(8).fill('Your web session expired. Sign in again.'));
    await expect.poll(() => page.getByRole('alert').textContent()).toBe(EXPIRED_GATE);
    // none of the page's own calls go out any more
    const signedOut = await probeSim.control.mark();
    await page.waitForTimeout(1500);
    expect(await probeSim.control.requests({ since: signedOut, road: 'http' })).toEqual([]);

    await page.evaluate((t) => (location.hash = 'token=' + encodeURIComponent(t)), token);
    await mainView(page).waitFor();
    const log = await probeSim.control.requests({ since: mark, road: 'http' });
    expect(log.filter((e) => e.method === 'get_icmp' && e.status === 401)).toHaveLength(8);
    expect(log.filter((e) => e.status === 429)).toEqual([]);
    const check = log.find((e) => e.raw.includes('"id":"web-signin"'));
    expect(check?.status).toBe(200);
  });
});

describe('fleet-peer console', () => {
  it('tunnels the live polls to the peer, shows the peer offline, and goes back to this PC', async () => {
    const page = await signedInTab(sim);
    const peer = await reachablePeer(sim);
    const { machine: own } = await sim.call<{ machine: string }>('get_fleet');
    expect(peer.machine).not.toBe(own);

    let since = await sim.control.mark();
    await enterRemote(page, peer);
    const peerList = await sim.call<{
      success: boolean;
      data: { apps: { verdict: number; informational?: boolean; exe_missing?: boolean }[] };
    }>('fleet_peer_rpc', {
      target: peer.machine,
      method: 'get_firewall_apps',
      params: {},
    });
    const peerApps = peerList.data.apps.filter(
      (a) => (a.verdict !== 0 || a.informational === true) && a.exe_missing !== true,
    ).length;
    await expect
      .poll(() => page.getByText(`${peer.hostname} · remote · ${peerApps} apps watched`, { exact: true }).count(), {
        timeout: 10_000,
      })
      .toBe(1);
    const tunnelled = async () =>
      (await sim.control.requests({ since, road: 'http', method: 'fleet_peer_rpc' })).map(
        (e) => (JSON.parse(e.raw) as { params: { method: string } }).params.method,
      );
    await expect
      .poll(
        async () => {
          const seen = new Set(await tunnelled());
          return ['get_firewall_apps', 'get_prompts', 'get_live_traffic'].filter((m) => !seen.has(m));
        },
        { timeout: 10_000 },
      )
      .toEqual([]);

    // From the reloaded page's sign-in check on (the old page may have polled after the mark).
    const all = await sim.control.requests({ since, road: 'http' });
    const check = all.findIndex((e) => e.raw.includes('"id":"web-signin"'));
    expect(check).toBeGreaterThanOrEqual(0);
    const logged = all.slice(check);
    // The gate's check stays on this PC; every other call of the page goes through the tunnel
    // (the fleet methods themselves go direct).
    expect([logged[0]?.method, logged[0]?.status]).toEqual(['get_firewall_apps', 200]);
    const direct = logged
      .slice(1)
      .filter(
        (e) => e.method !== 'fleet_peer_rpc' && !(e.method ?? '').startsWith('fleet_') && e.method !== 'get_fleet',
      );
    expect(direct).toEqual([]);
    const inner = logged
      .filter((e) => e.method === 'fleet_peer_rpc')
      .map((e) => JSON.parse(e.raw) as { params: { target: string; method: string; params: unknown } });
    for (const i of inner) {
      expect(i.params.target).toBe(peer.machine);
      expect(POLLED).toContain(i.params.method);
    }
    expect(logged.every((e) => e.authorization === true)).toBe(true);

    await page.screenshot({ path: join(ARTIFACTS, 'remote-console.png') });

    // The peer goes offline: the tunnel's refusal is the header's status line.
    await sim.control.setPeer(peer.machine, { online: false });
    await expect
      .poll(() => page.getByText(`${peer.hostname} is offline.`, { exact: true }).count(), { timeout: 10_000 })
      .toBe(1);
    await sim.control.setPeer(peer.machine, { online: true });
    await expect
      .poll(() => page.getByText(`${peer.hostname} is offline.`, { exact: true }).count(), { timeout: 10_000 })
      .toBe(0);

    // Back to this PC: the marker goes, the page reloads, the polls are direct again.
    await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: '← Back to this PC' }).click()]);
    await mainView(page).waitFor();
    expect(await page.evaluate(() => sessionStorage.getItem('ovra.remote'))).toBeNull();
    since = await sim.control.mark();
    await expect
      .poll(async () => (await sim.control.requests({ since, road: 'http', method: 'get_live_traffic' })).length)
      .toBeGreaterThan(0);
    expect(await sim.control.requests({ since, road: 'http', method: 'fleet_peer_rpc' })).toEqual([]);
  });

  it('holds a burst of six tunnelled calls to four in flight, answering all six', async () => {
    const page = await signedInTab(probeSim);
    const peer = await reachablePeer(probeSim);
    await Promise.all([
      page.waitForEvent('load'),
      page.evaluate(([m, n]) => window.ovraProbe.enterRemoteMode(m, n), [peer.machine, peer.hostname] as const),
    ]);
    await mainView(page).waitFor();
    const meter = tunnelMeter(page);

    // Each tunnelled call is answered after 400 ms; six at once (beside the page's own polls,
    // which share the limit) must never have more than four on their way.
    const slow = await probeSim.control.addFault({ kind: 'delay', method: 'fleet_peer_rpc', road: 'http', ms: 400 });
    let answers: unknown[];
    try {
      answers = await page.evaluate(() =>
        Promise.all(
          Array.from({ length: 6 }, () =>
            window.ovraProbe.remoteServiceCall('get_icmp').then(
              () => 'ok',
              (e: unknown) => String(e),
            ),
          ),
        ),
      );
    } finally {
      await probeSim.control.clearFaults(slow);
    }
    expect(answers).toEqual(['ok', 'ok', 'ok', 'ok', 'ok', 'ok']);
    expect(meter.max).toBe(4);
  });
});
