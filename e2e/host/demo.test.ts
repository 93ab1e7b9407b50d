// The demo as `make run` starts it (scripts/run, after the build), under a temporary HOME
// with no XDG folders of its own: the host runs in the demo folder's profile, so its
// start-at-logon entry, store and logs land there and the user's home is left as it was;
// the terminal shows the demo folder, a status line and the browser link last, and the
// host's output goes to the demo folder's log.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureSimBuilt } from '../lib/build.js';
import { Desktop, hostBinary, repoRoot, sleep, waitFor } from '../lib/host.js';

const haveHost = existsSync(hostBinary);

/** Every file under `dir`, as paths relative to it. */
function tree(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => !e.isDirectory())
    .map((e) => join(e.parentPath, e.name).slice(dir.length + 1))
    .sort();
}

const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe.skipIf(!haveHost)('make run', () => {
  let desktop: Desktop;
  let root = '';
  let out = '';
  let err = '';
  let runPid = 0;
  let exited: Promise<number | null>;

  beforeAll(async () => {
    ensureSimBuilt();
    desktop = await Desktop.start();
    root = mkdtempSync(join(tmpdir(), 'ovra-demo-test-'));
    const child = spawn(join(repoRoot, 'scripts', 'run'), [], {
      cwd: root,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        PATH: process.env.PATH,
        ...desktop.env(),
        HOME: join(root, 'home'),
        OVRA_DEMO_DIR: join(root, 'demo'),
        LANG: 'C.UTF-8',
        NO_AT_BRIDGE: '1',
      },
    });
    runPid = child.pid ?? 0;
    child.stdout.on('data', (d: Buffer) => (out += d.toString()));
    child.stderr.on('data', (d: Buffer) => (err += d.toString()));
    exited = new Promise((r) => child.once('exit', (code) => r(code)));
  });

  afterAll(async () => {
    if (runPid && alive(runPid)) {
      process.kill(-runPid, 'SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (alive(runPid)) process.kill(-runPid, 'SIGKILL');
    }
    await desktop?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('runs the host in the demo profile and leaves the home folder alone', async () => {
    const demo = join(root, 'demo');
    await waitFor(
      'the browser link',
      () => (/Browser mode: http:\/\/127\.0\.0\.1:\d+\/#token=\S+\n$/.test(out) ? true : undefined),
      30_000,
    ).catch((e) => {
      throw new Error(`${(e as Error).message}\nstdout:\n${out}\nstderr:\n${err}`);
    });
    const lines = out.trimEnd().split('\n');
    expect(lines[0]).toBe(`Demo folder: ${demo} (its settings, start-at-logon task, logs; delete it to start afresh)`);
    expect(lines.some((l) => /^Desktop host: running \(pid \d+\), output in .*\/demo\/host\.log\./.test(l))).toBe(true);
    expect(lines).toHaveLength(4);
    expect(err).toBe('');
    const hostPid = Number(/pid (\d+)/.exec(out)?.[1]);

    // The link printed last is live.
    const link = lines.at(-1)!.slice('Browser mode: '.length);
    const page = await fetch(link.split('#')[0]!);
    expect(page.status).toBe(200);

    // The host's first start turns start at logon on: the entry lands in the demo profile.
    const autostart = join(demo, 'config', 'autostart');
    const entry = await waitFor('the autostart entry', () => tree(autostart)[0], 20_000);
    expect(entry).toMatch(/^ovra-task-Ovra%20Firewall%20UI%20-%20S-1-22-1-\d+\.desktop$/);
    expect(readFileSync(join(autostart, entry), 'utf8')).toContain(
      `Exec=${join(repoRoot, 'build', 'ovra')} --autostart\n`,
    );
    expect(tree(join(demo, 'data', 'ovra', 'tasks'))).toHaveLength(1);
    const store = await waitFor('the start-at-logon marker', () =>
      existsSync(join(demo, 'local', 'pro.kelv.ovra', 'store', 'autostart_default_applied')) ? true : undefined,
    );
    expect(store).toBe(true);
    expect(existsSync(join(demo, 'data', 'pro.kelv.ovra', 'logs', 'Ovra.log'))).toBe(true);
    // The instance lock and the service socket live in the demo's runtime folder.
    expect(tree(join(demo, 'runtime')).some((f) => f.startsWith('pro.kelv.ovra.ui.instance.'))).toBe(true);
    expect(existsSync(join(demo, 'runtime', 'ovra', 'FirewallService'))).toBe(true);

    // The window is up, and nothing of the demo reached the home folder.
    await waitFor(
      'the main window',
      async () =>
        (await desktop.run('xdotool', ['search', '--onlyvisible', '--name', '^Ovra$'])).out.trim() || undefined,
    );
    expect(tree(join(root, 'home'))).toEqual([]);
    expect(existsSync(join(root, 'home', '.config', 'autostart'))).toBe(false);

    // The demo ends as a whole: the host and the simulator go with the script.
    process.kill(runPid, 'SIGTERM');
    expect(await Promise.race([exited, sleep(10_000).then(() => 'still running')])).not.toBe('still running');
    await waitFor('the host to end', () => (alive(hostPid) ? undefined : true), 5000);
    expect(out.trimEnd().split('\n').at(-1)).toBe('Demo ended.');
  }, 90_000);
});
