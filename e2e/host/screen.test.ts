// The real host on screens smaller than its main window's configured 1560 x 940: the
// window opens fitted to the screen's work area, never below its minimum size of
// 1180 x 700, and lies wholly on screen. Checked from outside (xdotool), with and without a
// window manager (the README's xvfb-run gives none).
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { artifactsDir, Desktop, haveWindowManager, Host, hostBinary, sleep, waitFor } from '../lib/host.js';

const haveHost = existsSync(hostBinary);

interface Case {
  screen: string;
  wm: boolean;
  size: string;
  onScreen: boolean;
}

const cases: Case[] = [
  { screen: '1280x1024', wm: false, size: '1280x940', onScreen: true },
  { screen: '1280x1024', wm: true, size: '1280x940', onScreen: true },
  // Narrower than the minimum width: the minimum holds, the height fits.
  { screen: '1024x768', wm: false, size: '1180x768', onScreen: false },
];

describe.skipIf(!haveHost)('main window on a small screen', () => {
  it.each(cases.filter((c) => !c.wm || haveWindowManager))(
    'on $screen (window manager: $wm) it opens at $size',
    async ({ screen, wm, size, onScreen }) => {
      const desktop = await Desktop.start({ screen });
      let host: Host | undefined;
      try {
        if (wm) await desktop.startWindowManager();
        host = await Host.start(desktop, { automation: false });
        const win = await waitFor(
          'the main window',
          async () =>
            (await desktop.run('xdotool', ['search', '--onlyvisible', '--name', '^Ovra$'])).out.trim().split('\n')[0] ||
            undefined,
        );
        const geometry = async () => {
          const out = (await desktop.run('xdotool', ['getwindowgeometry', win])).out;
          const pos = /Position: (-?\d+),(-?\d+)/.exec(out);
          const dim = /Geometry: (\d+)x(\d+)/.exec(out);
          return pos && dim
            ? { x: Number(pos[1]), y: Number(pos[2]), w: Number(dim[1]), h: Number(dim[2]) }
            : undefined;
        };
        const g = await waitFor(`the window at ${size}`, async () => {
          const now = await geometry();
          return now && `${now.w}x${now.h}` === size ? now : undefined;
        });
        const [sw, sh] = screen.split('x').map(Number) as [number, number];
        if (onScreen) {
          // Left and top edges on screen, and nothing past the right or bottom edge.
          expect(g.x).toBeGreaterThanOrEqual(0);
          expect(g.y).toBeGreaterThanOrEqual(0);
          expect(g.x + g.w).toBeLessThanOrEqual(sw);
          expect(g.y + g.h).toBeLessThanOrEqual(sh);
        }
        // It keeps that size once the page has drawn.
        await sleep(1500);
        const later = await geometry();
        expect(later && `${later.w}x${later.h}`).toBe(size);
        await desktop.screenshot(join(artifactsDir, `host-main-window-${screen}${wm ? '-wm' : ''}.png`));
      } finally {
        await host?.stop();
        await desktop.stop();
      }
    },
    60_000,
  );
});
