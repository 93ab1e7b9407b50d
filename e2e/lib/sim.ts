// startSim: runs the built ovra-sim as a child process on a temporary run folder and a free
// loopback port, waits for its ready line, and stops it (and removes the folder) on stop().
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SimControl } from './control.js';
import { call, rpc, type RpcAnswer } from './framing.js';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const SIM_BIN = join(REPO_ROOT, 'sim/bin/ovra-sim');
export const SIM_ENTRY = join(REPO_ROOT, 'sim/dist/main.js');

export interface SimOptions {
  token?: string;
  /** Serve the browser road (default true). */
  http?: boolean;
  webChanges?: boolean;
  seed?: number;
  apps?: number;
  pace?: number;
  sessionId?: number;
  fleet?: number;
  probeDelay?: number;
  record?: boolean;
  faults?: Record<string, unknown>[];
  webRoot?: string;
  /** More command-line arguments. */
  args?: string[];
}

export interface ReadyLine {
  ready: true;
  socket: string;
  control: string;
  http: string | null;
  link: string | null;
}

export interface Sim {
  dir: string;
  runDir: string;
  socket: string;
  http: string;
  link: string;
  token: string;
  recordFile: string | undefined;
  control: SimControl;
  proc: ChildProcess;
  stderr: () => string;
  /** One call on the service socket: the whole answer. */
  rpc: (method: string, params?: unknown) => Promise<RpcAnswer>;
  /** One call on the service socket: its result, or an exception with the error. */
  call: <T = unknown>(method: string, params?: unknown) => Promise<T>;
  /** POST /rpc on the browser road, with the sim's token unless another is given (null: none). */
  post: (body: unknown, token?: string | null) => Promise<{ status: number; json: unknown; text: string }>;
  stop: () => Promise<void>;
}

const live = new Set<ChildProcess>();
process.on('exit', () => {
  for (const p of live) p.kill('SIGKILL');
});

export async function startSim(o: SimOptions = {}): Promise<Sim> {
  if (!existsSync(SIM_ENTRY)) throw new Error('ovra-sim is not built: run `make build` (or `npm run build -w sim`)');
  const dir = mkdtempSync(join(tmpdir(), 'ovra-sim-'));
  const runDir = join(dir, 'run');
  const recordFile = o.record ? join(dir, 'record.jsonl') : undefined;
  const args = [
    '--run-dir',
    runDir,
    '--seed',
    String(o.seed ?? 1),
    '--pace',
    String(o.pace ?? 0),
    '--probe-delay',
    String(o.probeDelay ?? 0),
  ];
  if (o.http !== false) args.push('--http', '127.0.0.1:0');
  if (o.token) args.push('--token', o.token);
  if (o.webChanges === false) args.push('--web-changes', 'off');
  if (o.apps !== undefined) args.push('--apps', String(o.apps));
  if (o.sessionId !== undefined) args.push('--session-id', String(o.sessionId));
  if (o.fleet !== undefined) args.push('--fleet', String(o.fleet));
  if (recordFile) args.push('--record', recordFile);
  if (o.webRoot) args.push('--web-root', o.webRoot);
  for (const f of o.faults ?? []) args.push('--fault', JSON.stringify(f));
  args.push(...(o.args ?? []));
  const proc = spawn(process.execPath, [SIM_BIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  live.add(proc);
  let err = '';
  proc.stderr?.on('data', (c: Buffer) => (err += c.toString()));
  let stopped = false;
  const stop = async () => {
    if (!stopped) {
      stopped = true;
      if (proc.exitCode === null && proc.signalCode === null) {
        const gone = new Promise<void>((r) => proc.once('exit', () => r()));
        proc.kill('SIGTERM');
        const t = setTimeout(() => proc.kill('SIGKILL'), 4000);
        await gone;
        clearTimeout(t);
      }
      live.delete(proc);
    }
    rmSync(dir, { recursive: true, force: true });
  };
  let ready: ReadyLine;
  try {
    ready = await new Promise<ReadyLine>((resolveReady, reject) => {
      let out = '';
      const t = setTimeout(() => reject(new Error(`ovra-sim did not get ready in 15 s: ${err}`)), 15_000);
      proc.stdout?.on('data', (c: Buffer) => {
        out += c.toString();
        const nl = out.indexOf('\n');
        if (nl >= 0) {
          clearTimeout(t);
          try {
            resolveReady(JSON.parse(out.slice(0, nl)) as ReadyLine);
          } catch (e) {
            reject(e);
          }
        }
      });
      proc.once('exit', (code) => {
        clearTimeout(t);
        reject(new Error(`ovra-sim exited with ${code}: ${err}`));
      });
    });
  } catch (e) {
    await stop();
    throw e;
  }
  const token = ready.link ? decodeURIComponent(ready.link.split('#token=')[1] ?? '') : '';
  const http = ready.http ?? '';
  return {
    dir,
    runDir,
    socket: ready.socket,
    http,
    link: ready.link ?? '',
    token,
    recordFile,
    control: new SimControl(ready.control),
    proc,
    stderr: () => err,
    rpc: (method, params = {}) => rpc(ready.socket, method, params),
    call: (method, params = {}) => call(ready.socket, method, params),
    post: async (body, tok) => {
      const use = tok === undefined ? token : tok;
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      if (use !== null) headers.Authorization = `Bearer ${use}`;
      const res = await fetch(`${http}/rpc`, {
        method: 'POST',
        headers,
        body: typeof body === 'string' ? body : JSON.stringify(body),
      });
      const text = await res.text();
      let json: unknown;
      try {
        json = JSON.parse(text);
      } catch {
        json = undefined;
      }
      return { status: res.status, json, text };
    },
    stop,
  };
}

/**
 * Answers (allow always) every connection request the simulated world starts with, so that
 * the only requests a page puts to the user are the ones a test raises.
 */
export async function answerWaitingApps(sim: Sim): Promise<void> {
  const { apps } = await sim.call<{ apps: Array<{ path: string; verdict: number; informational?: boolean }> }>(
    'get_firewall_apps',
  );
  for (const a of apps)
    if (a.verdict === 0 && a.informational !== true) await sim.call('decide', { path: a.path, decision: 2 });
}
