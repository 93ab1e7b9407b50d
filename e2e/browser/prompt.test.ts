// Browser mode, the shipped page build against a real ovra-sim: a connection request raised
// through the simulator's control socket is put to the user in the main window's in-window
// card (name, advice), a bare-letter key answers it with the matching decision code, and
// Ctrl+<letter> chords answer nothing; a failing `decide` leaves the card up with its error;
// left unanswered, the card's countdown puts the request back in the waiting list (on a
// fake page clock, so the test does not wait the 30 s). Nothing meant for something else
// answers a request: a text field keeps its letters, a hidden tab's card stands still,
// requests waiting together are each put to the user, a failed "still waiting?" read leaves
// its request to be asked again, nothing is asked before the service's mode is known, and a
// request answered on the service takes its card away.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium, pauseClockAhead } from '../lib/chromium.js';
import { answerWaitingApps, REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');
const ASKER = {
  path: 'C:\\Users\\demo\\Downloads\\fetch-helper.exe',
  name: 'fetch-helper.exe',
  remote_ip: '198.51.100.7',
  remote_port: 8443,
  outbound: true,
};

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

async function waitingPaths(): Promise<string[]> {
  const { apps } = await sim.call<{ apps: ListedApp[] }>('get_firewall_apps');
  return apps.filter((a) => a.verdict === 0 && a.informational !== true).map((a) => a.path);
}

/**
 * Playwright keeps every page it drives visible (its maintainers' choice: no page ever
 * counts as a background tab), so the page's visibility is the test's to say: the
 * browser's own signal (visibilityState, hidden, "visibilitychange"), under the test's hand.
 */
function controlVisibility(): void {
  let hidden = false;
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true,
    get: () => (hidden ? 'hidden' : 'visible'),
  });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  (window as unknown as { __setHidden: (h: boolean) => void }).__setHidden = (h: boolean) => {
    hidden = h;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

/** The main window in a fresh context; `fakeClock` installs Playwright's clock before the page loads. */
async function mainWindow({ fakeClock = false, visibility = false } = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  contexts.push(context);
  if (fakeClock) await context.clock.install();
  if (visibility) await context.addInitScript(controlVisibility);
  const page = await context.newPage();
  await page.goto(sim.link);
  await page.locator('[data-view="main"]').waitFor();
  return page;
}

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  [sim, browser] = await Promise.all([startSim({ pace: 0 }), launchChromium()]);
  // The card has only the request this test raises to show.
  await answerWaitingApps(sim);
});
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
  // Each test starts with nothing waiting: its own requests are answered on the service.
  await sim.control.clearFaults();
  for (const path of await waitingPaths()) await sim.call('decide', { path, decision: 2 });
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
});

/** Waits until the card's buttons and keys act (it has been shown for a moment). */
async function armed(card: Locator): Promise<void> {
  await expect.poll(() => card.getAttribute('data-armed'), { timeout: 10_000 }).toBe('true');
}

/** The seconds the card's countdown shows; a card without a readable count fails the test. */
async function secondsLeftOf(card: Locator): Promise<number> {
  const text = await card.getByTestId('countdown-text').textContent();
  const found = /in (\d+)s/.exec(text ?? '');
  if (!found) throw new Error(`no countdown in ${JSON.stringify(text)}`);
  return Number(found[1]);
}

