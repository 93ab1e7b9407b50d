// The Tools lens in the real host under Xvfb against ovra-sim on its service socket: one
// ping pass from this PC and from a fleet peer at once. The probes travel through the host's
// relay (the simulator logs them on the socket road), both PCs' rows meet in one table, and
// the finished run lands in the host's settings store as a past run.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureSimBuilt } from '../lib/build.js';
import { artifactsDir, Desktop, Host, hostBinary, waitFor as until, WebDriver } from '../lib/host.js';
import { answerWaitingApps, startSim, type Sim } from '../lib/sim.js';

const haveHost = existsSync(hostBinary);

describe.skipIf(!haveHost)('the Tools lens in the desktop host', () => {
  let desktop: Desktop;
  let sim: Sim;
  let host: Host;
  let wd: WebDriver;

  /** A script in the page; WebKitWebDriver now and then fails one ("Could not parse script result"): ask again. */
  async function js<T>(script: string, args: unknown[] = []): Promise<T> {
    try {
      return await wd.execute<T>(script, args);
    } catch {
      return wd.execute<T>(script, args);
    }
  }

  /** Clicks the shown control with exactly this text (or accessible name); false when there is none. */
  const press = (name: string) =>
    js<boolean>(
      `const el = [...document.querySelectorAll('button, [role="button"], [role="switch"]')]
         .find((b) => b.offsetParent !== null && (b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]));
       if (!el) return false;
       el.click();
       return true;`,
      [name],
    );

  /** The shown result table's rows as cell texts. */
  const rows = () =>
    js<string[][]>(
      `const t = document.querySelector('[id^="panel-"]:not([hidden]) [role="table"][aria-label="Results"]');
       return t ? [...t.querySelectorAll('[role="row"]')].slice(1).map((r) => [...r.querySelectorAll('[role="cell"]')].map((c) => c.textContent)) : [];`,
    );

  beforeAll(async () => {
    ensureSimBuilt();
    desktop = await Desktop.start();
    sim = await startSim({ http: false, pace: 0, fleet: 3, probeDelay: 0.3 });
    await answerWaitingApps(sim);
    host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir } });
    wd = await WebDriver.attach(host);
    await until(
      'the rail',
      async () =>
        (await js<boolean>(`return !!document.querySelector('nav[aria-label="Lenses"]')`).catch(() => false))
          ? true
          : undefined,
      20_000,
    );
  });

  afterAll(async () => {
    await wd?.close();
    await host?.stop();
    await desktop?.stop();
    await sim?.stop();
  });

  it('pings from this PC and a fleet peer through the host, and stores the run', async () => {
    expect(await press('Tools')).toBe(true);
    await until('the ping panel', async () => ((await press('Keep pinging')) ? true : undefined));
    // The fleet's peers come from this PC's service; choose the one that may run probes.
    await until('the Run from choice', async () => ((await press('LAB-NUC')) ? true : undefined));
    const mark = await sim.control.mark();
    expect(await press('Start')).toBe(true);

    const table = await until(
      'rows from both PCs',
      async () => {
        const r = await rows();
        return r.length === 4 && r.every((cells) => cells[2] && cells[2] !== '…') ? r : undefined;
      },
      30_000,
    );
    expect(table.map((cells) => [cells[0], cells[1]])).toEqual([
      ['This PC', '1.1.1.1'],
      ['LAB-NUC', '1.1.1.1'],
      ['This PC', '9.9.9.9'],
      ['LAB-NUC', '9.9.9.9'],
    ]);
    await wd.screenshot(join(artifactsDir, 'host-tools-ping.png'));

    const socket = await sim.control.requests({ since: mark, road: 'socket' });
    const ping = socket
      .filter((r) => r.method === 'ping')
      .map((r) => (JSON.parse(r.raw) as { params: { hosts: string[]; count: number } }).params);
    expect(ping).toEqual([{ hosts: ['1.1.1.1', '9.9.9.9'], count: 1, timeout_ms: 1500, size: 32 }]);
    expect(socket.filter((r) => r.method === 'fleet_peer_action')).toHaveLength(2);

    const historyFile = join(host.dir, 'local', 'pro.kelv.ovra', 'store', 'ovra_toolHistory.json');
    const history = await until('the past run in the store', () => {
      try {
        return (JSON.parse(readFileSync(historyFile, 'utf8')) as { ping?: Array<{ target: string; rows: unknown[] }> })
          .ping;
      } catch {
        return undefined;
      }
    });
    expect(history[0]).toMatchObject({ target: '1.1.1.1, 9.9.9.9' });
    expect(history[0]!.rows).toHaveLength(2);
  });
});
