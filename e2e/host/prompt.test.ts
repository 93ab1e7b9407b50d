// Connection requests in the real host that nothing meant for another window can answer:
// under a window manager (openbox), with another X client holding the focus and the user
// typing into it, a request arrives in the prompt window without taking the focus, and no
// keystroke answers it; a click gives the window the focus, and only then does a bare
// letter answer. A double key press or a double click meant for one card answers that
// card only, though the next request's card comes up at once in the same place. The card's
// whole surface drags the window, and the next card stands where the window was put.
// Requests are raised in ovra-sim; what the service received is read from its request log.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureSimBuilt } from '../lib/build.js';
import {
  artifactsDir,
  Desktop,
  haveWindowManager,
  Host,
  hostBinary,
  sleep,
  waitFor as until,
  WebDriver,
} from '../lib/host.js';
import { startSim, type Sim } from '../lib/sim.js';
import {
  focusedWindow,
  pointAt,
  promptTitle,
  rectOf,
  stackingOrder,
  visibleWindows,
  type Rect,
} from '../lib/windows.js';

const haveHost = existsSync(hostBinary);
const monitor = { width: 1920, height: 1080 };
const margin = 22;
const targetName = 'ovra-typing-target';

interface ListedApp {
  path: string;
  verdict: number;
  informational?: boolean;
}

const asker = (n: number) => ({
  path: `/opt/asker${n}/bin/asker${n}`,
  name: `Asker ${n}`,
  remote_ip: `198.51.100.${n}`,
  remote_port: 443,
  outbound: true,
});

