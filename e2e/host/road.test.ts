// The desktop roads end to end: the real host under Xvfb, with a window manager (openbox)
// as on a user's desktop, against a real ovra-sim on its service socket. The main window's
// page polls the simulator's applications; a connection request raised through the
// simulator's control socket is put to the user in the prompt window, parked at the bottom
// right of the monitor (measured from outside with xwininfo) without taking the keyboard
// focus; a real click then a key press, and a real pointer click (xdotool) answer it, the
// simulator receives `decide`, the window hides and the main page takes the
// "prompt-decision" note; a setting chosen with one of the page's
// own controls is in the store file under the LOCALAPPDATA stand-in and holds when the host
// starts again in the same home; and the page boots as a fleet peer's console, its calls
// tunnelled through the host to the peer.
import { existsSync, readFileSync } from 'node:fs';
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
import { answerWaitingApps, startSim, type Sim } from '../lib/sim.js';
import { pointAt } from '../lib/windows.js';

const haveHost = existsSync(hostBinary);
const promptTitle = 'Ovra — connection request';
// Xvfb's one monitor as the fixture starts it, and the park margin (scale 1).
const monitor = { width: 1920, height: 1080 };
const margin = 22;
const promptWidth = 436;

const FIRST = {
  path: '/home/demo/.local/bin/lumen-sync',
  name: 'Lumen Sync',
  remote_ip: '203.0.113.40',
  remote_port: 443,
  outbound: true,
};
const SECOND = {
  path: '/opt/quill/bin/quill',
  name: 'Quill',
  remote_ip: '192.0.2.15',
  remote_port: 8443,
  outbound: true,
};

interface ListedApp {
  path: string;
  verdict: number;
  informational?: boolean;
  exe_missing?: boolean;
}

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

