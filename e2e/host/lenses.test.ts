// The Signals, Orbit, Fleet and Web access lenses in the real host under Xvfb, driven through
// WebKitWebDriver, against a real ovra-sim on the host's service socket: each lens draws the
// simulator's data in the engine the desktop app ships with; web access is switched off and
// on through the host's relay while the browser road is checked from outside; and "Copy
// link", clicked for real, puts the link on the clipboard through the clipboard grant.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureSimBuilt } from '../lib/build.js';
import { artifactsDir, Desktop, Host, hostBinary, sleep, waitFor as until, WebDriver } from '../lib/host.js';
import { answerWaitingApps, startSim, type Sim } from '../lib/sim.js';

const haveHost = existsSync(hostBinary);

/** Whether the web server answers at this address. */
async function serves(url: string): Promise<boolean> {
  try {
    return (await fetch(url, { signal: AbortSignal.timeout(3000) })).ok;
  } catch {
    return false;
  }
}

describe.skipIf(!haveHost)('lenses in the desktop host', () => {
  let desktop: Desktop;
  let sim: Sim;
  let host: Host;
  let wd: WebDriver;

  const js = <T>(script: string, args: unknown[] = []) => wd.execute<T>(script, args);
  /** The lens by its rail label; resolves once its view is there. */
  const showLens = async (label: string, key: string) => {
    await js(
      `[...document.querySelectorAll('nav[aria-label="Lenses"] button')].find((b) => b.textContent === arguments[0]).click();`,
      [label],
    );
    await until(`the ${label} lens`, async () =>
      (await js<boolean>(`return !!document.querySelector('section[data-lens="${key}"]');`)) ? true : undefined,
    );
  };
  /** Marks the lens's control of this text with an id, for a real WebDriver click. */
  const mark = (text: string, id: string) =>
    js(
      `[...document.querySelectorAll('section[data-lens] [role="button"]')].find((b) => b.textContent === arguments[0]).id = arguments[1];`,
      [text, id],
    );
  const text = (css: string) =>
    js<string | null>(`return document.querySelector(arguments[0])?.textContent ?? null;`, [css]);
  /** A picture of the window once the lens's entrance (0.44 s) is over. */
  const shoot = async (name: string) => {
    await sleep(600);
    await wd.screenshot(join(artifactsDir, `host-lens-${name}.png`));
  };
  const count = (css: string) => js<number>(`return document.querySelectorAll(arguments[0]).length;`, [css]);

  beforeAll(async () => {
    ensureSimBuilt();
    desktop = await Desktop.start();
    sim = await startSim({ pace: 0 });
    await answerWaitingApps(sim);
    host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir } });
    wd = await WebDriver.attach(host);
    await until(
      'the main window with the service',
      async () => ((await count('[data-view="main"] header')) > 0 ? true : undefined),
      20_000,
    );
  });

  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
    await sim?.stop();
  });

  it('each lens draws the simulator’s data', async () => {
    await showLens('Signals', 'signals');
    await until('the top applications', async () =>
      (await count('[role="list"][aria-label="Top applications"] [role="listitem"]')) > 0 ? true : undefined,
    );
    expect(await count('[role="table"][aria-label="Traffic by weekday and hour"] [role="cell"]')).toBe(7 * 24);
    await shoot('signals');

    await showLens('Orbit', 'orbit');
    await until('the plotted countries', async () =>
      (await count('section[data-lens="orbit"] circle[data-code]')) > 0 ? true : undefined,
    );
    await shoot('orbit');

    await showLens('Fleet', 'fleet');
    const { members } = await sim.call<{ members: unknown[] }>('fleet_peers');
    await until('the fleet members', async () =>
      (await count('[data-machine]')) === members.length ? true : undefined,
    );
    await shoot('fleet');

    await showLens('Web access', 'web');
    await until('web access listening', async () =>
      (await text('[data-testid="web-status"]')) === 'listening' ? true : undefined,
    );
    expect(await text('[data-testid="web-url"]')).toBe(sim.http);
    await shoot('web-access');
  });

  it('switches the browser road off and on through the relay, and copies the link to the clipboard', async () => {
    await showLens('Web access', 'web');
    await mark('Turn off', 'web-switch');
    await wd.click('#web-switch');
    await until('web access off', async () =>
      (await text('[data-testid="web-status"]')) === 'off' ? true : undefined,
    );
    expect(await serves(sim.http)).toBe(false);
    await mark('Turn on', 'web-switch-on');
    await wd.click('#web-switch-on');
    await until('web access listening again', async () =>
      (await text('[data-testid="web-status"]')) === 'listening' ? true : undefined,
    );
    expect(await serves(sim.http)).toBe(true);

    await mark('Copy link', 'copy-link');
    await wd.click('#copy-link');
    await until('the copy confirmed', async () =>
      (await text('section[data-lens="web"] [role="status"]')) ===
      'link copied — paste it into a browser on this machine'
        ? true
        : undefined,
    );
    // The host lets the page read the clipboard outside a click (the copy's clearing needs it).
    await js(`
      navigator.clipboard.readText().then((t) => (window.__clip = { text: t }), (e) => (window.__clip = { error: String(e) }));`);
    const clip = await until(
      'the clipboard read',
      async () => (await js<unknown>('return window.__clip || null;')) ?? undefined,
    );
    const { token } = await sim.call<{ token: string }>('get_web_config');
    expect(clip).toEqual({ text: `${sim.http}/#token=${encodeURIComponent(token)}` });
  });
});
