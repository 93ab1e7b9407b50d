// The real host under Xvfb against ovra-sim: the header's window buttons act on the real
// main window. The buttons are pressed with real pointer clicks (xdotool) at the places the
// page reports, so a press goes through the header's drag region as a user's would, and the
// window's state is read from outside (xprop). A window manager (openbox) runs on the
// display: without one, X has nobody to minimise or maximise a window. The last check
// closes the window with its button and shows it again through the tray item.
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
import { TrayHost } from '../lib/tray.js';

const haveHost = existsSync(hostBinary);

describe.skipIf(!haveHost || !haveWindowManager)('main window buttons in the desktop host', () => {
  let sim: Sim;
  let desktop: Desktop;
  let host: Host;
  let wd: WebDriver;
  let win = '';

  const x = (cmd: string, ...args: string[]) => desktop.run(cmd, args);
  const netState = async () => (await x('xprop', '-id', win, '_NET_WM_STATE')).out;
  const wmState = async () => (await x('xprop', '-id', win, 'WM_STATE')).out;
  const mapState = async () => /Map State: (\w+)/.exec((await x('xwininfo', '-id', win)).out)?.[1];
  /** The main window is mapped and xdotool finds it among the visible windows named "Ovra". */
  const shown = async () =>
    (await x('xdotool', 'search', '--onlyvisible', '--name', '^Ovra$')).out.split('\n').includes(win) &&
    (await mapState()) === 'IsViewable';
  const geometry = async () => /Geometry: (\d+x\d+)/.exec((await x('xdotool', 'getwindowgeometry', win)).out)?.[1];

  /**
   * A real left click on the centre of the header button with this tooltip, once the page
   * is laid out for the window's current size (a click placed by a stale layout would land
   * on the drag region beside the button and move the window instead).
   */
  async function press(title: string): Promise<void> {
    const size = await geometry();
    await until(`the page laid out at ${size}`, async () => {
      // WebKitWebDriver now and then fails one script ("Could not parse script result"): ask again.
      const got = await wd.execute<[number, number]>('return [innerWidth, innerHeight]').catch(() => undefined);
      return got && `${got[0]}x${got[1]}` === size ? true : undefined;
    });
    const at = await wd.execute<{ x: number; y: number } | null>(
      `const el = document.querySelector('header button[title="' + arguments[0] + '"]');
       if (!el) return null;
       const r = el.getBoundingClientRect();
       return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
      [title],
    );
    if (!at) throw new Error(`no header button "${title}"`);
    const pos = /Position: (-?\d+),(-?\d+)/.exec((await x('xdotool', 'getwindowgeometry', win)).out);
    if (!pos) throw new Error('main window has no position');
    const sx = Math.round(Number(pos[1]) + at.x);
    const sy = Math.round(Number(pos[2]) + at.y);
    await x('xdotool', 'mousemove', '--sync', String(sx), String(sy));
    await x('xdotool', 'click', '1');
  }

  beforeAll(async () => {
    ensureSimBuilt();
    desktop = await Desktop.start();
    await desktop.startWindowManager();
    sim = await startSim({ http: false });
    host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir } });
    wd = await WebDriver.attach(host);
    win = await until(
      'the main window',
      async () =>
        (await x('xdotool', 'search', '--onlyvisible', '--name', '^Ovra$')).out.trim().split('\n')[0] || undefined,
    );
    // The main window's page draws its header (with the service's data or without).
    await until(
      'the header',
      async () =>
        (await wd.execute<boolean>(`return !!document.querySelector('header button[title="Close"]')`))
          ? true
          : undefined,
      15_000,
    );
  });

  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
    await sim?.stop();
  });

  it('"Minimise" iconifies the window; activating it brings it back', async () => {
    expect(await wmState()).toContain('window state: Normal');
    await press('Minimise');
    await until('iconified', async () => ((await wmState()).includes('window state: Iconic') ? true : undefined));
    expect(await netState()).toContain('_NET_WM_STATE_HIDDEN');

    await x('xdotool', 'windowactivate', win);
    await until('restored', async () => ((await wmState()).includes('window state: Normal') ? true : undefined));
  });

  it('"Maximise" toggles the maximised state of the window', async () => {
    const before = await geometry();
    expect(before).toBe('1560x940');
    await press('Maximise');
    await until('maximised', async () =>
      (await netState()).includes('_NET_WM_STATE_MAXIMIZED_HORZ') ? true : undefined,
    );
    expect(await netState()).toContain('_NET_WM_STATE_MAXIMIZED_VERT');
    await until('the screen size', async () => ((await geometry()) === '1920x1080' ? true : undefined));
    await desktop.screenshot(join(artifactsDir, 'host-chrome-maximised.png'));

    await press('Maximise');
    await until('unmaximised', async () => (!(await netState()).includes('MAXIMIZED') ? true : undefined));
    await until('the window size', async () => ((await geometry()) === before ? true : undefined));
  });

  // The host turns closing the main window into hiding it: the real window goes away, the
  // process stays, and the tray's Activate shows the same page again.
  it('"Close" hides the real window, the host keeps running, and the tray shows the same page again', async () => {
    const tray = await TrayHost.find(desktop, host.pid);
    // The page's window commands are recorded on their way to the host, not held back.
    const spy = `
      if (window.__sent) return;
      const h = window.webkit.messageHandlers.ovra;
      const send = h.postMessage.bind(h);
      window.__sent = [];
      window.__kept = 41;
      h.postMessage = (m) => {
        if (String(m && m.cmd).startsWith('plugin:window|')) window.__sent.push(JSON.parse(JSON.stringify(m)));
        return send(m);
      };`;
    await wd.execute(spy).catch(() => wd.execute(spy));
    expect(await shown()).toBe(true);

    await press('Close');
    await until('the main window hidden', async () => ((await shown()) ? undefined : true));
    expect(await mapState()).toBe('IsUnMapped');
    expect(await host.exitWithin(500)).toBeUndefined();

    await tray.activate();
    await until('the main window shown again', async () => ((await shown()) ? true : undefined));
    await until('managed again', async () => ((await wmState()).includes('window state: Normal') ? true : undefined));
    // The same page, not a reload, and the button sent exactly the close command.
    expect(await wd.execute('return window.__kept')).toBe(41);
    expect(await wd.execute('return window.__sent')).toEqual([{ cmd: 'plugin:window|close', args: {} }]);
  });
});
