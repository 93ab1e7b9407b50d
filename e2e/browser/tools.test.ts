// Browser mode, the offline tools in Chromium, each opened in the Tools lens of the shipped
// pages against ovra-sim: the subnet calculator's default card, the password copy that empties
// the clipboard 30 s later only while it still holds the password (on a fake page clock), a
// passphrase-protected Ed25519 key made by Chromium's WebCrypto that ssh-keygen opens, its
// download, and a screenshot of every tool.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium, pauseClockAhead } from '../lib/chromium.js';
import { answerWaitingApps, REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');

/** The instrument list's label of each utility tool. */
const labels: Record<string, string> = {
  subnet: 'Subnet calc',
  pass: 'Passwords',
  case: 'Text case',
  size: 'Size & speed',
  keys: 'Keypairs',
  rport: 'Random port',
  mac: 'Random MAC',
};

let keyDir = '';
let sim: Sim;
let browser: Browser;
const contexts: BrowserContext[] = [];

interface OpenTool {
  page: Page;
  /** The tool's panel in the Tools lens. */
  panel: Locator;
}

async function openTool(key: string, { fakeClock = false } = {}): Promise<OpenTool> {
  const context = await browser.newContext({
    viewport: { width: 1100, height: 900 },
    permissions: ['clipboard-read', 'clipboard-write'],
    acceptDownloads: true,
  });
  contexts.push(context);
  if (fakeClock) await context.clock.install();
  const page = await context.newPage();
  await page.goto(sim.link);
  await page.getByRole('navigation', { name: 'Lenses' }).getByRole('button', { name: 'Tools' }).click();
  const label = labels[key] ?? key;
  await page
    .getByRole('navigation', { name: 'Instruments' })
    .getByRole('button', { name: new RegExp(`^${label}`) })
    .click();
  // The shown panel (a tool with sessions names its panel after the session's tab).
  const panel = page.locator('[id^="panel-"]:not([hidden])');
  await panel.getByRole('heading', { level: 2 }).waitFor();
  return { page, panel };
}

/** A screenshot of the window with the whole tool in view: fonts loaded, the viewport tall enough. */
async function shoot({ page, panel }: OpenTool, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  const bottom = await panel.evaluate((el) => el.getBoundingClientRect().top + el.scrollHeight);
  await page.setViewportSize({ width: 1100, height: Math.min(4000, Math.max(900, Math.ceil(bottom) + 24)) });
  await page.screenshot({ path: join(ARTIFACTS, name) });
}

const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText());

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  keyDir = mkdtempSync(join(tmpdir(), 'ovra-browser-keys-'));
  [sim, browser] = await Promise.all([startSim({ pace: 0 }), launchChromium()]);
  // The world's own connection requests are answered first, so no card covers the lens.
  await answerWaitingApps(sim);
}, 120_000);
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
  if (keyDir) rmSync(keyDir, { recursive: true, force: true });
});

