// Browser mode, the page's own boot and transport against a real ovra-sim, with the transport
// module reachable as `window.ovraProbe` (e2e/fixtures/probe-page.tsx) so that the test makes
// service calls through the same instance the sign-in gate uses: token rotation signing the
// tab out, and the fleet-peer console tunnelling its calls through fleet_peer_rpc.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { rmSync } from 'node:fs';
import type { Browser, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { buildProbePages } from '../lib/probe.js';
import { startSim, type Sim } from '../lib/sim.js';

/** What the tests use of the page's transport module (web/shell/transport.ts). */
interface PageTransport {
  serviceCall(method: string, params?: object): Promise<unknown>;
  remoteServiceCall(method: string, params?: object): Promise<unknown>;
  enterRemoteMode(machine: string, name: string): void;
  leaveRemoteMode(): void;
  remoteMachine: string;
  remoteName: string;
  pollIntervalMs: number;
  liveIntervalMs: number;
}

declare global {
  interface Window {
    ovraProbe: PageTransport;
    remoteStatus: string[];
  }
}

const EXPIRED_GATE = 'Your web session expired. Copy a fresh link or token from the Ovra desktop app.';

let sim: Sim;
let browser: Browser;
let webRoot = '';

beforeAll(async () => {
  ensureSimBuilt();
  webRoot = await buildProbePages();
  [sim, browser] = await Promise.all([startSim({ webRoot, fleet: 3 }), launchChromium()]);
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
  if (webRoot) rmSync(webRoot, { recursive: true, force: true });
});

const mainView = (page: Page) => page.locator('[data-view="main"]');

async function signedInTab(): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await page.goto(sim.link);
  await mainView(page).waitFor();
  return page;
}

/** A call through the page's transport: its result, or {error: the rejection's text}. */
function pageCall(page: Page, method: string, params: object = {}, road: 'serviceCall' | 'remoteServiceCall' = 'serviceCall') {
  return page.evaluate(
    ([r, m, p]) => window.ovraProbe[r](m, p).then(
      (v: unknown) => ({ ok: v }),
      (e: unknown) => ({ error: e instanceof Error ? e.message : String(e) }),
    ),
    [road, method, params] as const,
  );
}

/** Runs `change` (which reloads the page) and waits for the new page to be signed in. */
async function reloadedBy(page: Page, change: () => Promise<unknown>): Promise<void> {
  await Promise.all([page.waitForEvent('load'), change().catch(() => undefined)]);
  await mainView(page).waitFor();
}

describe('token rotation', () => {
  it('a new token signs the open tab out at its next call; a link with the new token signs it in again', async () => {
    const page = await signedInTab();
    expect(await pageCall(page, 'get_prompts')).toHaveProperty('ok');

    // Rotated from the page itself, as the web-access settings do in a browser.
    expect(await pageCall(page, 'set_web_config', { regenerate_token: true })).toEqual({ ok: { success: true } });
    const since = await sim.control.mark();
    expect(await pageCall(page, 'get_prompts')).toEqual({ error: 'Your web session expired. Sign in again.' });
    await expect.poll(() => page.getByRole('alert').textContent()).toBe(EXPIRED_GATE);
    expect(await mainView(page).count()).toBe(0);
    expect(await page.evaluate(() => sessionStorage.getItem('ovra.token'))).toBeNull();
    const refused = await sim.control.requests({ since, road: 'http' });
    expect(refused.map((e) => [e.method, e.authorization, e.status])).toEqual([['get_prompts', true, 401]]);
    // Without a token the transport sends nothing.
    expect(await pageCall(page, 'get_prompts')).toEqual({ error: 'Web access requires an access token' });
    expect(await sim.control.requests({ since: refused[0]?.seq ?? since, road: 'http' })).toEqual([]);

    // The new link pasted into the address bar of the same tab (a fragment change).
    const { token } = await sim.call<{ token: string }>('get_web_config');
    expect(token).not.toBe(sim.token);
    await page.evaluate((t) => (location.hash = 'token=' + encodeURIComponent(t)), token);
    await mainView(page).waitFor();
    expect(page.url()).toBe(`${sim.http}/`);
    expect(await page.evaluate(() => sessionStorage.getItem('ovra.token'))).toBe(token);
    expect(await pageCall(page, 'get_prompts')).toHaveProperty('ok');
  });
});

