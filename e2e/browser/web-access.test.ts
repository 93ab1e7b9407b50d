// Browser mode, the shipped page build against real ovra-sims: the Web access lens.
// - Switching the web server off and on and moving its port: the page's service calls are
//   carried on the simulator's service socket, as the desktop host carries them, so that the
//   browser road itself can stop and move under the page; the server is checked from outside.
// - On the real browser road: "Copy link" (clipboard granted) copies a link that signs a new
//   tab in, and a replaced token signs every open tab out at its next call.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:net';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import {
  openMainWindow,
  shootBothThemes,
  showLens,
  type MainWindowOptions,
  type MainWindowTab,
} from '../lib/mainWindow.js';
import { answerWaitingApps, startSim, type Sim } from '../lib/sim.js';

let browser: Browser;
const sims: Sim[] = [];
const servers: Server[] = [];
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  ensureSimBuilt();
  browser = await launchChromium();
});
afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close().catch(() => undefined);
  for (const s of servers.splice(0)) await new Promise((r) => s.close(r));
  for (const s of sims.splice(0)) await s.stop();
});
afterAll(async () => {
  await browser?.close();
});

async function sim(): Promise<Sim> {
  const s = await startSim({ pace: 0 });
  sims.push(s);
  await answerWaitingApps(s);
  return s;
}

/** A main window whose context closes after the test, before its simulator stops. */
async function open(s: Sim, o?: MainWindowOptions): Promise<MainWindowTab> {
  const tab = await openMainWindow(browser, s, o);
  contexts.push(tab.context);
  return tab;
}

/** A loopback port held by a server of the test, or one it freed again. */
async function loopbackPort(keep: boolean): Promise<number> {
  const server = createServer();
  await new Promise<void>((r) => server.listen({ host: '127.0.0.1', port: 0 }, r));
  const port = (server.address() as { port: number }).port;
  if (keep) servers.push(server);
  else await new Promise((r) => server.close(r));
  return port;
}

/** Whether the web server answers at this address. */
async function serves(url: string): Promise<boolean> {
  try {
    return (await fetch(url, { signal: AbortSignal.timeout(3000) })).ok;
  } catch {
    return false;
  }
}

const lens = (page: Page) => page.locator('section[data-lens="web"]');
const message = (page: Page) => lens(page).getByRole('status');
const webStatus = (page: Page) => page.getByTestId('web-status').textContent();
const button = (page: Page, name: string) => lens(page).getByRole('button', { name, exact: true });
const portField = (page: Page) => page.getByRole('spinbutton', { name: 'Web access port' });
const expired = 'Your web session expired. Copy a fresh link or token from the Ovra desktop app.';

describe('Web access lens', () => {
  it('turns the web server off and on, moves it to a free port, and shows why a taken port fails', async () => {
    const s = await sim();
    const { page, console } = await open(s, {
      before: async (p) => {
        await p.route('**/rpc', async (route) => {
          const body = JSON.parse(route.request().postData() ?? '{}') as { method: string; params?: unknown };
          try {
            const answer = await s.rpc(body.method, body.params ?? {});
            await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
          } catch {
            await route.abort('connectionrefused').catch(() => undefined);
          }
        });
      },
    });
    await showLens(page, 'Web access', 'web');
    await expect.poll(() => webStatus(page)).toBe('listening');
    expect(await page.getByTestId('web-url').textContent()).toBe(s.http);
    expect(await page.getByTestId('web-token').textContent()).toBe('•'.repeat(Math.min(48, s.token.length)));
    await shootBothThemes(page, 'web-access');

    await button(page, 'Turn off').click();
    await expect.poll(() => message(page).textContent()).toBe('web access off');
    await expect.poll(() => webStatus(page)).toBe('off');
    expect(await serves(s.http)).toBe(false);

    await button(page, 'Turn on').click();
    await expect.poll(() => message(page).textContent()).toBe('web access on');
    await expect.poll(() => webStatus(page)).toBe('listening');
    expect(await serves(s.http)).toBe(true);

    // A port out of range cannot be applied.
    await portField(page).fill('80');
    expect(await button(page, 'Apply port').getAttribute('aria-disabled')).toBe('true');
    expect(await page.getByTestId('port-hint').textContent()).toBe('Enter a whole number from 1024 to 65535');

    const free = await loopbackPort(false);
    await portField(page).fill(String(free));
    await button(page, 'Apply port').click();
    await expect.poll(() => message(page).textContent()).toBe('web access port saved');
    const moved = `http://127.0.0.1:${free}`;
    await expect.poll(() => page.getByTestId('web-url').textContent()).toBe(moved);
    expect(await portField(page).inputValue()).toBe(String(free));
    expect(await serves(moved)).toBe(true);
    await expect.poll(() => serves(s.http), { timeout: 5000 }).toBe(false);

    // A port another program holds: the service says why, and the typed port stays.
    const taken = await loopbackPort(true);
    await portField(page).fill(String(taken));
    await button(page, 'Apply port').click();
    await expect.poll(() => message(page).textContent()).toBe(`cannot listen on 127.0.0.1:${taken}: EADDRINUSE`);
    expect(await portField(page).inputValue()).toBe(String(taken));
    expect(await webStatus(page)).toBe('listening');
    expect(await page.getByTestId('web-url').textContent()).toBe(moved);
    expect(console.filter((l) => l.startsWith('pageerror'))).toEqual([]);
  });

  it('copies a link that signs a browser in; a replaced token signs the open tabs out at their next call', async () => {
    const s = await sim();
    const lensTab = await open(s, { permissions: ['clipboard-read', 'clipboard-write'] });
    const other = await open(s);
    const { page } = lensTab;
    await showLens(page, 'Web access', 'web');
    await expect.poll(() => webStatus(page)).toBe('listening');

    await button(page, 'Copy link').click();
    await expect.poll(() => message(page).textContent()).toBe('link copied — paste it into a browser on this machine');
    const link = await page.evaluate(() => navigator.clipboard.readText());
    expect(link).toBe(`${s.http}/#token=${encodeURIComponent(s.token)}`);
    // the link signs a fresh tab in
    await open(s, { url: link });

    await button(page, 'Replace').click();
    for (const tab of [page, other.page]) {
      await expect.poll(() => tab.getByRole('alert').textContent(), { timeout: 10_000 }).toBe(expired);
      expect(await tab.locator('[data-view="main"]').count()).toBe(0);
    }
    const now = await s.call<{ token: string }>('get_web_config');
    expect(now.token).not.toBe(s.token);
    // the token never reached the console of either tab
    for (const tab of [lensTab, other])
      expect(tab.console.filter((l) => l.includes(s.token) || l.includes(now.token))).toEqual([]);
  });
});
