// The run state of one tool session (one tab): the main run from its first origin, the runs
// from the other origins, their rows, echoes, cycle and WHOIS summary; the start, stop and
// clear rules; recording a finished or stopped run and saving the session's last result.
// It knows no React: the panel subscribes to it and draws what it holds.
import { makePeerApi } from '../runner/peer';
import { startToolRun } from '../runner/run';
import { echoesForHistory, recordRun, saveResult, type SavedResult } from '../runner/stored';
import { localOrigin } from '../runner/origins';
import type { CallFn, EchoMap, StartRun, ToolRow, ToolRunOptions, WhoisSummary } from '../runner/types';

export interface PeerRun {
  rows: readonly ToolRow[];
  raw: EchoMap;
  cycle: number;
  done: boolean;
}

export interface RunLabel {
  target: string;
  mode?: string;
}

export interface SessionDeps {
  tool: string;
  sessionKey: string;
  /** Runs a tool from this PC (the live source's `runTool`). */
  runLocal: StartRun;
  /** This PC's service road, for the fleet-peer probe queue. */
  call: CallFn;
  /** A pinged host of the main run stopped answering. */
  onHostDown?: (host: string) => void;
  /** The running flag changed. */
  onRunning?: (running: boolean) => void;
  now?: () => number;
}

/** Rows arriving one by one, drawn in batches: a reset and the rows after it replace the table at once. */
class RowBuffer {
  rows: readonly ToolRow[] = [];
  private pending: ToolRow[] = [];
  private reset = false;

  push(row: ToolRow): void {
    this.pending.push(row);
  }
  restart(): void {
    this.reset = true;
    this.pending = [];
  }
  clear(): void {
    this.rows = [];
    this.pending = [];
    this.reset = false;
  }
  /** Applies what arrived; true when the rows changed. */
  commit(): boolean {
    if (!this.reset && this.pending.length === 0) return false;
    this.rows = this.reset ? this.pending : this.rows.concat(this.pending);
    this.pending = [];
    this.reset = false;
    return true;
  }
}

interface PeerState {
  buffer: RowBuffer;
  raw: EchoMap;
  cycle: number;
  done: boolean;
}

const emptyPeer = (): PeerState => ({ buffer: new RowBuffer(), raw: {}, cycle: 0, done: false });

export class ToolSession {
  private isRunning = false;
  whois: WhoisSummary | null;
  cycle: number;
  /** The main run's echoes by host, oldest first (as the runner keeps them). */
  echoes: EchoMap = {};
  /** The origins of the last run; the first is its main origin. */
  origins: string[] = [localOrigin];
  label: RunLabel = { target: '' };
  version = 0;

  private main = new RowBuffer();
  private peers = new Map<string, PeerState>();
  private runNo = 0;
  private peerNo = 0;
  private stopMain: (() => void) | null = null;
  private stopPeers: Array<() => void> = [];
  private listeners = new Set<() => void>();
  private notifyQueued = false;

  constructor(
    private readonly deps: SessionDeps,
    saved: SavedResult,
  ) {
    this.main.rows = saved.rows;
    this.whois = saved.whois;
    this.cycle = saved.cycle;
  }

  get running(): boolean {
    return this.isRunning;
  }

  private setRunning(flag: boolean): void {
    if (this.isRunning === flag) return;
    this.isRunning = flag;
    this.deps.onRunning?.(flag);
  }

  get rows(): readonly ToolRow[] {
    return this.main.rows;
  }

