// The desktop host's lifecycle on a real X display and a private D-Bus session bus:
// the tray item driven by a small tray host of the test, close-to-hide, one instance
// per session with the reveal signal, the prompt window driven from the pages through
// WebKitWebDriver and measured from outside (xwininfo), the clipboard grant, the web
// profile kept across starts and "Quit" in a loop; then, under a window manager
// (openbox), through which moves, maps, resizes and focus go: the same placement, the
// main window's resize edges and the foreground hand-over of a second start.
import { spawn } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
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
import { TrayHost } from '../lib/tray.js';

const haveHost = existsSync(hostBinary);
const promptTitle = 'Ovra — connection request';
// Xvfb's one monitor, as the fixture starts it.
const monitor = { x: 0, y: 0, width: 1920, height: 1080 };

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

async function visibleWindows(desktop: Desktop, pid: number, title: string): Promise<string[]> {
  const r = await desktop.run('xdotool', [
    'search',
    '--all',
    '--onlyvisible',
    '--pid',
    String(pid),
    '--name',
    `^${title}$`,
  ]);
  return r.out.trim().split('\n').filter(Boolean);
}

async function rectOf(desktop: Desktop, id: string): Promise<Rect> {
  const r = await desktop.run('xwininfo', ['-id', id]);
  const num = (label: string) => Number(r.out.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
  };
}

/** Waits until exactly one window of `title` is shown and its rectangle equals `want`. */
async function shownAt(desktop: Desktop, pid: number, title: string, want: Rect): Promise<Rect> {
  let last: Rect | undefined;
  try {
    return await until(`${title} at ${JSON.stringify(want)}`, async () => {
      const ids = await visibleWindows(desktop, pid, title);
      if (ids.length !== 1) return undefined;
      last = await rectOf(desktop, ids[0]!);
      return JSON.stringify(last) === JSON.stringify(want) ? last : undefined;
    });
  } catch (e) {
    throw new Error(`${(e as Error).message}; last seen ${JSON.stringify(last)}`);
  }
}

async function hidden(desktop: Desktop, pid: number, title: string): Promise<true> {
  return until(`${title} hidden`, async () =>
    (await visibleWindows(desktop, pid, title)).length === 0 ? true : undefined,
  );
}

/** The park point: 22 logical pixels inside the monitor's bottom-right corner (scale 1). */
function parked(width: number, height: number): Rect {
  return { x: monitor.x + monitor.width - width - 22, y: monitor.y + monitor.height - height - 22, width, height };
}

/**
 * A card that grows twice in a row (its detail arriving just after its first layout)
 * reports both sizes before the first resize has reached the X server: each series
 * of sizes, sent at once, ends with the last size and the bottom edge where it was.
 */
async function backToBackSizes(desktop: Desktop, host: Host, wd: WebDriver): Promise<void> {
  for (const heights of [
    [260, 320],
    [300, 240],
    [200, 210, 230],
  ]) {
    const before = await rectOf(desktop, (await visibleWindows(desktop, host.pid, promptTitle))[0]!);
    const answers = await wd.executeAsync<unknown[]>(
      `const done = arguments[arguments.length - 1];
       const h = window.webkit.messageHandlers.ovra;
       Promise.all(arguments[0].map((height) => h.postMessage({ cmd: 'park_prompt', args: { width: 300, height } })))
         .then((texts) => done(texts.map((t) => JSON.parse(t))));`,
      [heights],
    );
    expect(answers).toEqual(heights.map(() => ({ ok: null })));
    const last = heights[heights.length - 1]!;
    await shownAt(desktop, host.pid, promptTitle, {
      x: before.x,
      y: before.y + before.height - last,
      width: 300,
      height: last,
    });
  }
}

