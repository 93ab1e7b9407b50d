// The command line: the launcher works from any folder, --help documents the switches, and
// unsafe or malformed options are refused before anything listens.
import { beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureSimBuilt } from '../../e2e/lib/build.js';
import { SIM_BIN, startSim } from '../../e2e/lib/sim.js';

const run = (args: string[]) =>
  spawnSync(process.execPath, [SIM_BIN, ...args], { cwd: '/', encoding: 'utf8', timeout: 15_000 });

beforeAll(() => ensureSimBuilt());

describe('ovra-sim command line', () => {
  it('--help lists every option and control method, from any working folder', () => {
    const r = run(['--help']);
    expect(r.status).toBe(0);
    for (const word of [
      '--run-dir',
      '--http',
      '--token',
      '--web-changes',
      '--seed',
      '--apps',
      '--pace',
      '--session-id',
      '--record',
      '--fault',
      '--fleet',
      '--probe-delay',
      '--web-root',
      'fault_add',
      'push_prompt',
      'clock_advance',
      'reset_world',
      'request_log',
      '429',
      '413',
      '403',
    ]) {
      expect(r.stdout, word).toContain(word);
    }
  });

  const refused: [string, string[], RegExp][] = [
    ['a non-loopback address', ['--http', '0.0.0.0:0'], /loopback/],
    ['a bad port', ['--http', '127.0.0.1:99999'], /port/],
    ['an unknown option', ['--frobnicate'], /unknown option/],
    ['a short token', ['--token', 'abc'], /--token/],
    ['a fault that is not JSON', ['--fault', 'delay'], /--fault/],
    ['a fault of no known kind', ['--fault', '{"kind":"boom"}'], /kind/],
  ];
  it.each(refused)('refuses %s', (_name, args, message) => {
    const dir = mkdtempSync(join(tmpdir(), 'ovra-cli-'));
    try {
      const r = run(['--run-dir', join(dir, 'run'), ...args]);
      expect(r.status).not.toBe(0);
      expect(r.stdout).toBe('');
      expect(r.stderr).toMatch(message);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  // Where no socket can be made it says why at once, instead of hanging or binding elsewhere.
  it('fails at once with the reason when it cannot create its run folder or sockets', () => {
    const dir = mkdtempSync(join(tmpdir(), 'ovra-cli-'));
    try {
      writeFileSync(join(dir, 'file'), '');
      const long = join(dir, 'x'.repeat(120 - dir.length));
      const cases: [string, RegExp][] = [
        [
          `/proc/ovra-sim-${process.pid}`,
          /^ovra-sim: cannot create the run folder \/proc\/ovra-sim-\d+: no such file or directory \(ENOENT\)\n$/,
        ],
        [
          '/proc/self',
          /^ovra-sim: cannot create the socket \/proc\/self\/ovra-sim\.control: permission denied \(EACCES\)\n$/,
        ],
        [join(dir, 'file'), /^ovra-sim: cannot create the run folder .*\/file: not a directory \(ENOTDIR\)\n$/],
        [
          long,
          /^ovra-sim: cannot create the socket .*\/ovra-sim\.control: the path is \d+ bytes long, a socket's at most 107\n$/,
        ],
      ];
      for (const [runDir, message] of cases) {
        const r = spawnSync(process.execPath, [SIM_BIN, '--run-dir', runDir], { encoding: 'utf8', timeout: 10_000 });
        expect(r.signal, `${runDir}: no answer within 10 s`).toBeNull();
        expect(r.status, runDir).toBe(1);
        expect(r.stdout).toBe('');
        expect(r.stderr).toMatch(message);
      }
      // Nothing was made under a cut-short name.
      expect(readdirSync(long)).toEqual([]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('SIGTERM ends it with status 0 and removes both sockets', async () => {
    const sim = await startSim();
    try {
      expect(existsSync(sim.socket) && existsSync(sim.control.path)).toBe(true);
      const exited = new Promise<number | null>((r) => sim.proc.once('exit', (code) => r(code)));
      sim.proc.kill('SIGTERM');
      expect(await exited).toBe(0);
      expect([existsSync(sim.socket), existsSync(sim.control.path)]).toEqual([false, false]);
    } finally {
      await sim.stop();
    }
  });
});
