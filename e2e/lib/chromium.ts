// launchChromium: Playwright (playwright-core) driving Debian's own Chromium; no browser
// download. The binary comes from $CHROMIUM, else the first chromium on PATH.
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium, type Browser, type LaunchOptions, type Page } from 'playwright-core';

export const CHROMIUM_FLAGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function findChromium(env: NodeJS.ProcessEnv = process.env): string {
  if (env.CHROMIUM) return env.CHROMIUM;
  for (const dir of (env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      try {
        accessSync(p, constants.X_OK);
        return p;
      } catch {
        /* not here */
      }
    }
  }
  throw new Error('Chromium not found: install the Debian package chromium, or set CHROMIUM');
}

/** Headless unless told otherwise (a window needs DISPLAY, e.g. from startXvfb). */
export function launchChromium(opts: LaunchOptions = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    ...opts,
    args: [...CHROMIUM_FLAGS, ...(opts.args ?? [])],
  });
}

/**
 * Pauses a page's installed fake clock `aheadMs` past the page's present time. The page runs
 * on while its time is read, and a busy page can pass that moment before the pause arrives
 * (Playwright then refuses to go back): read the time again and ask once more.
 */
export async function pauseClockAhead(page: Page, aheadMs: number): Promise<void> {
  for (let tries = 1; ; tries++) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + aheadMs);
      return;
    } catch (e) {
      if (tries >= 5 || !String(e).includes('fast-forward to the past')) throw e;
    }
  }
}