describe('offline tools in the browser', () => {
  it('the subnet calculator opens on 192.168.1.68 /28 with its sixteen sibling networks', async () => {
    const tool = await openTool('subnet');
    const { page, panel } = tool;
    const card = panel.getByTestId('subnet-card');
    for (const text of [
      '192.168.1.68 /28',
      '255.255.255.240',
      '0.0.0.15',
      '192.168.1.79',
      '192.168.1.65  —  192.168.1.78',
      '192.168.1.64/28',
      '68.1.168.192.in-addr.arpa',
    ]) {
      expect(await card.getByText(text, { exact: true }).count(), text).toBe(1);
    }
    const siblings = panel.getByTestId('siblings');
    expect(await siblings.getByText('All 16 of the possible /28 networks in 192.168.1.0/24').count()).toBe(1);
    expect(await siblings.locator('tbody tr').count()).toBe(16);
    expect(await siblings.locator('tbody tr').nth(4).getAttribute('data-current')).toBe('true');
    await panel.getByText('Copy all').click();
    expect((await clipboard(page)).split('\n')[1]).toBe('  Address             192.168.1.68 /28');
    await shoot(tool, 'tool-subnet.png');
  });

  it('a copied password is cleared after 30 s while the clipboard still holds it, and only then', async () => {
    const tool = await openTool('pass', { fakeClock: true });
    const { page, panel } = tool;
    await pauseClockAhead(page, 10);
    const password = (await panel.getByTestId('password').textContent()) ?? '';
    expect(password).toHaveLength(20);
    await panel.getByRole('button', { name: 'Copy', exact: true }).click();
    await expect.poll(() => clipboard(page)).toBe(password);
    await page.clock.runFor(29_000);
    expect(await clipboard(page)).toBe(password);
    await page.clock.runFor(1_500);
    await expect.poll(() => clipboard(page)).toBe('');
    expect(await panel.getByTestId('history-row').count()).toBe(1);

    // Copied again from the history, then the user copies something else: left alone.
    await panel.getByTestId('history-row').getByRole('button', { name: 'Copy' }).click();
    await expect.poll(() => clipboard(page)).toBe(password);
    await page.evaluate(() => navigator.clipboard.writeText('the user’s own text'));
    await page.clock.runFor(31_000);
    await new Promise((r) => setTimeout(r, 200));
    expect(await clipboard(page)).toBe('the user’s own text');
    expect(await panel.getByTestId('history-row').count()).toBe(1);
    await shoot(tool, 'tool-password.png');
  });

  it('makes an encrypted Ed25519 OpenSSH key in Chromium that ssh-keygen opens, and downloads it', async () => {
    const tool = await openTool('keys');
    const { page, panel } = tool;
    await panel.getByLabel('SSH comment').fill('ann lee');
    await panel.getByLabel('Passphrase (optional)').fill('s3cret phrase');
    await panel.getByLabel('Confirm passphrase').fill('s3cret phrase');
    await panel.getByText('Generate keypair').click();
    const openssh = panel.locator('[data-block="id_ed25519"] [data-testid="key-text"]');
    await expect.poll(() => openssh.textContent(), { timeout: 30_000 }).toMatch(/^-----BEGIN OPENSSH PRIVATE KEY-----/);
    const sshLine = (await panel.locator('[data-block="id_ed25519.pub"] [data-testid="key-text"]').textContent()) ?? '';
    expect(sshLine).toMatch(/^ssh-ed25519 \S+ ann_lee$/);
    expect(await panel.getByText('Private key (OpenSSH, encrypted)').count()).toBe(1);
    // The secret block is blurred until revealed.
    expect(await openssh.evaluate((el) => getComputedStyle(el).filter)).toContain('blur');

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      panel.locator('[data-block="id_ed25519"]').getByRole('button', { name: 'Download' }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('id_ed25519');
    const file = join(keyDir, 'id_ed25519');
    await download.saveAs(file);
    expect(readFileSync(file, 'utf8')).toBe((await openssh.textContent()) + '\n');
    spawnSync('chmod', ['600', file]);
    const read = spawnSync('ssh-keygen', ['-y', '-P', 's3cret phrase', '-f', file], { encoding: 'utf8' });
    expect(read.status).toBe(0);
    expect(read.stdout.trim()).toBe(sshLine);

    // The PKCS#8 key opens with openssl under the same passphrase.
    const pem = join(keyDir, 'private.pem');
    writeFileSync(
      pem,
      (await panel.locator('[data-block="private.pem"] [data-testid="key-text"]').textContent()) + '\n',
    );
    const pub = spawnSync('openssl', ['pkey', '-in', pem, '-pubout', '-passin', 'env:KEY_PASS'], {
      encoding: 'utf8',
      env: { ...process.env, KEY_PASS: 's3cret phrase' },
    });
    expect(pub.status).toBe(0);
    expect(pub.stdout.trim()).toBe(
      await panel.locator('[data-block="public.pem"] [data-testid="key-text"]').textContent(),
    );
    await shoot(tool, 'tool-keys.png');
  });

  it.each(['case', 'size', 'rport', 'mac'])('shows the %s tool', async (key) => {
    const tool = await openTool(key);
    const { page, panel } = tool;
    if (key === 'case') await panel.getByLabel('Text').fill('the lord of the rings. hello, World!');
    if (key === 'rport') await panel.getByLabel('How many').fill('5');
    await shoot(tool, `tool-${key}.png`);
    const text = (await panel.textContent()) ?? '';
    const expected: Record<string, string> = {
      case: 'The Lord of the Rings. Hello, World!',
      size: '1862.65',
      rport: 'Ports',
      mac: 'MAC address',
    };
    expect(text).toContain(expected[key]);
  });
});