describe.skipIf(!haveHost)('desktop host lifecycle', () => {
  let desktop: Desktop;
  let host: Host;
  let wd: WebDriver;
  let tray: TrayHost;
  let mainHandle = '';

  beforeAll(async () => {
    desktop = await Desktop.start();
    host = await Host.start(desktop);
    wd = await WebDriver.attach(host);
    mainHandle = await wd.windowHandle();
    tray = await TrayHost.find(desktop, host.pid);
  });

  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
  });

  const main = () => visibleWindows(desktop, host.pid, 'Ovra');

  it('shows a tray item "ovra" with the tooltip "Ovra", the window icon and its menu', async () => {
    expect(await tray.property('Id')).toContain("<'ovra'>");
    expect(await tray.property('ToolTip')).toMatch(/\('', \[\(32, 32, \[byte .*\]\)\], 'Ovra', ''\)/);
    expect(await tray.property('IconPixmap')).toMatch(/^\(<\[\(32, 32, \[byte/);
    expect(await tray.property('ItemIsMenu')).toContain('false');
    expect((await tray.menu()).map((m) => m.label)).toEqual(['Open Ovra', 'Quit']);
    // No tray host watches this bus: nothing was logged about it.
    expect(host.logFile('Ovra.log')).toBe('');
  });

  it('hides "main" on a close request and shows the same page again on Activate and "Open Ovra"', async () => {
    await until('main shown', async () => ((await main()).length === 1 ? true : undefined));
    await wd.execute('window.__kept = 41;');
    await wd.bridge({ cmd: 'plugin:window|close' });
    await hidden(desktop, host.pid, 'Ovra');
    expect(await host.exitWithin(300)).toBeUndefined();

    // Middle and right clicks do not reveal it.
    await tray.click('SecondaryActivate');
    await tray.click('ContextMenu');
    await sleep(300);
    expect(await main()).toEqual([]);
    await tray.activate();
    await until('main shown after Activate', async () => ((await main()).length === 1 ? true : undefined));
    expect(await wd.execute('return window.__kept;')).toBe(41); // not reloaded

    await wd.bridge({ cmd: 'plugin:window|minimize' });
    await wd.bridge({ cmd: 'plugin:window|hide' });
    await hidden(desktop, host.pid, 'Ovra');
    await tray.choose('Open Ovra');
    await until('main shown after "Open Ovra"', async () => ((await main()).length === 1 ? true : undefined));
    expect(await wd.bridge({ cmd: 'plugin:window|is_minimized' })).toEqual({ ok: false });
  });

  it("a second start ends with 0 and shows the first instance's hidden main window", async () => {
    await wd.bridge({ cmd: 'plugin:window|hide' });
    await hidden(desktop, host.pid, 'Ovra');
    const second = await Host.start(desktop, { shareWith: host, automation: false });
    const code = await second.exitWithin(15000);
    await second.stop();
    expect(code).toBe(0);
    expect(second.stdout + second.stderr).toBe('');
    await until('main shown after the second start', async () => ((await main()).length === 1 ? true : undefined));
  });

  it('a second start with "--autostart" ends with 0 and reveals nothing', async () => {
    await wd.bridge({ cmd: 'plugin:window|hide' });
    await hidden(desktop, host.pid, 'Ovra');
    const second = await Host.start(desktop, { shareWith: host, automation: false, args: ['--autostart'] });
    const code = await second.exitWithin(15000);
    await second.stop();
    expect(code).toBe(0);
    await sleep(1500); // more than one listener slice
    expect(await main()).toEqual([]);
    await tray.activate();
    await until('main shown', async () => ((await main()).length === 1 ? true : undefined));
  });

  // Until the last prompt test, the payloads name no item: the prompt page then shows
  // no card and leaves the window's size to the host, whose placement is measured here.
  it('two open_prompt calls at once build one window and show it parked at the bottom right', async () => {
    expect(await wd.bridge({ cmd: 'prompt_payload' })).toEqual({ ok: null });
    expect(await wd.bridge({ cmd: 'close_prompt' })).toEqual({ ok: null }); // no window yet: nothing
    const answers = await wd.executeAsync<unknown[]>(
      `const done = arguments[0];
       const h = window.webkit.messageHandlers.ovra;
       Promise.all([
         h.postMessage({ cmd: 'open_prompt', args: { payload: '{"seq":"a"}' } }),
         h.postMessage({ cmd: 'open_prompt', args: { payload: '{"seq":"b"}' } }),
       ]).then((texts) => done(texts.map((t) => JSON.parse(t))));`,
    );
    expect(answers).toEqual([{ ok: null }, { ok: null }]);
    await shownAt(desktop, host.pid, promptTitle, parked(436, 460));
    // Transparent (32-bit visual), above others, no taskbar entry, no decorations.
    const [id] = await visibleWindows(desktop, host.pid, promptTitle);
    expect((await desktop.run('xwininfo', ['-id', id!])).out).toMatch(/Depth: 32\n/);
    const props = (await desktop.run('xprop', ['-id', id!, '_NET_WM_STATE', '_MOTIF_WM_HINTS'])).out;
    expect(props).toContain('_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE, _NET_WM_STATE_SKIP_TASKBAR');
    expect(props).toContain('_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0,');
    const log = host.logFile('Ovra.log');
    const lines = log.split('\n').filter((l) => l.includes('[app_lib::prompt]'));
    expect(lines.map((l) => l.replace(/^\[[^\]]+\]\[[^\]]+\]/, ''))).toEqual([
      '[app_lib::prompt][INFO] open_prompt: {"seq":"a"}',
      '[app_lib::prompt][INFO] prompt window created',
      '[app_lib::prompt][INFO] prompt window shown',
      '[app_lib::prompt][INFO] open_prompt: {"seq":"b"}',
      '[app_lib::prompt][INFO] prompt window reused',
    ]);
    await sleep(500);
    await desktop.screenshot(join(artifactsDir, 'host-prompt-window.png'));
  });

  it('the prompt page reads the latest payload, is told on reuse, and parks its card', async () => {
    const handles = await until('the prompt view', async () => {
      const hs = await wd.windowHandles();
      return hs.length === 2 ? hs : undefined;
    });
    const promptHandle = handles.find((h) => h !== mainHandle)!;
    await wd.switchTo(promptHandle);
    try {
      await until('the prompt page', async () =>
        (await wd.execute<string | null>('return window.__ovraShell && window.__ovraShell.label;')) === 'prompt'
          ? true
          : undefined,
      );
      expect(await wd.title()).toBe('Ovra');
      expect(await wd.bridge({ cmd: 'prompt_payload' })).toEqual({ ok: '{"seq":"b"}' });
      // A payload that is not text is refused before anything is stored.
      expect(await wd.bridge({ cmd: 'open_prompt', args: { payload: 5 } })).toEqual({
        err: 'invalid args `payload` for command `open_prompt`: invalid type: integer `5`, expected a string',
      });
      expect(await wd.bridge({ cmd: 'prompt_payload' })).toEqual({ ok: '{"seq":"b"}' });
      // From the display: this payload names no item, so the page draws nothing, and the
      // engine's own screenshot waits for a paint that an unchanging page drawn without
      // accelerated compositing never makes.
      await desktop.screenshot(join(artifactsDir, 'host-prompt-page.png'));

      // The card reports its size: the window takes it, left and bottom edges kept.
      expect(await wd.bridge({ cmd: 'park_prompt', args: { width: 300, height: 200.3 } })).toEqual({ ok: null });
      const start = parked(436, 460);
      await shownAt(desktop, host.pid, promptTitle, { x: start.x, y: start.y + 460 - 200, width: 300, height: 200 });
      // Only one size given: parked again at its new size.
      expect(await wd.bridge({ cmd: 'park_prompt', args: { width: 300, height: null } })).toEqual({ ok: null });
      await shownAt(desktop, host.pid, promptTitle, parked(300, 200));
      expect((await wd.bridge({ cmd: 'park_prompt', args: { width: '300' } })).err).toBe(
        'invalid args `width` for command `park_prompt`: invalid type: string "300", expected f64',
      );

      // Listen for the reuse signal, then let the main window's page open it again.
      await wd.executeAsync(`const done = arguments[0];
        window.__events = [];
        window.__ovraShell.receive = (event, payload) => window.__events.push([event, payload]);
        window.webkit.messageHandlers.ovra.postMessage({ cmd: 'plugin:event|listen', args: { event: 'prompt-payload' } }).then((t) => done(JSON.parse(t)));`);
      await wd.switchTo(mainHandle);
      expect(await wd.bridge({ cmd: 'open_prompt', args: { payload: 'é'.repeat(500) } })).toEqual({ ok: null });
      await wd.switchTo(promptHandle);
      await until('the prompt-payload event', async () =>
        (await wd.execute<unknown[]>('return window.__events;')).length > 0 ? true : undefined,
      );
      expect(await wd.execute('return window.__events;')).toEqual([['prompt-payload', null]]);
      expect(await wd.bridge({ cmd: 'prompt_payload' })).toEqual({ ok: 'é'.repeat(500) });
      // The reused window kept its place and size; the log holds 400 characters of the payload.
      await shownAt(desktop, host.pid, promptTitle, parked(300, 200));
      expect(host.logFile('Ovra.log')).toContain(`[INFO] open_prompt: ${'é'.repeat(400)}\n`);

      // close_prompt hides it and keeps the payload; the next open shows it in place.
      expect(await wd.bridge({ cmd: 'close_prompt' })).toEqual({ ok: null });
      await hidden(desktop, host.pid, promptTitle);
      expect(await wd.bridge({ cmd: 'prompt_payload' })).toEqual({ ok: 'é'.repeat(500) });
      expect(host.logFile('Ovra.log')).toContain('[app_lib::prompt][INFO] close_prompt: hiding the prompt window\n');
    } finally {
      await wd.switchTo(mainHandle);
    }
    expect(await wd.bridge({ cmd: 'open_prompt', args: { payload: 'c' } })).toEqual({ ok: null });
    await shownAt(desktop, host.pid, promptTitle, parked(300, 200));
  });

  it('sizes reported back to back keep the bottom edge where it was', async () => {
    await shownAt(desktop, host.pid, promptTitle, parked(300, 200));
    await backToBackSizes(desktop, host, wd);
    expect(await wd.bridge({ cmd: 'park_prompt', args: { width: 300, height: 200 } })).toEqual({ ok: null });
    await shownAt(desktop, host.pid, promptTitle, parked(300, 200));
  });

  it('a prompt window that lies on no monitor is sized and parked again when reused', async () => {
    expect(await wd.bridge({ cmd: 'close_prompt' })).toEqual({ ok: null });
    await hidden(desktop, host.pid, promptTitle);
    // The window is gone from every monitor (as after a change of the display layout).
    const ids = (
      await desktop.run('xdotool', ['search', '--all', '--pid', String(host.pid), '--name', `^${promptTitle}$`])
    ).out
      .trim()
      .split('\n')
      .filter(Boolean);
    for (const id of ids) await desktop.run('xdotool', ['windowmove', id, '4000', '3000']);
    expect(await wd.bridge({ cmd: 'open_prompt', args: { payload: 'd' } })).toEqual({ ok: null });
    await shownAt(desktop, host.pid, promptTitle, parked(436, 460));
  });

  it('closing the prompt window itself is not intercepted; the next open_prompt builds it anew', async () => {
    const handles = await wd.windowHandles();
    await wd.switchTo(handles.find((h) => h !== mainHandle)!);
    try {
      await wd.bridge({ cmd: 'plugin:window|close' }).catch(() => undefined);
    } finally {
      await wd.switchTo(mainHandle);
    }
    await hidden(desktop, host.pid, promptTitle);
    expect(await wd.bridge({ cmd: 'close_prompt' })).toEqual({ ok: null });
    const before = host.logFile('Ovra.log').split('prompt window created').length;
    expect(await wd.bridge({ cmd: 'open_prompt', args: { payload: 'e' } })).toEqual({ ok: null });
    await shownAt(desktop, host.pid, promptTitle, parked(436, 460));
    expect(host.logFile('Ovra.log').split('prompt window created').length).toBe(before + 1);
    expect(await host.exitWithin(100)).toBeUndefined();
  });

  it("the prompt page shows the item's card and the window takes the card's height, bottom edge kept", async () => {
    const item = {
      id: 'app-7',
      name: 'Example Updater',
      path: '/opt/example/updater',
      vendor: 'Example',
      sig: 'unsigned',
      dest: '203.0.113.9:443',
    };
    expect(
      await wd.bridge({
        cmd: 'open_prompt',
        args: { payload: JSON.stringify({ item, theme: 'dark', accent: '#3b82f6' }) },
      }),
    ).toEqual({ ok: null });
    const handles = await wd.windowHandles();
    await wd.switchTo(handles.find((h) => h !== mainHandle)!);
    try {
      const readCard = () =>
        wd.execute<{ width: number; height: number; text: string } | null>(
          `const el = document.querySelector('[data-view="prompt"]');
           if (!el) return null;
           const r = el.getBoundingClientRect();
           return { width: r.width, height: r.height, text: el.innerText };`,
        );
      // The card may still grow (fonts, the service's detail): wait until the window
      // and the card agree, then check the agreement itself.
      const start = parked(436, 460);
      const fits = (card: { width: number; height: number }, r: Rect) =>
        r.x === start.x && r.width === 436 && r.height === Math.round(card.height) && r.y + r.height === start.y + 460;
      let seen: unknown;
      const card = await until("the window to take the card's height", async () => {
        const c = await readCard();
        const ids = await visibleWindows(desktop, host.pid, promptTitle);
        if (!c || ids.length !== 1) return undefined;
        const r = await rectOf(desktop, ids[0]!);
        seen = { card: c, window: r };
        return fits(c, r) ? c : undefined;
      }).catch((e: Error) => {
        throw new Error(`${e.message}; last seen ${JSON.stringify(seen)}`);
      });
      expect(card.text).toContain('Example Updater');
      expect(card.width).toBe(436);
      expect(card.height).toBeGreaterThan(100);
      expect(Math.round(card.height)).not.toBe(460);
      await sleep(300);
      await desktop.screenshot(join(artifactsDir, 'host-prompt-card.png'));
    } finally {
      await wd.switchTo(mainHandle);
    }
  });

  it('lets the page read the clipboard without a prompt, with a click and without one', async () => {
    await wd.execute(`
      document.body.insertAdjacentHTML('beforeend',
        '<textarea id="clip-src">copied by the page 7f3a</textarea>' +
        '<button id="clip-copy">copy</button><button id="clip-read">read</button>');
      document.getElementById('clip-copy').onclick = () => {
        const t = document.getElementById('clip-src'); t.focus(); t.select();
        window.__copied = document.execCommand('copy');
      };
      document.getElementById('clip-read').onclick = () => {
        navigator.clipboard.readText().then((t) => (window.__clip = { text: t }), (e) => (window.__clip = { error: String(e) }));
      };`);
    await wd.click('#clip-copy');
    expect(await wd.execute('return window.__copied;')).toBe(true);
    await wd.click('#clip-read');
    const got = await until(
      'the clipboard read',
      async () => (await wd.execute<unknown>('return window.__clip || null;')) ?? undefined,
    );
    expect(got).toEqual({ text: 'copied by the page 7f3a' });

    // The self-clearing clipboard's road, long after any click: write, read back, and
    // clear only what is still the text it wrote.
    const cleared = await wd.executeAsync<unknown>(
      `const done = arguments[0];
       setTimeout(async () => {
         try {
           await navigator.clipboard.writeText('a generated secret');
           const back = await navigator.clipboard.readText();
           if (back === 'a generated secret') await navigator.clipboard.writeText('');
           done({ back, after: await navigator.clipboard.readText() });
         } catch (e) { done({ error: String(e) }); }
       }, 100);`,
    );
    expect(cleared).toEqual({ back: 'a generated secret', after: '' });
  });

  it('gives no clipboard read to a page or frame of another origin', async () => {
    await wd.execute(`
      const t = document.createElement('textarea'); t.value = 'not for others'; document.body.append(t);
      t.select(); document.execCommand('copy');`);
    const read = `navigator.clipboard.readText().then((t) => ({ text: t }), (e) => ({ error: e.name }))`;
    // A frame with an opaque origin inside the application's own page.
    const frame = await wd.executeAsync<unknown>(
      `const done = arguments[0];
       window.addEventListener('message', (e) => done(e.data), { once: true });
       const f = document.createElement('iframe');
       f.sandbox = 'allow-scripts';
       f.srcdoc = '<script>${read}.then((r) => parent.postMessage({ ...r, origin: window.origin, paste: document.execCommand("paste") }, "*"))<\/script>';
       document.body.append(f);`,
    );
    expect(frame).toEqual({ error: 'NotAllowedError', origin: 'null', paste: false });
    // A page of no origin of ours in the view itself: no clipboard interface (not a
    // secure context), and a paste from script gets nothing.
    await wd.navigate('about:blank');
    expect(
      await wd.execute(`const t = document.createElement('textarea'); document.body.append(t); t.focus();
        return { api: 'clipboard' in navigator, paste: document.execCommand('paste'), value: t.value };`),
    ).toEqual({ api: false, paste: false, value: '' });
    await wd.navigate('ovra://app/index.html');
    expect(await wd.executeAsync(`const done = arguments[0]; ${read}.then(done);`)).toEqual({ text: 'not for others' });
  });

  it('"Quit" in the tray menu ends the program with 0, also while the prompt is shown', async () => {
    await tray.choose('Quit');
    expect(await host.exitWithin(10000)).toBe(0);
  });
});

