// Sampling of a process tree from /proc for the idle benchmarks of the main window:
// - CPU: user + system time of every process of the tree over the window, as a share of
//   one core (processes that start or end inside the window count for the time they ran);
// - PSS: the sum of the tree's proportional set sizes, sampled every 2 s (mean and peak).
// The caller names the kind of each process (its role in the browser or the host), so the
// CPU share can be split by kind.
import { readdirSync, readFileSync } from 'node:fs';

const ticksPerSecond = 100; // USER_HZ on Linux

/** The fields after the command name in /proc/PID/stat (state is [0], ppid [1]). */
function statFields(pid: number | string): string[] | undefined {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return undefined;
  }
}

/** Parent of every process, from /proc. */
function parents(): Map<number, number> {
  const m = new Map<number, number>();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const f = statFields(e);
    if (f) m.set(Number(e), Number(f[1]));
  }
  return m;
}

/** The process and all its descendants. */
export function processTree(root: number): number[] {
  const ps = parents();
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of ps) if (ppid === out[i]) out.push(pid);
  return out;
}

/** utime + stime in clock ticks, or undefined when the process is gone. */
function cpuTicks(pid: number): number | undefined {
  const f = statFields(pid);
  return f ? Number(f[11]) + Number(f[12]) : undefined;
}

function pssKb(pid: number): number {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** When a process started, in clock ticks since boot (0 when it is gone). */
export function startedAt(pid: number): number {
  return Number(statFields(pid)?.[19] ?? 0);
}

/**
 * The words of a process's command line (empty when it is gone). Split at spaces too:
 * Chromium rewrites its command line as one space-separated string.
 */
export function commandLine(pid: number): string[] {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8')
      .split(/[\0 ]/)
      .filter((a) => a !== '');
  } catch {
    return [];
  }
}

export interface Figures {
  cpuShare: number;
  /** CPU share by kind of process. */
  byKind: Record<string, number>;
  pssMeanMb: number;
  pssPeakMb: number;
  processes: number;
}

/** Samples the tree every 250 ms for `seconds`; CPU from the first to the last sample. */
export async function measureTree(root: number, seconds: number, kindOf: (pid: number) => string): Promise<Figures> {
  const first = new Map<number, number>();
  const last = new Map<number, number>();
  const pss: number[] = [];
  const kinds = new Map<number, string>();
  const start = performance.now();
  let lastPss = -Infinity;
  for (let round = 0; ; round++) {
    const now = performance.now();
    for (const pid of processTree(root)) {
      const t = cpuTicks(pid);
      if (t === undefined) continue;
      if (!kinds.has(pid)) kinds.set(pid, kindOf(pid));
      // A process born inside the window starts from zero ticks.
      if (!first.has(pid)) first.set(pid, round === 0 ? t : 0);
      last.set(pid, t);
    }
    if (now - lastPss >= 2000) {
      lastPss = now;
      pss.push(processTree(root).reduce((s, pid) => s + pssKb(pid), 0));
    }
    if (now - start >= seconds * 1000) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  const wall = (performance.now() - start) / 1000;
  let ticks = 0;
  const byKind: Record<string, number> = {};
  for (const [pid, t] of last) {
    const d = t - (first.get(pid) ?? 0);
    ticks += d;
    const kind = kinds.get(pid) ?? 'gone';
    byKind[kind] = (byKind[kind] ?? 0) + d / ticksPerSecond / wall;
  }
  return {
    cpuShare: ticks / ticksPerSecond / wall,
    byKind,
    pssMeanMb: pss.reduce((a, b) => a + b, 0) / pss.length / 1024,
    pssPeakMb: Math.max(...pss) / 1024,
    processes: kinds.size,
  };
}

export interface IdleResults {
  blank: Figures;
  worker: Figures;
  fallback: Figures;
}

/** The printed report: one row per run, then the ratios measured in the same run. */
export function idleReport(title: string, r: IdleResults): string {
  const pct = (x: number) => (x * 100).toFixed(2);
  const row = (name: string, f: Figures) =>
    `${name.padEnd(9)} CPU ${pct(f.cpuShare).padStart(6)} % of a core   PSS mean ${f.pssMeanMb.toFixed(0).padStart(4)} MB, peak ${f.pssPeakMb.toFixed(0).padStart(4)} MB   (${f.processes} processes)\n` +
    `          by process: ${Object.entries(f.byKind)
      .sort((x, y) => y[1] - x[1])
      .map(([k, v]) => `${k} ${pct(v)} %`)
      .join(', ')}`;
  const { blank: b, worker: w, fallback: f } = r;
  return [
    title,
    row('blank', b),
    row('worker', w),
    row('fallback', f),
    `fallback / worker: CPU ${(f.cpuShare / w.cpuShare).toFixed(2)}, PSS ${(f.pssMeanMb / w.pssMeanMb).toFixed(2)}`,
    `worker / blank page: CPU ${(w.cpuShare / b.cpuShare).toFixed(2)}, PSS ${(w.pssMeanMb / b.pssMeanMb).toFixed(2)}`,
  ].join('\n');
}