describe.skipIf(!haveHost || !haveWindowManager)('connection requests that cannot be answered by accident', () => {
  let desktop: Desktop;
  let sim: Sim;
  let host: Host;
  let wd: WebDriver;
  let mainHandle = '';
  let target: ChildProcess | undefined;
  let targetOut = '';
  let targetId = '';
  let asked = 0;

  const x = (cmd: string, ...args: string[]) => desktop.run(cmd, args);

  /** A script in the current window; WebKitWebDriver now and then fails one ("Could not parse script result"): ask again. */
  async function js<T>(script: string, args: unknown[] = []): Promise<T> {
    try {
      return await wd.execute<T>(script, args);
    } catch {
      return wd.execute<T>(script, args);
    }
  }

  async function promptHandle(): Promise<string> {
    return until('the prompt view', async () => (await wd.windowHandles()).find((h) => h !== mainHandle));
  }

  /** The shown prompt window once it is parked (or stands at `at`) with the card of `name`, armed. */
  async function promptFor(name: string, at?: { x: number; bottom: number }): Promise<{ id: string; rect: Rect }> {
    await wd.switchTo(await promptHandle());
    let seen: unknown;
    try {
      return await until(`the prompt window for ${name}`, async () => {
        const ids = await visibleWindows(desktop, host.pid, promptTitle);
        const card = await js<{ label: string; armed: string; height: number } | null>(
          `const el = document.querySelector('[data-view="prompt"] [role="dialog"]');
           return el && { label: el.getAttribute('aria-label'), armed: el.dataset.armed, vis: document.visibilityState, height: document.querySelector('[data-view="prompt"]').getBoundingClientRect().height };`,
        ).catch(() => null);
        if (ids.length !== 1 || !card) return undefined;
        const rect = await rectOf(desktop, ids[0]!);
        seen = { card, rect };
        const want = at ?? { x: monitor.width - margin - rect.width, bottom: monitor.height - margin };
        const placed =
          rect.x === want.x && rect.y + rect.height === want.bottom && rect.height === Math.round(card.height);
        return placed && card.label === `Connection request: ${name}` && card.armed === 'true'
          ? { id: ids[0]!, rect }
          : undefined;
      });
    } catch (e) {
      throw new Error(`${(e as Error).message}; last seen ${JSON.stringify(seen)}`);
    }
  }

  async function decidesSince(since: number): Promise<unknown[]> {
    return (await sim.control.requests({ since, method: 'decide' })).map((e) => JSON.parse(e.raw).params);
  }

  async function waiting(): Promise<string[]> {
    const { apps } = await sim.call<{ apps: ListedApp[] }>('get_firewall_apps');
    return apps.filter((a) => a.verdict === 0 && a.informational !== true).map((a) => a.path);
  }

  /** Raises a request on the service. */
  async function raise(): Promise<ReturnType<typeof asker>> {
    const a = asker(++asked);
    await sim.control.pushPrompt(a);
    return a;
  }

  /** Gives the typing target the focus, as a user's click or the window switcher would. */
  async function focusTarget(): Promise<void> {
    await x('xdotool', 'windowactivate', '--sync', targetId);
    await until(
      'the typing target focused',
      async () => ((await focusedWindow(desktop)) === targetId ? true : undefined),
      5000,
    );
  }

  /** Answers every request still waiting on the service, so that each test starts with none. */
  async function answerAllOnTheService(): Promise<void> {
    for (const path of await waiting()) await sim.call('decide', { path, decision: 2 });
    await wd.switchTo(mainHandle);
    await until('no prompt shown', async () =>
      (await visibleWindows(desktop, host.pid, promptTitle)).length === 0 ? true : undefined,
    );
  }

  beforeAll(async () => {
    ensureSimBuilt();
    desktop = await Desktop.start();
    await desktop.startWindowManager();
    sim = await startSim({ http: false, pace: 0 });
    for (const path of await waiting()) await sim.call('decide', { path, decision: 2 });
    host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir } });
    wd = await WebDriver.attach(host);
    mainHandle = await wd.windowHandle();
    await until('the main page', async () =>
      (await js<boolean>(`return !!document.querySelector('[data-view="main"]')`).catch(() => false))
        ? true
        : undefined,
    );
    // Another application the user types into: an X client that reports every key it gets,
    // lying under the corner where the prompt window is parked.
    target = spawn('xev', ['-name', targetName, '-geometry', '760x560+1150+500', '-event', 'keyboard'], {
      env: { ...process.env, ...desktop.env() },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    target.stdout?.on('data', (d: Buffer) => (targetOut += d.toString()));
    targetId = (await x('xdotool', 'search', '--sync', '--name', `^${targetName}$`)).out.trim().split('\n')[0]!;
  });

  afterAll(async () => {
    target?.kill();
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
    await sim?.stop();
  });

  it('keys typed into another application through the whole arrival of a request stay there, and answer nothing', async () => {
    await focusTarget();
    const since = await sim.control.mark();
    const keysBefore = (targetOut.match(/KeyPress event/g) ?? []).length;
    // Typing full of the card's letters, from before the request arrives until well after its card is up.
    let typed = 0;
    let stop = false;
    const typing = (async () => {
      while (!stop) {
        const chunk = 'a bob above a boa ';
        await x('xdotool', 'type', '--delay', '40', chunk);
        typed += chunk.length;
      }
    })();
    await sleep(300);
    const a = await raise();
    const { id } = await promptFor(a.name);
    const typedWhenShown = typed;
    await sleep(1500);
    stop = true;
    await typing;
    expect(typedWhenShown).toBeGreaterThan(0);
    expect(typed).toBeGreaterThan(typedWhenShown);

    // The keyboard never left the application; every key reached it.
    expect(await focusedWindow(desktop)).toBe(targetId);
    await until(
      'the keys in the typing target',
      async () => ((targetOut.match(/KeyPress event/g) ?? []).length - keysBefore >= typed ? true : undefined),
      5000,
    );
    // The window is shown above the application, and nothing was answered.
    const stack = await stackingOrder(desktop);
    expect(stack.indexOf(id)).toBeGreaterThan(stack.indexOf(targetId));
    expect((await x('xprop', '-id', id, '_NET_WM_STATE')).out).toContain('_NET_WM_STATE_ABOVE');
    expect(await js<boolean>('return document.hasFocus();')).toBe(false);
    await sleep(500);
    expect(await decidesSince(since)).toEqual([]);
    expect(await waiting()).toContain(a.path);
    await desktop.screenshot(join(artifactsDir, 'host-prompt-unfocused.png'));

    // A click on the card (not on one of its controls) gives it the focus; then a bare letter answers.
    await pointAt(desktop, wd, id, '[data-testid="reach"]');
    await x('xdotool', 'click', '1');
    await until(
      'the prompt window focused',
      async () => ((await focusedWindow(desktop)) === id ? true : undefined),
      5000,
    );
    await x('xdotool', 'key', 'b');
    await until('decide on the service', async () => ((await decidesSince(since)).length > 0 ? true : undefined));
    expect(await decidesSince(since)).toEqual([{ decision: 3, path: a.path }]);
    await until('the prompt window hidden', async () =>
      (await visibleWindows(desktop, host.pid, promptTitle)).length === 0 ? true : undefined,
    );
  });

  // A double press or a double click meant for one card: the first answers it, the next
  // request's card comes up at once in the same place (without the focus), and the second
  // lands on that card before it is armed.
  const doubles: [string, (id: string) => Promise<void>][] = [
    [
      'two "b" presses 250 ms apart',
      async (id) => {
        await pointAt(desktop, wd, id, '[data-testid="reach"]');
        await x('xdotool', 'click', '1');
        await until(
          'the prompt window focused',
          async () => ((await focusedWindow(desktop)) === id ? true : undefined),
          5000,
        );
        await x('xdotool', 'key', '--delay', '250', 'b', 'b');
      },
    ],
    [
      'two clicks 180 ms apart on "Block"',
      async (id) => {
        await js(
          `[...document.querySelectorAll('[data-view="prompt"] [role="button"]')].find((b) => /^Block/.test(b.textContent)).setAttribute('data-e2e', 'block');`,
        );
        await pointAt(desktop, wd, id, '[data-e2e="block"]');
        await x('xdotool', 'click', '--repeat', '2', '--delay', '180', '1');
      },
    ],
  ];
  it.each(doubles)('%s answer one of two waiting requests; the next card waits', async (_name, double) => {
    // The second request is raised while the first one's card is up, and waits in the
    // page's list (two polls) before the double press or click comes.
    const first = await raise();
    const { id } = await promptFor(first.name);
    const second = await raise();
    await sleep(2000);
    const since = await sim.control.mark();
    await double(id);
    await promptFor(second.name);
    await sleep(1000);
    expect(await decidesSince(since)).toEqual([{ decision: 3, path: first.path }]);
    expect(await waiting()).toContain(second.path);
    await answerAllOnTheService();
  });

  it('a request answered on the service closes the prompt window at the next poll; the hidden card stands still', async () => {
    const a = await raise();
    await promptFor(a.name);
    // Drawn without a compositor on this display, the countdown's fill moves in steps: a
    // smooth transition would repaint the window at every frame while the card counts down.
    expect(
      await js<string>(
        `return getComputedStyle(document.querySelector('[data-testid="countdown-fill"]')).transitionTimingFunction;`,
      ),
    ).toMatch(/^steps\(16(, end)?\)$/);
    const since = await sim.control.mark();
    await sim.call('decide', { path: a.path, decision: 1 });
    await until('the prompt window hidden', async () =>
      (await visibleWindows(desktop, host.pid, promptTitle)).length === 0 ? true : undefined,
    );
    // The page of the hidden window knows it cannot be seen, and its count stands still.
    await wd.switchTo(await promptHandle());
    const state = () =>
      js<{ vis: string; left: string | null }>(
        `return { vis: document.visibilityState, left: document.querySelector('[data-testid="countdown-text"]')?.textContent ?? null };`,
      );
    const hiddenState = await until('the page hidden', async () => {
      const st = await state();
      return st.vis === 'hidden' ? st : undefined;
    });
    await sleep(2500);
    expect(await state()).toEqual(hiddenState);
    // Nothing more reached the service from the page for that request.
    expect(await decidesSince(since)).toEqual([{ decision: 1, path: a.path }]);
  });

  it("the card's surface drags the window, and the next card stands where it was put", async () => {
    const a = await raise();
    const { id, rect } = await promptFor(a.name);
    await pointAt(desktop, wd, id, '[data-testid="advice"]');
    await x('xdotool', 'mousedown', '1');
    for (let i = 1; i <= 10; i++) {
      await x('xdotool', 'mousemove_relative', '--', '-30', '-20');
      await sleep(30);
    }
    await x('xdotool', 'mouseup', '1');
    const moved = await until('the window moved', async () => {
      const r = await rectOf(desktop, id);
      return r.x < rect.x - 250 && r.y < rect.y - 150 ? r : undefined;
    });
    // It moved with the pointer, by the pointer's way less the few pixels before the drag began.
    expect(moved.x - rect.x).toBeGreaterThanOrEqual(-300);
    expect(moved.y - rect.y).toBeGreaterThanOrEqual(-200);
    expect([moved.width, moved.height]).toEqual([rect.width, rect.height]);
    await sleep(300);
    await desktop.screenshot(join(artifactsDir, 'host-prompt-dragged.png'));
    // Nothing was answered by the drag.
    expect(await waiting()).toContain(a.path);
    await sim.call('decide', { path: a.path, decision: 2 });
    await until('the prompt window hidden', async () =>
      (await visibleWindows(desktop, host.pid, promptTitle)).length === 0 ? true : undefined,
    );
    const next = await raise();
    await promptFor(next.name, { x: moved.x, bottom: moved.y + moved.height });
    await answerAllOnTheService();
  });
});