describe.skipIf(!haveHost)('desktop host instance across starts', () => {
  let desktop: Desktop;
  beforeAll(async () => {
    desktop = await Desktop.start();
  });
  afterAll(async () => desktop?.stop());

  it('a killed first instance does not block the next start', async () => {
    const first = await Host.start(desktop, { automation: false });
    try {
      await until(
        'the first window',
        async () => ((await visibleWindows(desktop, first.pid, 'Ovra')).length ? true : undefined),
        15000,
      );
      await first.kill();
      const next = await Host.start(desktop, { shareWith: first, automation: false });
      try {
        await until(
          'the next window',
          async () => ((await visibleWindows(desktop, next.pid, 'Ovra')).length ? true : undefined),
          15000,
        );
        expect(await next.exitWithin(500)).toBeUndefined();
      } finally {
        await next.stop();
      }
    } finally {
      await first.stop();
    }
  });

  it("keeps the pages' local storage across a restart, in a private profile folder", async () => {
    const first = await Host.start(desktop);
    try {
      const wd = await WebDriver.attach(first);
      try {
        await wd.execute(`localStorage.setItem('ovra.e2e.kept', 'column 212');`);
      } finally {
        await wd.close();
      }
      await (await TrayHost.find(desktop, first.pid)).choose('Quit');
      expect(await first.exitWithin(10000)).toBe(0);
      const profile = join(first.dir, 'data', 'pro.kelv.ovra', 'webview');
      for (const folder of [join(first.dir, 'data', 'pro.kelv.ovra'), profile, join(profile, 'cache')])
        expect(statSync(folder).mode & 0o777, folder).toBe(0o700);
      const next = await Host.start(desktop, { shareWith: first });
      try {
        const wd2 = await WebDriver.attach(next);
        try {
          expect(await wd2.execute(`return localStorage.getItem('ovra.e2e.kept');`)).toBe('column 212');
        } finally {
          await wd2.close();
        }
      } finally {
        await next.stop();
      }
    } finally {
      await first.stop();
    }
  });

  it('"Quit" answers the menu event and ends with 0, 50 starts in a row', async () => {
    // The reply to the tray host's menu event must reach it before the process ends.
    for (let run = 1; run <= 50; run++) {
      const host = await Host.start(desktop, { automation: false });
      try {
        const tray = await TrayHost.find(desktop, host.pid);
        await until('the main window', async () =>
          (await visibleWindows(desktop, host.pid, 'Ovra')).length ? true : undefined,
        );
        await tray.choose('Quit').catch((e: Error) => {
          throw new Error(`run ${run}: ${e.message}`);
        });
        expect(await host.exitWithin(10000), `run ${run}`).toBe(0);
      } finally {
        await host.stop();
      }
    }
  }, 300000);

  it('started with "--autostart": hidden, in the tray, shown by Activate', async () => {
    const host = await Host.start(desktop, { automation: false, args: ['--autostart'] });
    try {
      const tray = await TrayHost.find(desktop, host.pid);
      await sleep(1000);
      expect(await visibleWindows(desktop, host.pid, 'Ovra')).toEqual([]);
      await tray.activate();
      await until('main shown', async () =>
        (await visibleWindows(desktop, host.pid, 'Ovra')).length ? true : undefined,
      );
    } finally {
      await host.stop();
    }
  });
});

