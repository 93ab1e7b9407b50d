// Browser mode, the shipped page build against a real ovra-sim: a connection request raised
// through the simulator's control socket is put to the user in the main window's in-window
// card (name, advice), a bare-letter key answers it with the matching decision code, and
// Ctrl+<letter> chords answer nothing; a failing `decide` leaves the card up with its error;
// left unanswered, the card's countdown puts the request back in the waiting list (on a
// fake page clock, so the test does not wait the 30 s).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium } from '../lib/chromium.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');
const ASKER = { path: 'C:\\Users\\demo\\Downloads\\fetch-helper.exe', name: 'fetch-helper.exe', remote_ip: '198.51.100.7', remote_port: 8443, outbound: true };

interface ListedApp {
  path: string;
  verdict: number;
  informational?: boolean;
  signed?: boolean;
  signer?: string;
}

let sim: Sim;
let browser: Browser;
const contexts: BrowserContext[] = [];

/** The main window in a fresh context; `fakeClock` installs Playwright's clock before the page loads. */
async function mainWindow({ fakeClock = false } = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  contexts.push(context);
  if (fakeClock) await context.clock.install();
  const page = await context.newPage();
  await page.goto(sim.link);
  await page.locator('[data-view="main"]').waitFor();
  return page;
}

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  [sim, browser] = await Promise.all([startSim({ pace: 0 }), launchChromium()]);
  // The world starts with requests of its own; answer them on the service so that the card
  // has only the one this test raises to show.
  const { apps } = await sim.call<{ apps: ListedApp[] }>('get_firewall_apps');
  for (const a of apps) if (a.verdict === 0 && a.informational !== true) await sim.call('decide', { path: a.path, decision: 2 });
});
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

