// Browser mode, the shipped page build against a real ovra-sim: signing in with a token link
// (fragment gone before the first request, the sign-in check call exact, then the main
// window's polls, every call with the bearer header and nothing else carrying the token),
// the sign-in gate on a wrong token and on pasted links, the lockout after repeated failures,
// the local fonts, and no request to any other origin.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');

const texts = {
  invalid: 'Invalid or expired token. Copy a fresh link or token from the Ovra desktop app.',
  tooMany: 'Too many access attempts. Wait one minute, then try again.',
  otherOrigin: 'This link uses a different address or port. Open the copied link directly.',
  unreachable: 'Could not reach the local firewall service. Check that web access is running, then try again.',
  paste: 'Paste the access token or the complete link from the desktop app.',
  instructions:
    'In the Ovra desktop app, open Web access and select Copy link. Open that link in this browser, or paste the access token or copied link below.',
};
const SIGNIN_BODY = '{"jsonrpc":"2.0","id":"web-signin","method":"get_firewall_apps","params":{}}';

let sim: Sim;
let browser: Browser;
const contexts: BrowserContext[] = [];
/** Every request any tab of this file made: [url, resource type]. */
const requested: [string, string][] = [];

beforeAll(async () => {
  ensureSimBuilt();
  if (!existsSync(join(REPO_ROOT, 'web/dist/index.html'))) throw new Error('web/dist is not built: run `make build`');
  mkdirSync(ARTIFACTS, { recursive: true });
  [sim, browser] = await Promise.all([startSim(), launchChromium()]);
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});
// A signed-in tab polls the service until it is closed; each test's tabs go with it, so that
// the simulator's log and its failure count (a success clears it) hold only the next test's calls.
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});

/** A new tab in a context of its own (its own session storage). */
async function newTab(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  contexts.push(context);
  context.on('request', (r) => requested.push([r.url(), r.resourceType()]));
  return context.newPage();
}

const mainView = (page: Page) => page.locator('[data-view="main"]');
const alertLine = (page: Page) => page.getByRole('alert');
const storedToken = (page: Page) => page.evaluate(() => sessionStorage.getItem('ovra.token'));

describe('sign-in with a token link', () => {
  it('takes the token out of the address bar before any request and sends it only as the bearer header', async () => {
    const page = await newTab();
    // The address as it stands whenever the page starts a fetch.
    await page.addInitScript(() => {
      const seen: string[] = [];
      (window as unknown as { hrefAtFetch: string[] }).hrefAtFetch = seen;
      const fetchOf = window.fetch.bind(window);
      window.fetch = (...args: Parameters<typeof fetch>) => {
        seen.push(location.href);
        return fetchOf(...args);
      };
    });
    const rpcCalls: { url: string; auth: string | undefined; body: string | null }[] = [];
    page.on('request', (r) => {
      // The headers as the page set them (Authorization is the page's own, so it is among them).
      if (new URL(r.url()).pathname === '/rpc')
        rpcCalls.push({ url: r.url(), auth: r.headers().authorization, body: r.postData() });
    });
    const since = await sim.control.mark();

    await page.goto(sim.link);
    await mainView(page).waitFor();

    expect(page.url()).toBe(`${sim.http}/`);
    const state = await page.evaluate(() => ({
      hrefAtFetch: (window as unknown as { hrefAtFetch: string[] }).hrefAtFetch,
      local: Object.keys(localStorage).map((k) => localStorage.getItem(k)),
      script: document.querySelector<HTMLScriptElement>('script[type="module"]')?.crossOrigin,
      sheet: document.querySelector<HTMLLinkElement>('link[rel="stylesheet"]')?.crossOrigin,
    }));
    expect(state.hrefAtFetch.length).toBeGreaterThan(0);
    for (const href of state.hrefAtFetch) expect(href).toBe(`${sim.http}/`);
    expect(state.local).not.toContain(sim.token);
    expect([state.script, state.sheet]).toEqual(['anonymous', 'anonymous']);
    expect(await storedToken(page)).toBe(sim.token);

    // The sign-in check comes first and alone; then the main window polls. Wait for the
    // polls of both timers (the main poll and the live pulse) and a timed read.
    const methodsOf = () => rpcCalls.map((c) => (c.body ? (JSON.parse(c.body) as { method: string }).method : ''));
    await expect
      .poll(() => ['get_prompts', 'get_live_traffic', 'get_blocked_ips'].filter((m) => !methodsOf().includes(m)))
      .toEqual([]);
    expect(rpcCalls[0]).toEqual({ url: `${sim.http}/rpc`, auth: `Bearer ${sim.token}`, body: SIGNIN_BODY });
    expect(methodsOf()[1]).toBe('get_firewall_apps');
    for (const c of rpcCalls) expect([c.url, c.auth]).toEqual([`${sim.http}/rpc`, `Bearer ${sim.token}`]);
    const logged = (await sim.control.requests({ since })).filter((e) => e.road === 'http');
    expect([logged[0]?.method, logged[0]?.raw]).toEqual(['get_firewall_apps', SIGNIN_BODY]);
    expect(logged.filter((e) => e.authorization !== true || e.status !== 200)).toEqual([]);
    for (const e of logged) expect(e.raw).not.toContain(sim.token);
    for (const [url] of requested) expect(url).not.toContain(sim.token);

    // Dark palette before any theme is applied; no browser context menu on a right click.
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(14, 16, 19)');
    await page.evaluate(() =>
      window.addEventListener('contextmenu', (e) =>
        document.body.setAttribute('data-menu-refused', String(e.defaultPrevented)),
      ),
    );
    await page.mouse.click(300, 300, { button: 'right' });
    await expect.poll(() => page.evaluate(() => document.body.getAttribute('data-menu-refused'))).toBe('true');

    await page.screenshot({ path: join(ARTIFACTS, 'signed-in.png') });
    // The entry was replaced, not pushed: one step back is the tab's blank start.
    await page.goBack();
    expect(page.url()).toBe('about:blank');
  });
});

