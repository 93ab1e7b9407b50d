// Proves the harness: the simulator serves the production page build, Chromium opens the
// simulator's link, and the page context reaches /rpc with the bearer token.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';
import { startXvfb } from '../lib/xvfb.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');
let sim: Sim;
let browser: Browser;

beforeAll(async () => {
  ensureSimBuilt();
  if (!existsSync(join(REPO_ROOT, 'web/dist/index.html'))) throw new Error('web/dist is not built: run `make build`');
  mkdirSync(ARTIFACTS, { recursive: true });
  sim = await startSim({ record: true });
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

it('Chromium loads the page build from the simulator and calls /rpc with the token', async () => {
  const page = await browser.newPage();
  const assets: [string, number, string][] = [];
  page.on('response', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/assets/')) assets.push([u.pathname, r.status(), r.headers()['content-type'] ?? '']);
  });
  const res = await page.goto(sim.link, { waitUntil: 'load' });
  expect(res?.status()).toBe(200);
  expect(res?.headers()['content-type']).toBe('text/html; charset=utf-8');
  expect(await page.title()).toBe('Ovra');
  expect(await page.locator('#root').count()).toBe(1);
  expect(assets.length).toBeGreaterThan(0);
  for (const [, status, type] of assets.filter(([p]) => p.endsWith('.js')))
    expect([status, type]).toEqual([200, 'text/javascript; charset=utf-8']);
  // The link's token: still in the fragment, or already taken into the tab's session storage.
  const token = await page.evaluate(
    () => new URLSearchParams(location.hash.slice(1)).get('token') ?? sessionStorage.getItem('ovra.token'),
  );
  expect(token).toBe(sim.token);
  const answer = await page.evaluate(async (tok) => {
    const r = await fetch('/rpc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tok}` },
      body: JSON.stringify({ jsonrpc: '2.0', method: 'get_firewall_apps', params: {}, id: '1' }),
    });
    return { status: r.status, body: await r.json() };
  }, token);
  expect(answer.status).toBe(200);
  expect(answer.body.result.apps.length).toBe(36);
  const denied = await page.evaluate(async () => (await fetch('/rpc', { method: 'POST', body: '{}' })).status);
  expect(denied).toBe(401);
  const logged = await sim.control.requests({ road: 'http', method: 'get_firewall_apps' });
  expect(logged.some((e) => e.authorization === true && e.status === 200)).toBe(true);
  await page.screenshot({ path: join(ARTIFACTS, 'harness-browser.png') });
  await page.close();
});

it('startXvfb gives a display and a session bus of the test own, and removes them', async () => {
  const vd = await startXvfb();
  try {
    expect(vd.display).toMatch(/^:\d+$/);
    expect(vd.busAddress).toMatch(/^unix:/);
    const headed = await launchChromium({ headless: false, env: vd.env });
    const page = await headed.newPage();
    await page.goto(`${sim.http}/`);
    expect(await page.evaluate(() => [window.innerWidth > 0, document.visibilityState])).toEqual([true, 'visible']);
    await headed.close();
  } finally {
    await vd.stop();
  }
});