describe.skipIf(!haveHost)('prompt placement at scale factor 2', () => {
  let desktop: Desktop;
  let host: Host;
  let wd: WebDriver;

  beforeAll(async () => {
    desktop = await Desktop.start();
    host = await Host.start(desktop, { env: { GDK_SCALE: '2' } });
    wd = await WebDriver.attach(host);
  });
  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
  });

  it('parks and resizes in physical pixels: logical sizes and the margin times two', async () => {
    expect(await wd.bridge({ cmd: 'open_prompt', args: { payload: '{}' } })).toEqual({ ok: null });
    // 436 x 460 logical is 872 x 920 physical; 22 logical pixels of margin are 44.
    const start = { x: 1920 - 872 - 44, y: 1080 - 920 - 44, width: 872, height: 920 };
    await shownAt(desktop, host.pid, promptTitle, start);
    expect(await wd.bridge({ cmd: 'park_prompt', args: { width: 300, height: 200 } })).toEqual({ ok: null });
    await shownAt(desktop, host.pid, promptTitle, { x: start.x, y: start.y + 920 - 400, width: 600, height: 400 });
    expect(await wd.bridge({ cmd: 'park_prompt', args: {} })).toEqual({ ok: null });
    await shownAt(desktop, host.pid, promptTitle, { x: 1920 - 600 - 44, y: 1080 - 400 - 44, width: 600, height: 400 });
  });
});