/** A count the card may show: a whole number of seconds above 0, at most 30. */
function expectCountdown(left: number): void {
  expect(Number.isInteger(left)).toBe(true);
  expect(left).toBeGreaterThan(0);
  expect(left).toBeLessThanOrEqual(30);
}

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
    expect(
      await adviceBox
        .getByText('• It runs from a temporary or downloads folder. Installed programs rarely do.', { exact: true })
        .count(),
    ).toBe(1);
    await expect
      .poll(() => card.getByText(`${ASKER.remote_ip}:${ASKER.remote_port}`, { exact: false }).count())
      .toBeGreaterThan(0);
    await armed(card);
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

  it("keeps the card with the service's error when decide fails, and answers once the service takes it", async () => {
    const page = await mainWindow();
    const asker = {
      path: 'C:\\Program Files\\Quill\\quill.exe',
      name: 'quill.exe',
      remote_ip: '192.0.2.15',
      remote_port: 443,
      outbound: true,
    };
    await sim.control.pushPrompt(asker);
    const card = page.getByRole('dialog', { name: `Connection request: ${asker.name}` });
    await card.waitFor({ timeout: 10_000 });
    await armed(card);

    const refusal = await sim.control.addFault({
      kind: 'error',
      method: 'decide',
      road: 'http',
      error: 'rule store is read-only',
      times: 1,
    });
    const since = await sim.control.mark();
    await page.keyboard.press('a');
    await expect.poll(() => card.getByRole('alert').textContent()).toBe('rule store is read-only');
    expect(await card.getAttribute('aria-busy')).toBe('false');
    await sim.control.clearFaults(refusal);
    // Nothing was applied; the same key answers again.
    expect(
      (await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps.find((a) => a.path === asker.path)?.verdict,
    ).toBe(0);
    await page.keyboard.press('a');
    await card.waitFor({ state: 'detached' });
    const decides = await sim.control.requests({ since, method: 'decide' });
    expect(decides.map((e) => JSON.parse(e.raw).params)).toEqual([
      { path: asker.path, decision: 2 },
      { path: asker.path, decision: 2 },
    ]);
    expect(
      (await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps.find((a) => a.path === asker.path)?.verdict,
    ).toBe(1);
  });

  it('left unanswered for 30 s, the card dismisses the request: nothing reaches the service and the app keeps waiting', async () => {
    const page = await mainWindow({ fakeClock: true });
    const asker = {
      path: 'C:\\Program Files\\Ledger\\ledger.exe',
      name: 'ledger.exe',
      remote_ip: '192.0.2.44',
      remote_port: 443,
      outbound: true,
    };
    await sim.control.pushPrompt(asker);
    const card = page.getByRole('dialog', { name: `Connection request: ${asker.name}` });
    await card.waitFor({ timeout: 10_000 });
    // It slides in on the page styles' easing.
    expect(
      await card.evaluate((el) => [getComputedStyle(el).animationName, getComputedStyle(el).animationTimingFunction]),
    ).toEqual(['promptIn', 'cubic-bezier(0.2, 0.8, 0.2, 1)']);
    const secondsLeft = () => secondsLeftOf(card);

    await armed(card);
    // From here on the page's time moves only when the test moves it.
    await pauseClockAhead(page, 300);
    await new Promise((r) => setTimeout(r, 200)); // a tick fired by the pause is drawn
    // The count started at 30 when the card appeared, moments ago.
    const left = await secondsLeft();
    expectCountdown(left);
    expect(left).toBeGreaterThan(20);
    const since = await sim.control.mark();
    await page.clock.runFor((left - 1) * 1000);
    await expect.poll(secondsLeft).toBe(1);
    expect(await card.count()).toBe(1);
    await page.clock.runFor(1000);
    await card.waitFor({ state: 'detached' });

    // The page goes on polling; the scheduler does not put the same item again.
    const dismissed = await sim.control.mark();
    await page.clock.resume();
    await expect
      .poll(async () => (await sim.control.requests({ since: dismissed, method: 'get_prompts' })).length, {
        timeout: 5000,
      })
      .toBeGreaterThan(1);
    expect(await card.count()).toBe(0);

    // "dismiss" sends nothing: no decide, and the service still has the app waiting.
    expect(await sim.control.requests({ since, method: 'decide' })).toEqual([]);
    expect(
      (await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps.find((a) => a.path === asker.path)?.verdict,
    ).toBe(0);
    // The page's note says why the card went away.
    await page.getByTitle('Posture', { exact: true }).click();
    const note = page.getByRole('dialog', { name: 'Posture' }).getByRole('status');
    expect(await note.textContent()).toBe('No answer · still waiting on you');
  });
});

describe('nothing meant for something else answers a request', () => {
  const named = (n: string) => ({
    path: `C:\\Program Files\\${n}\\${n}.exe`,
    name: `${n}.exe`,
    remote_ip: '192.0.2.80',
    remote_port: 443,
    outbound: true,
  });
  const cardOf = (page: Page, name: string) => page.getByRole('dialog', { name: `Connection request: ${name}` });

  it('a text field with the focus keeps its letters; outside it, a bare letter answers', async () => {
    const page = await mainWindow();
    const asker = named('Typist');
    await sim.control.pushPrompt(asker);
    const card = cardOf(page, asker.name);
    await card.waitFor({ timeout: 10_000 });
    await armed(card);
    // A field of the page (this build's lenses have none yet, so the test adds one).
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'e2e-field';
      document.body.appendChild(field);
      field.focus();
    });
    const since = await sim.control.mark();
    await page.keyboard.type('a bob above a boa');
    expect(await page.locator('#e2e-field').inputValue()).toBe('a bob above a boa');
    await page.waitForTimeout(300);
    expect(await sim.control.requests({ since, method: 'decide' })).toEqual([]);
    expect(await card.count()).toBe(1);
    await page.locator('#e2e-field').blur();
    await page.keyboard.press('b');
    await card.waitFor({ state: 'detached' });
    expect((await sim.control.requests({ since, method: 'decide' })).map((e) => JSON.parse(e.raw).params)).toEqual([
      { path: asker.path, decision: 3 },
    ]);
  });

  it('in a hidden tab the card neither counts down nor answers; shown again, it arms anew and counts on', async () => {
    const page = await mainWindow({ fakeClock: true, visibility: true });
    const asker = named('Backstage');
    await sim.control.pushPrompt(asker);
    const card = cardOf(page, asker.name);
    await card.waitFor({ timeout: 10_000 });
    await armed(card);
    await pauseClockAhead(page, 300);
    await new Promise((r) => setTimeout(r, 200));
    const left = await secondsLeftOf(card);
    expectCountdown(left);
    const since = await sim.control.mark();
    await page.evaluate(() => (window as unknown as { __setHidden: (h: boolean) => void }).__setHidden(true));
    // Three minutes unseen: more than the card's 30 s and the page's 90 s time-out.
    await page.clock.runFor(180_000);
    expect(await card.count()).toBe(1);
    expect(await secondsLeftOf(card)).toBe(left);
    await page.keyboard.press('b');
    await page.waitForTimeout(300);
    expect(await sim.control.requests({ since, method: 'decide' })).toEqual([]);
    // Shown again: unarmed for a moment, then the count goes on from where it stood.
    await page.evaluate(() => (window as unknown as { __setHidden: (h: boolean) => void }).__setHidden(false));
    await expect.poll(() => card.getAttribute('data-armed')).toBe('false');
    await page.keyboard.press('b');
    await page.clock.runFor(600);
    await armed(card);
    await page.clock.runFor(1000);
    await expect.poll(() => secondsLeftOf(card)).toBe(left - 1);
    expect(await sim.control.requests({ since, method: 'decide' })).toEqual([]);
    expect(await waitingPaths()).toContain(asker.path);
  });

  it('requests waiting at once are put to the user one by one, newest first, none lost', async () => {
    const askers = ['First', 'Second', 'Third'].map(named);
    for (const a of askers) {
      await sim.control.pushPrompt(a);
      await sim.control.advanceClock(1000); // each arrives a second after the one before
    }
    const page = await mainWindow();
    const since = await sim.control.mark();
    const shown: string[] = [];
    for (const a of [...askers].reverse()) {
      const card = cardOf(page, a.name);
      await card.waitFor({ timeout: 10_000 });
      await armed(card);
      shown.push(a.name);
      await page.keyboard.press('b');
      await card.waitFor({ state: 'detached' });
    }
    expect(shown).toEqual(['Third.exe', 'Second.exe', 'First.exe']);
    const decides = (await sim.control.requests({ since, method: 'decide' })).map((e) => JSON.parse(e.raw).params);
    expect(decides).toEqual([...askers].reverse().map((a) => ({ path: a.path, decision: 3 })));
    const waiting = await waitingPaths();
    for (const a of askers) expect(waiting).not.toContain(a.path);
  });

  it('a failed "still waiting?" read leaves the request to be offered again at the next poll', async () => {
    const asker = named('Retry');
    await sim.control.pushPrompt(asker);
    const loaded = await sim.control.mark();
    const page = await mainWindow({ fakeClock: true });
    await pauseClockAhead(page, 300);
    const card = cardOf(page, asker.name);
    const seen = async (since: number, method: string) => (await sim.control.requests({ since, method })).length;
    // One poll on the paused page clock: moves it on by a poll's interval and waits until
    // the service has seen that poll. Returns the mark taken before it.
    const onePoll = async () => {
      const mark = await sim.control.mark();
      await page.clock.runFor(1000);
      await expect.poll(() => seen(mark, 'get_prompts')).toBeGreaterThan(0);
      return mark;
    };
    // Polls until the service's mode has been read (a read may still be on its way from a
    // poll that ran before the clock stopped); no request is put to the user before.
    const modeRead = () =>
      expect
        .poll(() => seen(loaded, 'get_firewall_mode'), { timeout: 1000 })
        .toBeGreaterThan(0)
        .then(
          () => true,
          () => false,
        );
    for (let i = 0; i < 3 && !(await modeRead()); i++) await onePoll();
    expect(await seen(loaded, 'get_firewall_mode')).toBe(1);
    expect(await card.count()).toBe(0);
    // The next poll puts the request to the user: its "still waiting?" read (the second
    // read of the application list in that poll) fails.
    await sim.control.addFault({
      kind: 'error',
      method: 'get_firewall_apps',
      road: 'http',
      error: 'service busy',
      skip: 1,
      times: 1,
    });
    const failed = await onePoll();
    await expect.poll(() => seen(failed, 'get_firewall_apps')).toBe(2);
    await expect.poll(async () => (await sim.control.call<{ faults: unknown[] }>('fault_list')).faults).toEqual([]);
    expect(await card.count()).toBe(0);
    // Not asked, not lost: the next poll offers it again.
    await onePoll();
    await card.waitFor({ timeout: 5000 });
  });

  it('nothing is put to the user before the service\'s mode is read: in "Block everything" no card comes up', async () => {
    await sim.call('set_firewall_mode', { mode: 2, duration_sec: 0 });
    try {
      const asker = named('Blocked');
      await sim.control.pushPrompt(asker);
      const since = await sim.control.mark();
      const page = await mainWindow();
      const card = cardOf(page, asker.name);
      // From the page's start until two polls after the first mode read: no card at any time.
      const seen = page.waitForSelector('[role="dialog"][aria-label^="Connection request"]', { timeout: 4000 }).then(
        () => true,
        () => false,
      );
      await expect
        .poll(async () => (await sim.control.requests({ since, method: 'get_firewall_mode', road: 'http' })).length, {
          timeout: 10_000,
        })
        .toBeGreaterThanOrEqual(1);
      const read = await sim.control.mark();
      await expect
        .poll(async () => (await sim.control.requests({ since: read, method: 'get_prompts', road: 'http' })).length, {
          timeout: 10_000,
        })
        .toBeGreaterThanOrEqual(2);
      expect(await seen).toBe(false);
      expect(await card.count()).toBe(0);
      // Back in "Ask to connect", the next mode read brings the card.
      await sim.call('set_firewall_mode', { mode: 1, duration_sec: 0 });
      await card.waitFor({ timeout: 10_000 });
    } finally {
      await sim.call('set_firewall_mode', { mode: 1, duration_sec: 0 });
    }
  });

  it('a request answered on the service takes its card away at the next poll, and the next one is asked', async () => {
    const earlier = named('Earlier');
    const asker = named('Elsewhere');
    await sim.control.pushPrompt(earlier);
    await sim.control.advanceClock(1000);
    await sim.control.pushPrompt(asker);
    const page = await mainWindow();
    const card = cardOf(page, asker.name);
    await card.waitFor({ timeout: 10_000 });
    const since = await sim.control.mark();
    await sim.call('decide', { path: asker.path, decision: 1 });
    await card.waitFor({ state: 'detached', timeout: 5000 });
    const next = cardOf(page, earlier.name);
    await next.waitFor({ timeout: 5000 });
    // Nothing was sent from the page for the request answered on the service.
    expect((await sim.control.requests({ since, method: 'decide' })).filter((e) => e.road === 'http')).toEqual([]);
  });
});