describe('the sign-in gate', () => {
  it('refuses a wrong token link with its text, then signs in from pasted links of its own origin only', async () => {
    const page = await newTab();
    await page.goto(`${sim.http}/#token=not-the-token`);
    await expect.poll(() => alertLine(page).textContent()).toBe(texts.invalid);
    expect(page.url()).toBe(`${sim.http}/`);
    expect(await storedToken(page)).toBeNull();
    expect(await mainView(page).count()).toBe(0);

    // The card and its texts.
    expect(await page.getByText('OVRA', { exact: true }).count()).toBe(1);
    expect(await page.getByRole('heading').textContent()).toBe('Web access');
    expect(await page.locator('p').textContent()).toBe(texts.instructions);
    const field = page.getByLabel('Access token or copied link');
    expect(
      await field.evaluate((e: HTMLInputElement) => [e.id, e.type, e.maxLength, e.autocomplete, e.spellcheck]),
    ).toEqual(['web-access-token', 'password', 4096, 'off', false]);
    const button = page.getByRole('button');
    expect([await button.textContent(), await button.isDisabled()]).toEqual(['Connect', true]);
    await page.screenshot({ path: join(ARTIFACTS, 'sign-in-gate.png') });

    // A link of another port of this host is refused in the page: nothing is sent.
    const port = Number(new URL(sim.http).port);
    const since = await sim.control.mark();
    await field.fill(
      `http://127.0.0.1:${port === 65535 ? port - 1 : port + 1}/#token=${encodeURIComponent(sim.token)}`,
    );
    await field.press('Enter');
    await expect.poll(() => alertLine(page).textContent()).toBe(texts.otherOrigin);
    // A link of this origin without a token asks for one; also nothing sent.
    await field.fill(`${sim.http}/#view=apps`);
    await button.click();
    await expect.poll(() => alertLine(page).textContent()).toBe(texts.paste);
    expect(await sim.control.requests({ since, road: 'http' })).toEqual([]);

    // The complete link of this origin signs in with the token of its fragment.
    await field.fill(sim.link);
    await button.click();
    await mainView(page).waitFor();
    expect(await storedToken(page)).toBe(sim.token);
    const logged = await sim.control.requests({ since, road: 'http' });
    expect(logged[0]?.raw).toBe(SIGNIN_BODY);
    expect(logged.filter((e) => e.authorization !== true || e.status !== 200)).toEqual([]);
  });

  it('says so when the web server cannot be reached, and connects once it is back', async () => {
    const page = await newTab();
    await page.goto(`${sim.http}/`);
    const field = page.getByLabel('Access token or copied link');
    await field.fill(sim.token);
    const refusal = await sim.control.addFault({ kind: 'refuse', road: 'http' });
    try {
      await field.press('Enter');
      await expect.poll(() => alertLine(page).textContent()).toBe(texts.unreachable);
      expect(await storedToken(page)).toBeNull();
    } finally {
      await sim.control.clearFaults(refusal);
    }
    // The road listens again a moment after the switch is cleared.
    await expect
      .poll(() =>
        fetch(`${sim.http}/`).then(
          (r) => r.status,
          () => 0,
        ),
      )
      .toBe(200);
    await expect.poll(() => field.isEnabled()).toBe(true);
    await field.press('Enter');
    await mainView(page).waitFor();
  });

  it('shows the lockout after five failures, keeps the stored token and signs in once the minute is over', async () => {
    const page = await newTab();
    await page.goto(`${sim.http}/`);
    const field = page.getByLabel('Access token or copied link');
    // five different wrong tokens: the same one sent again is no new attempt
    for (let i = 0; i < 5; i++) {
      await field.fill(`wrong-token-${i}`);
      const [res] = await Promise.all([
        page.waitForResponse((r) => r.url() === `${sim.http}/rpc`),
        field.press('Enter'),
      ]);
      expect(res.status()).toBe(401);
      await expect.poll(() => field.isEnabled()).toBe(true);
    }
    expect(await alertLine(page).textContent()).toBe(texts.invalid);

    // The right link in a new tab: stored at once, then refused by the lockout.
    const tab = await newTab();
    const [res] = await Promise.all([tab.waitForResponse((r) => r.url() === `${sim.http}/rpc`), tab.goto(sim.link)]);
    expect(res.status()).toBe(429);
    await expect.poll(() => alertLine(tab).textContent()).toBe(texts.tooMany);
    expect(await storedToken(tab)).toBe(sim.token);
    const retry = tab.getByRole('button');
    expect([await retry.textContent(), await retry.isEnabled()]).toEqual(['Retry connection', true]);

    await sim.control.advanceClock(60_000);
    await retry.click();
    await mainView(tab).waitFor();
    expect(await storedToken(tab)).toBe(sim.token);
  });
});