describe.skipIf(!haveHost || !haveWindowManager)('windows under a window manager', () => {
  let desktop: Desktop;
  let host: Host;
  let wd: WebDriver;

  beforeAll(async () => {
    desktop = await Desktop.start();
    await desktop.startWindowManager();
    host = await Host.start(desktop);
    wd = await WebDriver.attach(host);
  });
  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
  });

  it('the prompt window keeps its place across hide and show, and back-to-back sizes keep its bottom edge', async () => {
    expect(await wd.bridge({ cmd: 'open_prompt', args: { payload: '{}' } })).toEqual({ ok: null });
    await shownAt(desktop, host.pid, promptTitle, parked(436, 460));
    expect(await wd.bridge({ cmd: 'park_prompt', args: { width: 300, height: 200 } })).toEqual({ ok: null });
    const start = parked(436, 460);
    const placed = { x: start.x, y: start.y + 460 - 200, width: 300, height: 200 };
    await shownAt(desktop, host.pid, promptTitle, placed);
    for (let i = 0; i < 2; i++) {
      expect(await wd.bridge({ cmd: 'close_prompt' })).toEqual({ ok: null });
      await hidden(desktop, host.pid, promptTitle);
      expect(await wd.bridge({ cmd: 'open_prompt', args: { payload: '{}' } })).toEqual({ ok: null });
      await shownAt(desktop, host.pid, promptTitle, placed);
    }
    await backToBackSizes(desktop, host, wd);
  });

  it("hidden and shown again back to back, the next card's size at once: the window keeps its place", async () => {
    // As after an answer: the window hides, the next request shows it again a few
    // milliseconds later, and the new card reports its size right away, while the window
    // manager is still letting go of the window or taking it back.
    const before = await rectOf(desktop, (await visibleWindows(desktop, host.pid, promptTitle))[0]!);
    const bottom = before.y + before.height;
    const orders = [
      ['close', 'open', 'park'],
      ['close', 'park', 'open'],
      ['close', 'open', 'close', 'open', 'park'],
      ['park', 'close', 'open'],
    ];
    for (const [i, order] of orders.entries()) {
      const height = 240 + i * 20;
      await wd.executeAsync(
        `const [order, height] = arguments; const done = arguments[arguments.length - 1];
         const h = window.webkit.messageHandlers.ovra;
         const calls = { close: { cmd: 'close_prompt', args: {} }, open: { cmd: 'open_prompt', args: { payload: '{}' } }, park: { cmd: 'park_prompt', args: { width: 300, height } } };
         order.reduce((p, k) => p.then(() => h.postMessage(calls[k])), Promise.resolve()).then(done, done);`,
        [order, height],
      );
      await shownAt(desktop, host.pid, promptTitle, { x: before.x, y: bottom - height, width: 300, height });
    }
  });

  it('the main window comes back where it was hidden', async () => {
    const [id] = await visibleWindows(desktop, host.pid, 'Ovra');
    await desktop.run('xdotool', ['windowmove', '--sync', id!, '180', '90']);
    const at = await until('the main window moved', async () => {
      const r = await rectOf(desktop, id!);
      return r.x === 180 && r.y === 90 ? r : undefined;
    });
    expect(await wd.bridge({ cmd: 'plugin:window|hide' })).toEqual({ ok: null });
    await hidden(desktop, host.pid, 'Ovra');
    expect(await wd.bridge({ cmd: 'plugin:window|show' })).toEqual({ ok: null });
    await shownAt(desktop, host.pid, 'Ovra', at);
  });
  it('a second start hands over its launch time: the window comes to the front with the focus', async () => {
    const [main] = await visibleWindows(desktop, host.pid, 'Ovra');
    const other = spawn('xmessage', ['-geometry', '+40+40', 'another program'], {
      env: { ...process.env, ...desktop.env() },
      stdio: 'ignore',
    });
    try {
      const otherId = await until(
        'the other window',
        async () =>
          (await desktop.run('xdotool', ['search', '--onlyvisible', '--class', 'xmessage'])).out
            .trim()
            .split('\n')
            .filter(Boolean)[0],
      );
      const activeWindow = async () =>
        Number((await desktop.run('xprop', ['-root', '_NET_ACTIVE_WINDOW'])).out.match(/# (0x[0-9a-f]+)/)?.[1] ?? 0);
      // The user works in the other window: it has the focus and the latest user action.
      const workInOther = async () => {
        await desktop.run('xdotool', ['windowactivate', '--sync', otherId]);
        await desktop.run('xdotool', ['mousemove', '--window', otherId, '5', '5', 'click', '1']);
        await until('the other window focused', async () =>
          (await activeWindow()) === Number(otherId) ? true : undefined,
        );
      };
      const secondStart = async (env: NodeJS.ProcessEnv = {}) => {
        const second = await Host.start(desktop, { shareWith: host, automation: false, env });
        const code = await second.exitWithin(15000);
        await second.stop();
        expect(code).toBe(0);
      };

      // The user time that the window manager weighs (on the window, or on the helper
      // window it names).
      const userTime = async () => {
        const own = (await desktop.run('xprop', ['-id', main!, '_NET_WM_USER_TIME', '_NET_WM_USER_TIME_WINDOW'])).out;
        const holder = own.match(/_NET_WM_USER_TIME_WINDOW\(WINDOW\): window id # (0x[0-9a-f]+)/)?.[1];
        const there = holder ? (await desktop.run('xprop', ['-id', holder, '_NET_WM_USER_TIME'])).out : '';
        return Math.max(...[own, there].map((t) => Number(t.match(/_NET_WM_USER_TIME\(CARDINAL\) = (\d+)/)?.[1] ?? 0)));
      };
      const before = await userTime();

      // Without a display the second start has no launch time: its message is the bare
      // byte of older versions, which reveals and hands over nothing.
      await workInOther();
      await secondStart({ DISPLAY: '' });
      await sleep(1000);
      expect(await userTime()).toBe(before);

      // A second start hands over its launch time, after the user's last action: the
      // window comes to the front with the focus.
      await workInOther();
      await secondStart();
      await until('main focused', async () => ((await activeWindow()) === Number(main) ? true : undefined));
      expect(await userTime()).toBeGreaterThan(before);
      const stack = (await desktop.run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'])).out
        .trim()
        .split(/[ ,]+/)
        .map(Number);
      expect(stack.indexOf(Number(main))).toBeGreaterThan(stack.indexOf(Number(otherId))); // above the other window

      // A desktop's start-up id is handed on to the window with its time.
      await workInOther();
      const now = await userTime();
      await secondStart({ DESKTOP_STARTUP_ID: `launcher-7-e2e_TIME${now + 1}` });
      await until('main focused', async () => ((await activeWindow()) === Number(main) ? true : undefined));
      expect((await desktop.run('xprop', ['-id', main!, '_NET_STARTUP_ID'])).out).toContain(
        `"launcher-7-e2e_TIME${now + 1}"`,
      );

      // Hidden in the tray: shown, in front, with the focus.
      expect(await wd.bridge({ cmd: 'plugin:window|hide' })).toEqual({ ok: null });
      await hidden(desktop, host.pid, 'Ovra');
      await workInOther();
      await secondStart();
      await until('main shown and focused', async () =>
        (await visibleWindows(desktop, host.pid, 'Ovra')).length === 1 && (await activeWindow()) === Number(main)
          ? true
          : undefined,
      );
    } finally {
      other.kill();
    }
  });

  it('the main window resizes from its corner and its left edge, never below 1180 x 700, and not while maximised', async () => {
    // The parked prompt window would lie over the main window's corner.
    expect(await wd.bridge({ cmd: 'close_prompt' })).toEqual({ ok: null });
    await hidden(desktop, host.pid, promptTitle);
    const [id] = await visibleWindows(desktop, host.pid, 'Ovra');
    // A press on the window's edge band, moved in steps, as a hand would.
    const drag = async (from: [number, number], to: [number, number]) => {
      await desktop.run('xdotool', ['mousemove', String(from[0]), String(from[1])]);
      await sleep(50);
      await desktop.run('xdotool', ['mousedown', '1']);
      for (let k = 1; k <= 8; k++) {
        const x = Math.round(from[0] + ((to[0] - from[0]) * k) / 8),
          y = Math.round(from[1] + ((to[1] - from[1]) * k) / 8);
        await desktop.run('xdotool', ['mousemove', String(x), String(y)]);
        await sleep(20);
      }
      await desktop.run('xdotool', ['mouseup', '1']);
    };
    const settled = async (what: string, want: (r: Rect) => boolean) => {
      let last: Rect | undefined;
      return until(what, async () => {
        last = await rectOf(desktop, id!);
        return want(last) ? last : undefined;
      }).catch((e: Error) => {
        throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
      });
    };
    const r0 = await rectOf(desktop, id!);
    await drag([r0.x + r0.width - 2, r0.y + r0.height - 2], [r0.x + r0.width - 202, r0.y + r0.height - 102]);
    const r1 = await settled('the corner drag', (r) => r.width === r0.width - 200 && r.height === r0.height - 100);
    expect([r1.x, r1.y]).toEqual([r0.x, r0.y]); // the opposite corner stays
    await drag([r1.x + 2, r1.y + Math.round(r1.height / 2)], [r1.x - 98, r1.y + Math.round(r1.height / 2)]);
    const r2 = await settled('the left edge drag', (r) => r.width === r1.width + 100);
    expect(r2).toEqual({ x: r1.x - 100, y: r1.y, width: r1.width + 100, height: r1.height }); // the right edge stays
    // Far inward: the window stops at its minimum size.
    await drag([r2.x + r2.width - 2, r2.y + r2.height - 2], [r2.x + 300, r2.y + 200]);
    const small = await settled('the minimum size', (r) => r.width === 1180 && r.height === 700);
    await sleep(300);
    expect(await rectOf(desktop, id!)).toEqual(small);
    await desktop.screenshot(join(artifactsDir, 'host-main-resized.png'));

    // Maximised, the window has no edges: a press at its corner resizes nothing.
    expect(await wd.bridge({ cmd: 'plugin:window|toggle_maximize' })).toEqual({ ok: null });
    const max = await settled('maximised', (r) => r.width === monitor.width);
    await drag([max.x + max.width - 2, max.y + max.height - 2], [max.x + max.width - 400, max.y + max.height - 300]);
    await sleep(500);
    expect(await rectOf(desktop, id!)).toEqual(max);
    expect(await wd.bridge({ cmd: 'plugin:window|is_maximized' })).toEqual({ ok: true });
    expect(await wd.bridge({ cmd: 'plugin:window|toggle_maximize' })).toEqual({ ok: null });
    await settled('restored', (r) => r.width === small.width && r.height === small.height);
  });
});