describe('fleet-peer console', () => {
  it('tunnels calls to the peer named in ovra.remote after a reload, at most four at a time, and leaves with a reload', async () => {
    // get_fleet and fleet_peer_rpc check the new token from the rotation test; sign in afresh.
    const { token } = await sim.call<{ token: string }>('get_web_config');
    const page = await (await browser.newContext()).newPage();
    await page.goto(`${sim.http}/#token=${encodeURIComponent(token)}`);
    await mainView(page).waitFor();

    const fleet = (await pageCall(page, 'get_fleet')) as { ok: { machine: string } };
    const peers = (await pageCall(page, 'fleet_peers')) as { ok: { members: { machine: string; hostname: string; self: boolean; online: boolean; remote_disabled: boolean }[] } };
    const peer = peers.ok.members.find((m) => !m.self && m.online && !m.remote_disabled);
    if (!peer) throw new Error('the simulated fleet has no reachable peer');
    expect(peer.machine).toMatch(/^[0-9a-f]{32}$/);
    expect(peer.machine).not.toBe(fleet.ok.machine);

    // Enter remote mode: the marker goes to session storage and the page reloads signed in
    // (the gate's own check stays on this PC).
    let since = await sim.control.mark();
    await reloadedBy(page, () => page.evaluate(([m, n]) => window.ovraProbe.enterRemoteMode(m, n), [peer.machine, peer.hostname] as const));
    expect(JSON.parse((await page.evaluate(() => sessionStorage.getItem('ovra.remote'))) ?? 'null')).toEqual({ machine: peer.machine, name: peer.hostname });
    expect(await page.evaluate(() => [window.ovraProbe.remoteMachine, window.ovraProbe.remoteName, window.ovraProbe.pollIntervalMs, window.ovraProbe.liveIntervalMs])).toEqual([
      peer.machine,
      peer.hostname,
      3000,
      1500,
    ]);
    expect((await sim.control.requests({ since, road: 'http' })).map((e) => [e.method, e.status])).toEqual([['get_firewall_apps', 200]]);

    await page.evaluate(() => {
      window.remoteStatus = [];
      window.addEventListener('ovra-remote-status', (e) => window.remoteStatus.push((e as CustomEvent<string>).detail));
    });
    since = await sim.control.mark();
    const apps = (await pageCall(page, 'get_firewall_apps', {}, 'remoteServiceCall')) as { ok: { apps: unknown[] } };
    const own = (await pageCall(page, 'get_fleet', {}, 'remoteServiceCall')) as { ok: { machine: string } };
    const peerApps = await sim.call<{ success: boolean; data: { apps: unknown[] } }>('fleet_peer_rpc', { target: peer.machine, method: 'get_firewall_apps', params: {} });
    expect(apps.ok.apps.length).toBe(peerApps.data.apps.length);
    expect(apps.ok.apps.length).not.toBe((await sim.call<{ apps: unknown[] }>('get_firewall_apps')).apps.length);
    expect(own.ok.machine).toBe(fleet.ok.machine); // get_fleet goes to this PC
    const logged = await sim.control.requests({ since, road: 'http' });
    expect(logged.map((e) => [e.method, e.authorization, e.status])).toEqual([
      ['fleet_peer_rpc', true, 200],
      ['get_fleet', true, 200],
    ]);
    expect(logged[0]?.raw).toBe(JSON.stringify({ jsonrpc: '2.0', method: 'fleet_peer_rpc', params: { target: peer.machine, method: 'get_firewall_apps', params: {} }, id: '1' }));
    expect(await page.evaluate(() => window.remoteStatus)).toEqual(['']);

    // The peer goes offline: the tunnel's refusal is the call's failure and the status text.
    await sim.control.setPeer(peer.machine, { online: false });
    expect(await pageCall(page, 'get_prompts', {}, 'remoteServiceCall')).toEqual({ error: `${peer.hostname} is offline.` });
    expect(await page.evaluate(() => window.remoteStatus)).toEqual(['', `${peer.hostname} is offline.`]);
    await sim.control.setPeer(peer.machine, { online: true });

    // Six tunnelled calls at once, each answered after 400 ms: four reach the service before
    // any answer, and the fifth and sixth only after the first and second answers came back.
    await sim.control.addFault({ kind: 'delay', method: 'fleet_peer_rpc', road: 'http', ms: 400, times: 6 });
    since = await sim.control.mark();
    const settled = await page.evaluate(() =>
      Promise.all(Array.from({ length: 6 }, () => window.ovraProbe.remoteServiceCall('get_prompts').then(() => Date.now()))),
    );
    const arrived = (await sim.control.requests({ since, road: 'http' })).map((e) => e.t);
    settled.sort((a: number, b: number) => a - b);
    expect(arrived.length).toBe(6);
    expect(arrived[3]).toBeLessThan(settled[0] as number);
    expect(arrived[4]).toBeGreaterThanOrEqual(settled[0] as number);
    expect(arrived[5]).toBeGreaterThanOrEqual(settled[1] as number);

    // Back to this PC: the marker goes, the page reloads, calls are direct again.
    await reloadedBy(page, () => page.evaluate(() => window.ovraProbe.leaveRemoteMode()));
    expect(await page.evaluate(() => [sessionStorage.getItem('ovra.remote'), window.ovraProbe.remoteMachine, window.ovraProbe.pollIntervalMs])).toEqual([null, '', 1000]);
    since = await sim.control.mark();
    expect(await pageCall(page, 'get_prompts', {}, 'remoteServiceCall')).toHaveProperty('ok');
    expect((await sim.control.requests({ since, road: 'http' })).map((e) => e.method)).toEqual(['get_prompts']);
  });
});