describe.skipIf(!haveHost || !haveWindowManager)('the desktop roads against ovra-sim', () => {
  let desktop: Desktop;
  let sim: Sim;
  let host: Host;
  let first: Host; // the first run, whose home the restart reuses
  let wd: WebDriver;
  let mainHandle = '';

  const x = (cmd: string, ...args: string[]) => desktop.run(cmd, args);
  const storeFile = (key: string) =>
    join(host.dir, 'local', 'pro.kelv.ovra', 'store', `${key.replaceAll('.', '_')}.json`);

  /** A script in the current window; WebKitWebDriver now and then fails one ("Could not parse script result"): ask again. */
  async function js<T>(script: string, args: unknown[] = []): Promise<T> {
    try {
      return await wd.execute<T>(script, args);
    } catch {
      return wd.execute<T>(script, args);
    }
  }

  async function visibleWindows(title: string): Promise<string[]> {
    const r = await x('xdotool', 'search', '--all', '--onlyvisible', '--pid', String(host.pid), '--name', `^${title}$`);
    return r.out.trim().split('\n').filter(Boolean);
  }

  async function rectOf(id: string): Promise<Rect> {
    const r = await x('xwininfo', '-id', id);
    const num = (label: string) => Number(r.out.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
    return {
      x: num('Absolute upper-left X'),
      y: num('Absolute upper-left Y'),
      width: num('Width'),
      height: num('Height'),
    };
  }

  /** How many entries of the service's list the page counts as apps, and how many wait. */
  async function serviceCounts(): Promise<{ apps: number; waiting: number }> {
    const { apps } = await sim.call<{ apps: ListedApp[] }>('get_firewall_apps');
    return {
      apps: apps.filter((a) => (a.verdict !== 0 || a.informational === true) && a.exe_missing !== true).length,
      waiting: apps.filter((a) => a.verdict === 0 && a.informational !== true && !a.path.startsWith('ovra:kernel-udp:'))
        .length,
    };
  }

  async function verdictOf(path: string): Promise<number | undefined> {
    return (await sim.call<{ apps: ListedApp[] }>('get_firewall_apps')).apps.find((a) => a.path === path)?.verdict;
  }

  /** The main page's header count and Waiting tile, as drawn. */
  const mainFigures = () =>
    js<{ watched: string | null; waiting: string | null }>(
      `const watched = [...document.querySelectorAll('header span')].map((s) => s.textContent).find((t) => /apps watched$/.test(t)) ?? null;
       const band = document.querySelector('section[aria-label="Live traffic"]');
       const caption = band && [...band.querySelectorAll('div')].find((d) => d.textContent === 'Waiting' && d.children.length === 0);
       return { watched, waiting: caption && caption.nextElementSibling ? caption.nextElementSibling.textContent : null };`,
    );

  /** The page's event log as its store keeps it (no view of this build draws it yet). */
  const storedEventTexts = (): string[] => {
    try {
      return (JSON.parse(readFileSync(storeFile('ovra.events'), 'utf8')) as { text: string }[]).map((e) => e.text);
    } catch {
      return [];
    }
  };

  /** The one shown prompt window, once it stands parked at the bottom right, as tall as its card, and armed. */
  async function parkedPrompt(
    name: string,
  ): Promise<{ id: string; rect: Rect; card: { height: number; text: string } }> {
    const handle = await until('the prompt view', async () => (await wd.windowHandles()).find((h) => h !== mainHandle));
    await wd.switchTo(handle);
    let seen: unknown;
    try {
      return await until(`the prompt window for ${name}, parked`, async () => {
        const ids = await visibleWindows(promptTitle);
        const card = await js<{ height: number; text: string; label: string; armed: string } | null>(
          `const el = document.querySelector('[data-view="prompt"] [role="dialog"]');
           if (!el) return null;
           return { height: document.querySelector('[data-view="prompt"]').getBoundingClientRect().height, text: el.innerText, label: el.getAttribute('aria-label'), armed: el.dataset.armed };`,
        ).catch(() => null);
        if (ids.length !== 1 || !card) return undefined;
        const rect = await rectOf(ids[0]!);
        seen = { card, rect };
        const parked =
          rect.width === promptWidth &&
          rect.x + rect.width === monitor.width - margin &&
          rect.y + rect.height === monitor.height - margin &&
          rect.height === Math.round(card.height);
        // Its answers act once it has been shown for a moment (armed).
        return parked && card.label === `Connection request: ${name}` && card.armed === 'true'
          ? { id: ids[0]!, rect, card }
          : undefined;
      });
    } catch (e) {
      throw new Error(`${(e as Error).message}; last seen ${JSON.stringify(seen)}`);
    }
  }

  /** Records the events the host delivers to the main page, still handing each to the page. */
  async function recordMainEvents(): Promise<void> {
    await wd.switchTo(mainHandle);
    await js(`
      if (window.__seen) { window.__seen.length = 0; return; }
      window.__seen = [];
      const shell = window.__ovraShell;
      const deliver = shell.receive;
      shell.receive = (event, payload) => { window.__seen.push([event, payload]); return deliver(event, payload); };`);
  }

  /** The main page's one-line note, as the Posture sheet shows it. */
  async function mainNote(): Promise<string | null> {
    await wd.switchTo(mainHandle);
    return js<string | null>(`
      let sheet = document.querySelector('[role="dialog"][aria-label="Posture"]');
      if (!sheet) { document.querySelector('button[aria-label="Posture"]').click(); return null; }
      const note = sheet.querySelector('[role="status"]');
      return note ? note.textContent : '';`);
  }

  async function closeSheet(): Promise<void> {
    await wd.switchTo(mainHandle);
    await js(
      `const b = document.querySelector('[role="dialog"][aria-label="Posture"] [role="button"][title="Close"]'); if (b) b.click();`,
    );
  }

  /** A real left click (xdotool) on the centre of the element under `css` in the window `id`. */
  async function clickIn(id: string, css: string): Promise<void> {
    await pointAt(desktop, wd, id, css);
    await x('xdotool', 'click', '1');
  }

  async function startHost(shareWith?: Host): Promise<void> {
    host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir }, shareWith });
    wd = await WebDriver.attach(host);
    mainHandle = await wd.windowHandle();
    await until('the main page', async () =>
      (await js<boolean>(`return !!document.querySelector('[data-view="main"]')`).catch(() => false))
        ? true
        : undefined,
    );
  }

  beforeAll(async () => {
    ensureSimBuilt();
    desktop = await Desktop.start();
    await desktop.startWindowManager();
    sim = await startSim({ http: false, pace: 0 });
    // The only requests the main page puts to the user are the ones raised here.
    await answerWaitingApps(sim);
    await startHost();
    first = host;
  });

  afterAll(async () => {
    await wd?.close();
    if (host && host !== first) await host.stop();
    await first?.stop();
    await desktop?.stop();
    await sim?.stop();
  });

  it("shows the service's applications, and a new application pushed in the simulator", async () => {
    const before = await serviceCounts();
    expect(before.waiting).toBe(0);
    await until("the service's figures", async () => {
      const f = await mainFigures();
      return f.watched === `this machine · ${before.apps} apps watched` && f.waiting === 'none' ? true : undefined;
    });
    // The page's requests reach the simulator on the socket road.
    expect((await sim.control.requests({ road: 'socket', method: 'get_firewall_apps' })).length).toBeGreaterThan(0);

    const { prompt } = await sim.control.pushPrompt(FIRST);
    expect(prompt.path).toBe(FIRST.path);
    await until('the new application waiting', async () => ((await mainFigures()).waiting === '1' ? true : undefined));
    // The event log reaches the store within 30 s, and at once when the window is hidden.
    expect(await wd.bridge({ cmd: 'plugin:window|close', args: {} })).toEqual({ ok: null });
    await until('the event log entry', async () =>
      storedEventTexts().includes(`${FIRST.name} is waiting for a decision`) ? true : undefined,
    );
    expect(await wd.bridge({ cmd: 'plugin:window|show', args: {} })).toEqual({ ok: null });
    await until('the main window shown again', async () =>
      (await visibleWindows('Ovra')).length === 1 ? true : undefined,
    );
  });

  it('asks in the prompt window parked at the bottom right; a key press blocks, the window hides, the main page gets the note', async () => {
    // The main page schedules the request by itself: the prompt window shows its card.
    const { id, rect, card } = await parkedPrompt(FIRST.name);
    expect(rect.height).toBeGreaterThan(100);
    expect(card.text).toContain(FIRST.name);
    expect(card.text).toContain(`${FIRST.remote_ip}:${FIRST.remote_port}`);
    expect(card.text).toContain('Block');
    // It came up without taking the keyboard; a click on the card (not on a control) gives
    // it the focus, and then a bare letter answers.
    expect((await x('xdotool', 'getwindowfocus')).out.trim()).not.toBe(id);
    await sleep(400); // the card's entry animation
    await desktop.screenshot(join(artifactsDir, 'host-road-prompt.png'));
    await x(
      'import',
      '-window',
      'root',
      '-crop',
      `${rect.width}x${rect.height}+${rect.x}+${rect.y}`,
      '+repage',
      join(artifactsDir, 'host-road-prompt-card.png'),
    );

    await recordMainEvents();
    const since = await sim.control.mark();
    await wd.switchTo((await wd.windowHandles()).find((h) => h !== mainHandle)!);
    await clickIn(id, '[data-testid="reach"]');
    await until(
      'the prompt window focused',
      async () => ((await x('xdotool', 'getwindowfocus')).out.trim() === id ? true : undefined),
      5000,
    );
    await wd.switchTo(mainHandle);
    await x('xdotool', 'key', 'b');

    await until('decide on the service', async () =>
      (await sim.control.requests({ since, method: 'decide' })).length > 0 ? true : undefined,
    );
    const decides = await sim.control.requests({ since, method: 'decide' });
    expect(decides.map((e) => [e.road, JSON.parse(e.raw).params])).toEqual([
      ['socket', { decision: 3, path: FIRST.path }],
    ]);
    expect(await verdictOf(FIRST.path)).toBe(2);
    await until('the prompt window hidden', async () =>
      (await visibleWindows(promptTitle)).length === 0 ? true : undefined,
    );

    const note = { id: FIRST.path, action: 'block', applied: true, note: `${FIRST.name} blocked` };
    await until('"prompt-decision" in the main page', async () => {
      const seen = await js<[string, unknown][]>('return window.__seen;');
      return seen.some(([e]) => e === 'prompt-decision') ? true : undefined;
    });
    expect((await js<[string, unknown][]>('return window.__seen;')).filter(([e]) => e === 'prompt-decision')).toEqual([
      ['prompt-decision', note],
    ]);
    expect(await until("the main page's note", async () => (await mainNote()) ?? undefined)).toBe(note.note);
    await closeSheet();

    // The blocked application now counts among the watched ones; nothing waits.
    const after = await serviceCounts();
    await until('the figures after the answer', async () => {
      const f = await mainFigures();
      return f.watched === `this machine · ${after.apps} apps watched` && f.waiting === 'none' ? true : undefined;
    });
  });

  it('reuses the prompt window for the next request; a click on "Allow always" allows it', async () => {
    await sim.control.pushPrompt(SECOND);
    const { id, card } = await parkedPrompt(SECOND.name);
    expect(card.text).toContain(`${SECOND.remote_ip}:${SECOND.remote_port}`);
    expect(host.logFile('Ovra.log').split('prompt window created').length).toBe(2); // the first request's window, reused

    await recordMainEvents();
    await wd.switchTo((await wd.windowHandles()).find((h) => h !== mainHandle)!);
    const button = await js<string | null>(
      `const b = [...document.querySelectorAll('[data-view="prompt"] [role="button"]')].find((b) => /^Allow (always|\\(recommended\\))$/.test(b.textContent));
       if (!b) return null;
       b.setAttribute('data-e2e', 'allow');
       return b.textContent;`,
    );
    expect(button).not.toBeNull();
    const since = await sim.control.mark();
    await clickIn(id, '[data-e2e="allow"]');

    await until('decide on the service', async () =>
      (await sim.control.requests({ since, method: 'decide' })).length > 0 ? true : undefined,
    );
    const decides = await sim.control.requests({ since, method: 'decide' });
    expect(decides.map((e) => [e.road, JSON.parse(e.raw).params])).toEqual([
      ['socket', { decision: 2, path: SECOND.path }],
    ]);
    expect(await verdictOf(SECOND.path)).toBe(1);
    await until('the prompt window hidden', async () =>
      (await visibleWindows(promptTitle)).length === 0 ? true : undefined,
    );
    await wd.switchTo(mainHandle);
    await until('"prompt-decision" in the main page', async () => {
      const seen = await js<[string, unknown][]>('return window.__seen;');
      return seen.some(([e]) => e === 'prompt-decision') ? true : undefined;
    });
    expect((await js<[string, unknown][]>('return window.__seen;')).filter(([e]) => e === 'prompt-decision')).toEqual([
      ['prompt-decision', { id: SECOND.path, action: 'allow-always', applied: true, note: `${SECOND.name} allowed` }],
    ]);
    expect(await until("the main page's note", async () => (await mainNote()) ?? undefined)).toBe(
      `${SECOND.name} allowed`,
    );
    await closeSheet();
  });

  it('boots as the console of a fleet peer, whose calls go through the host to the peer, and goes back to this PC', async () => {
    await wd.switchTo(mainHandle);
    const peers = await sim.call<{
      members: { machine: string; hostname: string; self: boolean; online: boolean; remote_disabled: boolean }[];
    }>('fleet_peers');
    const peer = peers.members.find((m) => !m.self && m.online && !m.remote_disabled);
    if (!peer) throw new Error('the simulated fleet has no reachable peer');
    const since = await sim.control.mark();
    // The marker the Fleet lens leaves for the reload into the peer's console.
    await js(`sessionStorage.setItem('ovra.remote', arguments[0]); location.reload();`, [
      JSON.stringify({ machine: peer.machine, name: peer.hostname }),
    ]);
    const remoteLine = new RegExp(
      `^${peer.hostname.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} · remote · [1-9]\\d* apps watched$`,
    );
    await until('the peer console', async () => {
      const watched = (await mainFigures().catch(() => null))?.watched;
      return watched && remoteLine.test(watched) ? true : undefined;
    });
    expect(
      await js<string[]>(
        `return [...document.querySelectorAll('nav button')].map((b) => b.textContent.trim()).filter(Boolean);`,
      ),
    ).toEqual(expect.arrayContaining(['Apps', 'Ports', 'Signals', 'Orbit', 'Tools', 'Time']));
    expect(
      await js<string[]>(`return [...document.querySelectorAll('nav button')].map((b) => b.textContent.trim());`),
    ).not.toContain('Fleet');
    // The page's reads reach the simulator as fleet_peer_rpc for that peer, through the host's socket.
    const tunnelled = await until('tunnelled reads', async () => {
      const r = await sim.control.requests({ since, method: 'fleet_peer_rpc' });
      return r.length > 0 ? r : undefined;
    });
    expect(tunnelled.every((e) => e.road === 'socket')).toBe(true);
    expect(JSON.parse(tunnelled[0]!.raw).params.target).toBe(peer.machine);
    await desktop.screenshot(join(artifactsDir, 'host-road-peer-console.png'));

    // "← Back to this PC" leaves the console: the page reloads as this machine's window.
    await js(`[...document.querySelectorAll('button')].find((b) => b.textContent === '← Back to this PC').click();`);
    await until('this machine again', async () => {
      const watched = (await mainFigures().catch(() => null))?.watched;
      return watched && /^this machine · \d+ apps watched$/.test(watched) ? true : undefined;
    });
    expect(await js<string | null>(`return sessionStorage.getItem('ovra.remote');`)).toBeNull();
  });

  it("keeps a setting chosen with the page's own control across a restart in the same home", async () => {
    await wd.switchTo(mainHandle);
    const banners = () =>
      js<string[]>(`return [...document.querySelectorAll('[data-banner]')].map((b) => b.getAttribute('data-banner'));`);
    // The service's update status carries an announcement and an update: both banners show.
    await until('the banners', async () => {
      const b = await banners();
      return b.includes('announcement') && b.includes('update') ? true : undefined;
    });
    await clickIn((await visibleWindows('Ovra'))[0]!, 'button[aria-label="Dismiss announcement"]');
    await until('the announcement gone', async () => (!(await banners()).includes('announcement') ? true : undefined));
    const file = storeFile('ovra.announcementDismissed');
    await until('the store file', async () => (existsSync(file) ? true : undefined));
    expect(readFileSync(file, 'utf8')).toBe('"2026-12-01"');
    const events = storedEventTexts();
    expect(events).toContain(`${FIRST.name} is waiting for a decision`);

    await wd.close();
    await first.end();
    await startHost(first);
    // The update banner shows once the page has the service's status; the announcement stays dismissed.
    await until('the update banner', async () => ((await banners()).includes('update') ? true : undefined));
    expect(await banners()).toEqual(['update']);
    expect(readFileSync(file, 'utf8')).toBe('"2026-12-01"');
    // The event log of the first run was read back at boot, not replaced.
    const since = await sim.control.mark();
    await until('a few polls of the new run', async () =>
      (await sim.control.requests({ since, method: 'get_firewall_apps' })).length >= 6 ? true : undefined,
    );
    expect(storedEventTexts().slice(-events.length)).toEqual(events);
  });
});
