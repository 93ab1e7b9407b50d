// Browser mode, the offline tools in Chromium: the subnet calculator's default card, the
// password copy that empties the clipboard 30 s later only while it still holds the password
// (on a fake page clock), a passphrase-protected Ed25519 key made by Chromium's WebCrypto
// that ssh-keygen opens, its download, and a screenshot of every tool.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { ensureSimBuilt } from '../lib/build.js';
import { launchChromium, pauseClockAhead } from '../lib/chromium.js';
import { buildProbePages } from '../lib/probe.js';
import { REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const ARTIFACTS = join(REPO_ROOT, 'e2e/artifacts');
const TOOLS_ENTRY = join(REPO_ROOT, 'e2e/fixtures/tools-page.tsx');

let webRoot = '';
let keyDir = '';
let sim: Sim;
let browser: Browser;
const contexts: BrowserContext[] = [];

async function openTool(key: string, { fakeClock = false } = {}): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: 1100, height: 900 },
    permissions: ['clipboard-read', 'clipboard-write'],
    acceptDownloads: true,
  });
  contexts.push(context);
  if (fakeClock) await context.clock.install();
  const page = await context.newPage();
  await page.goto(`${sim.http}/#${key}`);
  await page.locator(`[data-tool="${key}"]`).waitFor();
  return page;
}

/** A screenshot of the whole tool: fonts loaded, the viewport as tall as the page. */
async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  const height = await page.evaluate(() => document.querySelector('main')?.scrollHeight ?? 0);
  await page.setViewportSize({ width: 1100, height: Math.min(4000, Math.max(900, height)) });
  await page.screenshot({ path: join(ARTIFACTS, name) });
}

const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText());

beforeAll(async () => {
  ensureSimBuilt();
  mkdirSync(ARTIFACTS, { recursive: true });
  keyDir = mkdtempSync(join(tmpdir(), 'ovra-browser-keys-'));
  webRoot = await buildProbePages(TOOLS_ENTRY);
  [sim, browser] = await Promise.all([startSim({ webRoot, http: true }), launchChromium()]);
}, 120_000);
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});
afterAll(async () => {
  await browser?.close();
  await sim?.stop();
  if (webRoot) rmSync(webRoot, { recursive: true, force: true });
  if (keyDir) rmSync(keyDir, { recursive: true, force: true });
});

describe('offline tools in the browser', () => {
  it('the subnet calculator opens on 192.168.1.68 /28 with its sixteen sibling networks', async () => {
    const page = await openTool('subnet');
    const card = page.getByTestId('subnet-card');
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
    const siblings = page.getByTestId('siblings');
    expect(await siblings.getByText('All 16 of the possible /28 networks in 192.168.1.0/24').count()).toBe(1);
    expect(await siblings.locator('tbody tr').count()).toBe(16);
    expect(await siblings.locator('tbody tr').nth(4).getAttribute('data-current')).toBe('true');
    await page.getByText('Copy all').click();
    expect((await clipboard(page)).split('\n')[1]).toBe('  Address             192.168.1.68 /28');
    await shoot(page, 'tool-subnet.png');
  });

  it('a copied password is cleared after 30 s while the clipboard still holds it, and only then', async () => {
    const page = await openTool('pass', { fakeClock: true });
    await pauseClockAhead(page, 10);
    const password = (await page.getByTestId('password').textContent()) ?? '';
    expect(password).toHaveLength(20);
    await page.getByRole('button', { name: 'Copy', exact: true }).click();
    await expect.poll(() => clipboard(page)).toBe(password);
    await page.clock.runFor(29_000);
    expect(await clipboard(page)).toBe(password);
    await page.clock.runFor(1_500);
    await expect.poll(() => clipboard(page)).toBe('');
    expect(await page.getByTestId('history-row').count()).toBe(1);

    // Copied again from the history, then the user copies something else: left alone.
    await page.getByTestId('history-row').getByRole('button', { name: 'Copy' }).click();
    await expect.poll(() => clipboard(page)).toBe(password);
    await page.evaluate(() => navigator.clipboard.writeText('the user’s own text'));
    await page.clock.runFor(31_000);
    await new Promise((r) => setTimeout(r, 200));
    expect(await clipboard(page)).toBe('the user’s own text');
    expect(await page.getByTestId('history-row').count()).toBe(1);
    await shoot(page, 'tool-password.png');
  });

  it('makes an encrypted Ed25519 OpenSSH key in Chromium that ssh-keygen opens, and downloads it', async () => {
    const page = await openTool('keys');
    await page.getByLabel('SSH comment').fill('ann lee');
    await page.getByLabel('Passphrase (optional)').fill('s3cret phrase');
    await page.getByLabel('Confirm passphrase').fill('s3cret phrase');
    await page.getByText('Generate keypair').click();
    const openssh = page.locator('[data-block="id_ed25519"] [data-testid="key-text"]');
    await expect.poll(() => openssh.textContent(), { timeout: 30_000 }).toMatch(/^-----BEGIN OPENSSH PRIVATE KEY-----/);
    const sshLine = (await page.locator('[data-block="id_ed25519.pub"] [data-testid="key-text"]').textContent()) ?? '';
    expect(sshLine).toMatch(/^ssh-ed25519 \S+ ann_lee$/);
    expect(await page.getByText('Private key (OpenSSH, encrypted)').count()).toBe(1);
    // The secret block is blurred until revealed.
    expect(await openssh.evaluate((el) => getComputedStyle(el).filter)).toContain('blur');

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('[data-block="id_ed25519"]').getByRole('button', { name: 'Download' }).click(),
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
      (await page.locator('[data-block="private.pem"] [data-testid="key-text"]').textContent()) + '\n',
    );
    const pub = spawnSync('openssl', ['pkey', '-in', pem, '-pubout', '-passin', 'env:KEY_PASS'], {
      encoding: 'utf8',
      env: { ...process.env, KEY_PASS: 's3cret phrase' },
    });
    expect(pub.status).toBe(0);
    expect(pub.stdout.trim()).toBe(
      await page.locator('[data-block="public.pem"] [data-testid="key-text"]').textContent(),
    );
    await shoot(page, 'tool-keys.png');
  });

  it.each(['case', 'size', 'rport', 'mac'])('shows the %s tool', async (key) => {
    const page = await openTool(key);
    if (key === 'case') await page.getByLabel('Text').fill('the lord of the rings. hello, World!');
    if (key === 'rport') await page.getByLabel('How many').fill('5');
    await shoot(page, `tool-${key}.png`);
    const text = (await page.locator('main').textContent()) ?? '';
    const expected: Record<string, string> = {
      case: 'The Lord of the Rings. Hello, World!',
      size: '1862.65',
      rport: 'Ports',
      mac: 'MAC address',
    };
    expect(text).toContain(expected[key]);
  });
});