describe('a connection request in the browser', () => {
  it('shows the in-window card with the name and advice, ignores Ctrl+letter and sends decide 3 on a bare "b"', async () => {
    const page = await mainWindow();

    const { prompt } = await sim.control.pushPrompt(ASKER);
    expect(prompt.path).toBe(ASKER.path);
    const entry = (await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps.find((a) => a.path === ASKER.path);
    if (!entry) throw new Error('the pushed request has no application entry');
    // A downloads folder weighs 2; no publisher (unsigned or unverified) one more.
    const signedByName = entry.signed === true && !!entry.signer;
    const advice = signedByName
      ? { level: 'caution', headline: 'Be careful: only allow it if you started this program' }
      : { level: 'danger', headline: 'Probably block this' };

    const card = page.getByRole('dialog', { name: `Connection request: ${ASKER.name}` });
    await card.waitFor({ timeout: 10_000 });
    // the name once, beside the file name of the process that asked (which may be the same)
    const asTrigger = await card.getByRole('button', { name: ASKER.name, exact: true }).count();
    expect((await card.getByText(ASKER.name, { exact: true }).count()) - asTrigger).toBe(1);
    const adviceBox = card.getByTestId('advice');
    expect(await adviceBox.getAttribute('data-level')).toBe(advice.level);
    expect(await adviceBox.getByText(advice.headline, { exact: true }).count()).toBe(1);
    expect(await adviceBox.getByText('• It runs from a temporary or downloads folder. Installed programs rarely do.', { exact: true }).count()).toBe(1);
    await expect.poll(() => card.getByText(`${ASKER.remote_ip}:${ASKER.remote_port}`, { exact: false }).count()).toBeGreaterThan(0);
    await card.screenshot({ path: join(ARTIFACTS, 'prompt-card.png') });
    await page.screenshot({ path: join(ARTIFACTS, 'prompt-main-window.png') });

    const since = await sim.control.mark();
    // Chords of the card's letters (Allow always, Until restart) are not answers; the bare
    // letter after them is, and the page handles keys in order.
    await page.keyboard.press('Control+KeyA');
    await page.keyboard.press('Control+KeyO');
    await page.keyboard.press('b');
    await expect.poll(async () => (await sim.control.requests({ since, method: 'decide' })).length).toBeGreaterThan(0);
    await card.waitFor({ state: 'detached' });
    const decides = await sim.control.requests({ since, method: 'decide' });
    expect(decides.map((e) => [e.road, e.authorization, e.status, JSON.parse(e.raw).params])).toEqual([
      ['http', true, 200, { path: ASKER.path, decision: 3 }],
    ]);
    const after = (await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps.find((a) => a.path === ASKER.path);
    expect(after?.verdict).toBe(2);
  });

  it('keeps the card with the service\'s error when decide fails, and answers once the service takes it', async () => {
    const page = await mainWindow();
    const asker = { path: 'C:\\Program Files\\Quill\\quill.exe', name: 'quill.exe', remote_ip: '192.0.2.15', remote_port: 443, outbound: true };
    await sim.control.pushPrompt(asker);
    const card = page.getByRole('dialog', { name: `Connection request: ${asker.name}` });
    await card.waitFor({ timeout: 10_000 });

    const refusal = await sim.control.addFault({ kind: 'error', method: 'decide', road: 'http', error: 'rule store is read-only', times: 1 });
    const since = await sim.control.mark();
    await page.keyboard.press('a');
    await expect.poll(() => card.getByRole('alert').textContent()).toBe('rule store is read-only');
    expect(await card.getAttribute('aria-busy')).toBe('false');
    await sim.control.clearFaults(refusal);
    // Nothing was applied; the same key answers again.
    expect((await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps.find((a) => a.path === asker.path)?.verdict).toBe(0);
    await page.keyboard.press('a');
    await card.waitFor({ state: 'detached' });
    const decides = await sim.control.requests({ since, method: 'decide' });
    expect(decides.map((e) => JSON.parse(e.raw).params)).toEqual([
      { path: asker.path, decision: 2 },
      { path: asker.path, decision: 2 },
    ]);
    expect((await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps.find((a) => a.path === asker.path)?.verdict).toBe(1);
  });

  it('left unanswered for 30 s, the card dismisses the request: nothing reaches the service and the app keeps waiting', async () => {
    const page = await mainWindow({ fakeClock: true });
    const asker = { path: 'C:\\Program Files\\Ledger\\ledger.exe', name: 'ledger.exe', remote_ip: '192.0.2.44', remote_port: 443, outbound: true };
    await sim.control.pushPrompt(asker);
    const card = page.getByRole('dialog', { name: `Connection request: ${asker.name}` });
    await card.waitFor({ timeout: 10_000 });
    // It slides in on the page styles' easing.
    expect(await card.evaluate((el) => [getComputedStyle(el).animationName, getComputedStyle(el).animationTimingFunction])).toEqual([
      'promptIn',
      'cubic-bezier(0.2, 0.8, 0.2, 1)',
    ]);
    const secondsLeft = async () => Number(/in (\d+)s/.exec((await card.getByTestId('countdown-text').textContent()) ?? '')?.[1]);

    // From here on the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10);
    await new Promise((r) => setTimeout(r, 200)); // a tick fired by the pause is drawn
    // The count started at 30 when the card appeared, moments ago.
    const left = await secondsLeft();
    expect(left).toBeGreaterThan(20);
    expect(left).toBeLessThanOrEqual(30);
    const since = await sim.control.mark();
    await page.clock.runFor((left - 1) * 1000);
    await expect.poll(secondsLeft).toBe(1);
    expect(await card.count()).toBe(1);
    await page.clock.runFor(1000);
    await card.waitFor({ state: 'detached' });

    // The page goes on polling; the scheduler does not put the same item again.
    const dismissed = await sim.control.mark();
    await page.clock.resume();
    await expect.poll(async () => (await sim.control.requests({ since: dismissed, method: 'get_prompts' })).length, { timeout: 5000 }).toBeGreaterThan(1);
    expect(await card.count()).toBe(0);

    // "dismiss" sends nothing: no decide, and the service still has the app waiting.
    expect(await sim.control.requests({ since, method: 'decide' })).toEqual([]);
    expect((await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps.find((a) => a.path === asker.path)?.verdict).toBe(0);
    // The page's note says why the card went away.
    await page.getByTitle('Posture', { exact: true }).click();
    const note = page.getByRole('dialog', { name: 'Posture' }).getByRole('status');
    expect(await note.textContent()).toBe('No answer · still waiting on you');
  });
});
