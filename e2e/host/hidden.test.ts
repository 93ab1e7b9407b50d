// A main window nobody looks at costs nothing, and still does its work: the real host
// under Xvfb against ovra-sim with live traffic. While the main window is hidden in the tray
// its page draws no frame and paints no picture (the page's own frame counter under the
// automation switch), the poll goes on at its pace, and a connection request raised then
// still opens the prompt window. Shown again, the ribbon is drawn at once from the samples
// gathered meanwhile. Minimised (with a window manager), the page draws nothing either.
import { existsSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureSimBuilt } from '../lib/build.js';
import { Desktop, haveWindowManager, Host, hostBinary, sleep, waitFor as until, WebDriver } from '../lib/host.js';
import { startSim, type Sim } from '../lib/sim.js';

const haveHost = existsSync(hostBinary);
const promptTitle = 'Ovra — connection request';
const REQUEST = {
  path: '/opt/tally/bin/tally',
  name: 'Tally',
  remote_ip: '198.51.100.7',
  remote_port: 443,
  outbound: true,
};

interface ListedApp {
  path: string;
  verdict: number;
  informational?: boolean;
}

interface Counts {
  frames: number;
  paints: number;
  visibility: string;
}

describe.skipIf(!haveHost)('a hidden main window', () => {
  let desktop: Desktop;
  let sim: Sim;
  let host: Host;
  let wd: WebDriver;
  let mainHandle = '';

  /** A script in the main window; WebKitWebDriver now and then fails one: ask again. */
  async function js<T>(script: string): Promise<T> {
    await wd.switchTo(mainHandle);
    try {
      return await wd.execute<T>(script);
    } catch {
      return wd.execute<T>(script);
    }
  }

  const counts = () =>
    js<Counts>(`const c = window.__ovraFrames;
      return { frames: c.frames, paints: c.paints, visibility: document.visibilityState };`);

  /** What the counter gained over `ms`. */
  async function over(ms: number): Promise<{ frames: number; paints: number; visibility: string }> {
    const a = await counts();
    await sleep(ms);
    const b = await counts();
    return { frames: b.frames - a.frames, paints: b.paints - a.paints, visibility: b.visibility };
  }

  /** `get_firewall_apps` calls the simulator took so far (its record of requests). */
  const appPolls = () =>
    readFileSync(sim.recordFile!, 'utf8')
      .split('\n')
      .filter((l) => l.includes('"get_firewall_apps"')).length;

  async function visiblePrompts(): Promise<number> {
    const r = await desktop.run('xdotool', [
      'search',
      '--all',
      '--onlyvisible',
      '--pid',
      String(host.pid),
      '--name',
      `^${promptTitle}$`,
    ]);
    return r.out.trim().split('\n').filter(Boolean).length;
  }

  beforeAll(async () => {
    ensureSimBuilt();
    desktop = await Desktop.start();
    if (haveWindowManager) await desktop.startWindowManager();
    sim = await startSim({ http: false, pace: 30, record: true });
    // The world's own requests are answered, so the one raised here is the only one put to the user.
    const { apps } = await sim.call<{ apps: ListedApp[] }>('get_firewall_apps');
    for (const a of apps)
      if (a.verdict === 0 && a.informational !== true) await sim.call('decide', { path: a.path, decision: 2 });
    host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir } });
    wd = await WebDriver.attach(host);
    mainHandle = await wd.windowHandle();
    await until(
      'the main page with live figures',
      async () =>
        (await js<boolean>(`const d = document.querySelector('[data-figure="down"]');
        return !!document.querySelector('[data-view="main"]') && !!window.__ovraFrames && !!d && d.textContent !== '0';`).catch(
          () => false,
        ))
          ? true
          : undefined,
      30_000,
    );
  });

  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
    await sim?.stop();
  });

  it('draws while shown, nothing while hidden in the tray, polls and schedules all the same, and repaints at once when shown', async () => {
    const shown = await over(2000);
    expect(shown.visibility).toBe('visible');
    expect(shown.frames).toBeGreaterThan(10);
    expect(shown.paints).toBeGreaterThan(10);

    // The window's own close button hides it in the tray.
    expect(await wd.bridge({ cmd: 'plugin:window|close', args: {} })).toEqual({ ok: null });
    await until('the page to be hidden', async () => ((await counts()).visibility === 'hidden' ? true : undefined));
    await sleep(500); // a frame asked for before the hide may still run
    const polled = appPolls();
    const hidden = await over(4000);
    expect(hidden).toEqual({ frames: 0, paints: 0, visibility: 'hidden' });
    expect(appPolls() - polled).toBeGreaterThanOrEqual(3); // once a second, hidden or not

    // A request raised while the main window is hidden is put to the user.
    await sim.control.pushPrompt(REQUEST);
    await until('the prompt window', async () => ((await visiblePrompts()) === 1 ? true : undefined), 20_000);
    const stillHidden = await over(1000);
    expect(stillHidden.frames).toBe(0);
    expect(stillHidden.paints).toBe(0);

    // Shown again: the ribbon is drawn from the samples at once, then every frame goes on.
    const before = await counts();
    expect(await wd.bridge({ cmd: 'plugin:window|show', args: {} })).toEqual({ ok: null });
    await until('the page to be shown', async () => ((await counts()).visibility === 'visible' ? true : undefined));
    const after = await counts();
    expect(after.paints).toBeGreaterThan(before.paints);
    const again = await over(2000);
    expect(again.frames).toBeGreaterThan(10);
    expect(again.paints).toBeGreaterThan(10);
  });

  it.skipIf(!haveWindowManager)('draws nothing while minimised', async () => {
    expect(await wd.bridge({ cmd: 'plugin:window|minimize', args: {} })).toEqual({ ok: null });
    await until('the page to be hidden', async () => ((await counts()).visibility === 'hidden' ? true : undefined));
    await sleep(500);
    expect(await over(3000)).toEqual({ frames: 0, paints: 0, visibility: 'hidden' });
    expect(await wd.bridge({ cmd: 'plugin:window|show', args: {} })).toEqual({ ok: null });
    await wd.bridge({ cmd: 'plugin:window|unminimize', args: {} }).catch(() => undefined);
  });
});
