// Browser-mode helpers for the lens suites: a signed-in main window in a context of its own,
// the lens chosen on the rail, screenshots of it in both themes, and the service calls the
// page was answered.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { artifactsDir as ARTIFACTS } from './host.js';
import type { Sim } from './sim.js';

export interface MainWindowTab {
  context: BrowserContext;
  page: Page;
  /** Console lines and page errors of the tab. */
  console: string[];
}

export interface MainWindowOptions {
  viewport?: { width: number; height: number };
  /** Permissions granted to the service's origin, e.g. ['clipboard-read', 'clipboard-write']. */
  permissions?: string[];
  /** Runs on the page before it loads (routes, init scripts). */
  before?: (page: Page) => Promise<void>;
  /** The address to open; the simulator's link with its token by default. */
  url?: string;
}

export async function openMainWindow(browser: Browser, sim: Sim, o: MainWindowOptions = {}): Promise<MainWindowTab> {
  const context = await browser.newContext({ viewport: o.viewport ?? { width: 1360, height: 900 } });
  if (o.permissions) await context.grantPermissions(o.permissions, { origin: sim.http });
  const page = await context.newPage();
  const tab: MainWindowTab = { context, page, console: [] };
  page.on('console', (m) => tab.console.push(m.text()));
  page.on('pageerror', (e) => tab.console.push(`pageerror: ${e.message}`));
  await o.before?.(page);
  await page.goto(o.url ?? sim.link);
  await page.locator('[data-view="main"]').waitFor();
  return tab;
}

/** Shows a lens by its rail label and waits for its view. */
export async function showLens(page: Page, label: string, key: string): Promise<void> {
  await page.getByRole('navigation', { name: 'Lenses' }).getByRole('button', { name: label, exact: true }).click();
  await page.locator(`section[data-lens="${key}"]`).waitFor();
}

/** Screenshots of the page in the dark theme it starts with, then in the light one (left on). */
export async function shootBothThemes(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  const main = page.locator('[data-view="main"]');
  const background = () => main.evaluate((el) => getComputedStyle(el).backgroundColor);
  if ((await background()) !== 'rgb(14, 16, 19)') throw new Error('the main window is not in the dark theme');
  // no hover effect in the pictures
  await page.mouse.move(1, 1);
  await page.screenshot({ path: join(ARTIFACTS, `${name}-dark.png`) });
  await page.getByRole('button', { name: 'Theme' }).click();
  await page.mouse.move(1, 1);
  for (let i = 0; i < 50 && (await background()) !== 'rgb(247, 248, 249)'; i++) await page.waitForTimeout(20);
  // colour transitions of the controls run 0.2 s
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(ARTIFACTS, `${name}-light.png`) });
}

export interface RpcSeen {
  method: string;
  params: Record<string, unknown>;
  result: unknown;
}

/**
 * Every answered service call of the page on the browser road, in the order the answers
 * came: what the page was given, to compare with what it draws.
 */
export function recordRpc(page: Page): RpcSeen[] {
  const seen: RpcSeen[] = [];
  page.on('response', (res) => {
    const req = res.request();
    if (req.method() !== 'POST' || !res.url().endsWith('/rpc') || res.status() !== 200) return;
    void res.json().then(
      (answer: { result?: unknown }) => {
        const body = JSON.parse(req.postData() ?? '{}') as { method: string; params?: Record<string, unknown> };
        seen.push({ method: body.method, params: body.params ?? {}, result: answer.result });
      },
      () => undefined,
    );
  });
  return seen;
}

/** The result of the last answered call of `method` whose params hold `match`. */
export function lastAnswer<T>(
  seen: readonly RpcSeen[],
  method: string,
  match: Record<string, unknown> = {},
): T | undefined {
  for (let i = seen.length - 1; i >= 0; i--) {
    const s = seen[i]!;
    if (s.method === method && Object.entries(match).every(([k, v]) => s.params[k] === v)) return s.result as T;
  }
  return undefined;
}
