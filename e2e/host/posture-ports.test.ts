// The Posture sheet and the Ports lens in the real host under Xvfb, against ovra-sim:
// "Start with Windows" switches the logon task that ovra-schtasks keeps (its task file and
// the XDG autostart entry) off and on again, and the sheet reads the state anew at each
// opening; "Open Windows Firewall" starts the desktop's firewall settings tool (a stand-in
// on the host's PATH that leaves a mark), and with no such tool the lens shows why.
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureSimBuilt } from '../lib/build.js';
import { artifactsDir, Desktop, Host, hostBinary, waitFor as until, WebDriver } from '../lib/host.js';
import { startSim, type Sim } from '../lib/sim.js';

const haveHost = existsSync(hostBinary);

interface ListedApp {
  path: string;
  verdict: number;
  informational?: boolean;
}

/** Entries of a folder, none when it does not exist. */
const entries = (dir: string): string[] => (existsSync(dir) ? readdirSync(dir).sort() : []);

/** The PATH without any folder that holds a real firewall settings tool. */
const pathWithoutFirewallTools = (): string =>
  (process.env.PATH ?? '')
    .split(delimiter)
    .filter((d) => d && !['firewall-config', 'gufw'].some((t) => existsSync(join(d, t))))
    .join(delimiter);

describe.skipIf(!haveHost)('the Posture sheet and the Ports lens in the desktop host', () => {
  let desktop: Desktop;
  let sim: Sim;
  let host: Host;
  let wd: WebDriver;
  let bin = '';
  let mark = '';

  const posture = '[role="dialog"][aria-label="Posture"]';
  const logonSwitch = `${posture} button[role="switch"][aria-label="Start with Windows"]`;
  const tasks = () => join(host.dir, 'data', 'ovra', 'tasks');
  const autostart = () => join(host.dir, 'config', 'autostart');

  /** A script in the main page; WebKitWebDriver now and then fails one ("Could not parse script result"): ask again. */
  async function js<T>(script: string, args: unknown[] = []): Promise<T> {
    try {
      return await wd.execute<T>(script, args);
    } catch {
      return wd.execute<T>(script, args);
    }
  }

  const attr = (css: string, name: string) =>
    js<string | null>(
      `const el = document.querySelector(arguments[0]); return el ? el.getAttribute(arguments[1]) : null;`,
      [css, name],
    );

  async function openPosture(): Promise<void> {
    await wd.click('nav button[aria-label="Posture"]');
    await until('the Posture sheet', async () =>
      (await attr(posture, 'aria-label')) === 'Posture' ? true : undefined,
    );
  }

  async function closePosture(): Promise<void> {
    await wd.click(`${posture} [title="Close"]`);
    await until('the sheet gone', async () =>
      (await js<boolean>(`return !document.querySelector(arguments[0])`, [posture])) ? true : undefined,
    );
  }

  const logonShown = (want: 'true' | 'false') =>
    until(`"Start with Windows" ${want === 'true' ? 'on' : 'off'}`, async () =>
      (await attr(logonSwitch, 'aria-checked')) === want ? true : undefined,
    );

  beforeAll(async () => {
    ensureSimBuilt();
    desktop = await Desktop.start();
    sim = await startSim({ http: false, pace: 0 });
    const { apps } = await sim.call<{ apps: ListedApp[] }>('get_firewall_apps');
    for (const a of apps)
      if (a.verdict === 0 && a.informational !== true) await sim.call('decide', { path: a.path, decision: 2 });
    // The desktop's firewall settings tool: a stand-in on the host's PATH that notes each start.
    bin = mkdtempSync(join(tmpdir(), 'ovra-firewall-tool-'));
    mark = join(bin, 'started');
    writeFileSync(join(bin, 'firewall-config'), `#!/bin/sh\necho started >> '${mark}'\n`);
    chmodSync(join(bin, 'firewall-config'), 0o755);
    host = await Host.start(desktop, {
      env: { OVRA_RUN_DIR: sim.runDir, PATH: [bin, pathWithoutFirewallTools()].join(delimiter) },
    });
    wd = await WebDriver.attach(host);
    await until('the main page', async () =>
      (await js<boolean>(`return !!document.querySelector('[data-view="main"]')`).catch(() => false))
        ? true
        : undefined,
    );
  });

  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
    await sim?.stop();
    if (bin) rmSync(bin, { recursive: true, force: true });
  });

  it('"Start with Windows" removes and makes again the logon task and its autostart entry', async () => {
    // The first start turned start at logon on.
    await until(
      'the logon task of the first start',
      async () => (entries(tasks()).length === 1 && entries(autostart()).length === 1 ? true : undefined),
      20_000,
    );
    const [entry] = entries(autostart());
    expect(entry).toMatch(/^ovra-task-Ovra%20Firewall%20UI%20-%20S-1-22-1-\d+\.desktop$/);

    await openPosture();
    await logonShown('true');
    await wd.click(logonSwitch);
    await logonShown('false');
    expect(entries(tasks())).toEqual([]);
    expect(entries(autostart())).toEqual([]);

    await wd.click(logonSwitch);
    await logonShown('true');
    expect(entries(tasks())).toHaveLength(1);
    expect(entries(autostart())).toEqual([entry]);
    expect(readFileSync(join(autostart(), entry!), 'utf8')).toContain(`Exec=${hostBinary} --autostart\n`);
    await wd.screenshot(join(artifactsDir, 'host-posture-sheet.png'));

    // Switched off, closed and opened again: the sheet asks anew and shows it off.
    await wd.click(logonSwitch);
    await logonShown('false');
    await closePosture();
    await openPosture();
    await until('the state asked at opening', async () =>
      (await attr(logonSwitch, 'aria-checked')) === 'false' && entries(tasks()).length === 0 ? true : undefined,
    );
    await wd.click(logonSwitch);
    await logonShown('true');
    await closePosture();
  });

  it('"Open Windows Firewall" starts the firewall settings tool; without one the lens says why', async () => {
    await js(
      `[...document.querySelectorAll('nav button')].find((b) => b.textContent.trim().toLowerCase() === 'ports').click()`,
    );
    await until('the Ports lens', async () =>
      (await js<boolean>(`return !!document.querySelector('section[data-lens="ports"]')`)) ? true : undefined,
    );
    await js(
      `[...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.startsWith('In Windows')).click()`,
    );
    const link = await until('the link', async () =>
      (await js<boolean>(
        `return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Open Windows Firewall')`,
      ))
        ? true
        : undefined,
    );
    expect(link).toBe(true);
    const clickLink = () =>
      js(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Open Windows Firewall').click()`);
    const message = () =>
      js<string>(`return document.querySelector('section[data-lens="ports"] [data-message]').textContent`);

    await clickLink();
    await until('the firewall tool started', async () =>
      existsSync(mark) && readFileSync(mark, 'utf8') === 'started\n' ? true : undefined,
    );
    expect(await message()).toBe('');
    await wd.screenshot(join(artifactsDir, 'host-ports-lens.png'));

    rmSync(join(bin, 'firewall-config'));
    await clickLink();
    await until('the failure', async () => ((await message()) !== '' ? true : undefined));
    expect(await message()).toBe(
      'could not open Windows Firewall: no firewall settings tool is installed (firewall-config or gufw)',
    );
    expect(readFileSync(mark, 'utf8')).toBe('started\n');
  });
});