  peerRun(origin: string): PeerRun | undefined {
    const p = this.peers.get(origin);
    return p ? { rows: p.buffer.rows, raw: p.raw, cycle: p.cycle, done: p.done } : undefined;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getVersion = (): number => this.version;

  private changed(): void {
    if (this.notifyQueued) return;
    this.notifyQueued = true;
    // A task of its own: a burst of answers draws once, and not inside the task that asked.
    setTimeout(() => {
      this.notifyQueued = false;
      this.flush();
    }, 0);
  }

  /** Draws what arrived; user actions draw at once, run callbacks batched in the next task. */
  private flush(): void {
    this.main.commit();
    for (const p of this.peers.values()) p.buffer.commit();
    this.version += 1;
    for (const fn of this.listeners) fn();
  }

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  private peerApi(machine: string): CallFn {
    return makePeerApi(machine, { call: this.deps.call });
  }

  start(opts: ToolRunOptions, origins: readonly string[], label: RunLabel): void {
    const no = ++this.runNo;
    const peerNo = ++this.peerNo;
    this.label = label;
    this.main.clear();
    this.cycle = 0;
    this.whois = null;
    this.echoes = {};
    this.setRunning(true);
    this.origins = origins.length > 0 ? [...origins] : [localOrigin];
    const [first, ...others] = this.origins as [string, ...string[]];

    for (const stop of this.stopPeers) stop();
    this.stopPeers = [];
    this.peers = new Map(others.map((o) => [o, emptyPeer()]));
    for (const origin of others) {
      const live = () => this.peerNo === peerNo;
      const state = () => {
        let s = this.peers.get(origin);
        if (!s) {
          s = emptyPeer();
          this.peers.set(origin, s);
        }
        return s;
      };
      const on =
        <A extends unknown[]>(fn: (...a: A) => void) =>
        (...a: A) => {
          if (!live()) return;
          fn(...a);
          this.changed();
        };
      this.stopPeers.push(
        startToolRun(
          this.peerApi(origin),
          opts,
          on((row) => state().buffer.push(row)),
          on(() => (state().done = true)),
          on(() => state().buffer.restart()),
          on((n) => (state().cycle = n)),
          undefined,
          undefined,
          on((e) => (state().raw = e)),
        ),
      );
    }

    const on =
      <A extends unknown[]>(fn: (...a: A) => void) =>
      (...a: A) => {
        if (this.runNo !== no) return;
        fn(...a);
        this.changed();
      };
    const start: StartRun =
      first === localOrigin ? this.deps.runLocal : (...a) => startToolRun(this.peerApi(first), ...a);
    this.stopMain = start(
      opts,
      on((row) => this.main.push(row)),
      on(() => {
        this.setRunning(false);
        this.stopMain = null;
        this.recordAndSave();
      }),
      on(() => this.main.restart()),
      on((n) => (this.cycle = n)),
      on((s) => (this.whois = s)),
      on((s) => {
        if (!s.up) this.deps.onHostDown?.(s.host);
      }),
      on((e) => (this.echoes = e)),
    );
    this.flush();
  }

  /** Stops the run, if one is going, and records it. */
  stop(): void {
    if (!this.running) return;
    this.haltRuns();
    this.setRunning(false);
    this.recordAndSave();
    this.flush();
  }

  /** Stops a run first (so it is recorded), then empties the session and stores that. */
  clear(): void {
    this.stop();
    this.clearResult();
  }

  /** Empties the shown result and stores that; a run still going goes on into the empty table. */
  clearResult(): void {
    this.main.clear();
    this.echoes = {};
    this.whois = null;
    this.cycle = 0;
    for (const p of this.peers.values()) Object.assign(p, emptyPeer());
    saveResult(this.deps.sessionKey, { rows: [], whois: null, cycle: 0 });
    this.flush();
  }

  /** The panel is gone: its runs stop and nothing of theirs is drawn or stored any more. */
  dispose(): void {
    this.haltRuns();
    this.isRunning = false;
    this.listeners.clear();
  }

  /** Stops the main and the peer runs; whatever they still report is ignored. */
  private haltRuns(): void {
    this.runNo += 1;
    this.peerNo += 1;
    this.stopMain?.();
    this.stopMain = null;
    for (const stop of this.stopPeers) stop();
    this.stopPeers = [];
  }

  private recordAndSave(): void {
    this.main.commit();
    const rows = this.main.rows;
    if (rows.length > 0) {
      const raw = this.deps.tool === 'ping' ? echoesForHistory(this.echoes) : undefined;
      recordRun(
        this.deps.tool,
        {
          at: this.now(),
          target: this.label.target,
          ...(this.label.mode ? { mode: this.label.mode } : {}),
          rows: rows.slice(),
          ...(raw ? { raw } : {}),
        },
        this.now(),
      );
    }
    saveResult(this.deps.sessionKey, { rows: rows.slice(), whois: this.whois, cycle: this.cycle });
  }
}