describe('fonts and origins', () => {
  it('serves the six font files from /fonts/ and draws the page text with them', async () => {
    const page = await newTab();
    const fontResponses: [string, number, string][] = [];
    page.on('response', (r) => {
      if (r.request().resourceType() === 'font')
        fontResponses.push([r.url(), r.status(), r.headers()['content-type'] ?? '']);
    });
    await page.goto(`${sim.http}/`);
    await page.getByRole('heading').waitFor();
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      for (const w of [300, 400, 500, 600]) await document.fonts.load(`${w} 16px Geist`);
      for (const w of [400, 500]) await document.fonts.load(`${w} 16px "Geist Mono"`);
      const list: string[] = [];
      document.fonts.forEach((f) =>
        list.push([f.family.replace(/["']/g, ''), f.weight, f.style, f.display, f.status].join(' ')),
      );
      return list.sort();
    });
    expect(faces).toEqual([
      'Geist 300 normal swap loaded',
      'Geist 400 normal swap loaded',
      'Geist 500 normal swap loaded',
      'Geist 600 normal swap loaded',
      'Geist Mono 400 normal swap loaded',
      'Geist Mono 500 normal swap loaded',
    ]);
    expect(fontResponses.sort()).toEqual(
      ['Geist-300', 'Geist-400', 'Geist-500', 'Geist-600', 'GeistMono-400', 'GeistMono-500'].map((n) => [
        `${sim.http}/fonts/${n}.woff2`,
        200,
        'font/woff2',
      ]),
    );

    // What Chromium really drew the heading and the instructions with: the web font, not a fallback.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    for (const selector of ['h1', 'p']) {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      expect(fonts.length).toBeGreaterThan(0);
      for (const f of fonts)
        expect([f.familyName, f.isCustomFont]).toEqual([expect.stringMatching(/^Geist\b(?! Mono)/), true]);
    }
  });

  it('no tab of this file asked any other origin for anything', () => {
    const types = new Set(requested.map(([, t]) => t));
    for (const t of ['document', 'script', 'stylesheet', 'font', 'fetch']) expect(types).toContain(t);
    const foreign = requested.filter(([url]) => new URL(url).origin !== sim.http);
    expect(foreign).toEqual([]);
  });
});
