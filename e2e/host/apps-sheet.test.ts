// The app sheet in the real host under Xvfb, against ovra-sim on its service socket: a row
// of the Apps lens opens the sheet of a program that is on this PC's disk, and its folder
// button asks the desktop's file manager (a stand-in that owns
// org.freedesktop.FileManager1 on the test's session bus) to show that very file.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureSimBuilt } from '../lib/build.js';
import { artifactsDir, Desktop, Host, hostBinary, sleep, waitFor as until, WebDriver } from '../lib/host.js';
import { answerWaitingApps, startSim, type Sim } from '../lib/sim.js';

const fakeFileManager = join(dirname(hostBinary), 'tests', 'fake_file_manager');
const ready = existsSync(hostBinary) && existsSync(fakeFileManager);

interface ListedApp {
  path: string;
  name: string;
  verdict: number;
  system?: boolean;
}

describe.skipIf(!ready)('the app sheet in the desktop host', () => {
  let desktop: Desktop;
  let sim: Sim;
  let host: Host;
  let wd: WebDriver;
  let fm: ChildProcess;
  let shown = '';

  /** A script in the main window; WebKitWebDriver now and then fails one: ask again. */
  async function js<T>(script: string, args: unknown[] = []): Promise<T> {
    try {
      return await wd.execute<T>(script, args);
    } catch {
      return wd.execute<T>(script, args);
    }
  }

  beforeAll(async () => {
    ensureSimBuilt();
    desktop = await Desktop.start();
    fm = spawn(fakeFileManager, [], {
      env: { ...process.env, ...desktop.env() },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    fm.stdout?.on('data', (b: Buffer) => (shown += b.toString()));
    await until('the stand-in file manager', () => (shown.includes('ready\n') ? true : undefined));
    sim = await startSim({ http: false, pace: 0 });
    // Answer the world's own requests, so that no prompt window opens meanwhile.
    await answerWaitingApps(sim);
    host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir } });
    wd = await WebDriver.attach(host);
    await until('the Apps lens', async () =>
      (await js<boolean>(`return !!document.querySelector('[data-app]')`).catch(() => false)) ? true : undefined,
    );
  });

  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    fm?.kill('SIGTERM');
    await sim?.stop();
    await desktop?.stop();
  });

  it('reveals the program in the file manager from the folder button', async () => {
    const { apps } = await sim.call<{ apps: ListedApp[] }>('get_firewall_apps');
    const target = apps.find(
      (a) => a.verdict === 1 && !a.system && a.path.startsWith('/usr/bin/') && existsSync(a.path),
    );
    if (!target) throw new Error('the simulated world lists no allowed program of this PC');
    // Filter the list down to it, as a user would type its name.
    await js(
      `const input = document.querySelector('input[placeholder="Filter apps, vendors, IPs"]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
      [target.name],
    );
    const row = `[data-app=${JSON.stringify(target.path)}]`;
    await until('its row', async () =>
      (await js<boolean>(`return !!document.querySelector(arguments[0])`, [row])) ? true : undefined,
    );
    await wd.click(row);
    const folder = 'button[aria-label="Open the containing folder"]';
    await until('the sheet', async () =>
      (await js<boolean>(`return !!document.querySelector(arguments[0])`, [folder])) ? true : undefined,
    );
    expect(
      await js<string>(`return document.querySelector('[role="dialog"].app-sheet').getAttribute('aria-label')`),
    ).toBe(`App: ${target.name}`);
    await sleep(500); // slid in
    await wd.screenshot(join(artifactsDir, 'host-app-sheet.png'));

    await wd.click(folder);
    const uri = `file://${target.path.split('/').map(encodeURIComponent).join('/')}`;
    await until(
      'the file manager asked to show it',
      () => (shown.includes(`show ${uri}\n`) ? true : undefined),
      10_000,
    );
    expect(shown.split('\n').filter((l) => l.startsWith('show '))).toEqual([`show ${uri}`]);
  });
});
