// What the tool panel shows of its results, worked out apart from drawing: the notes over the
// tables, the combined table of a run from several PCs, and the options of a run.
import { parsePortList } from '../runner/ports';
import { commonPortsText } from '../runner/catalogue';
import type { ToolRow, ToolRunOptions } from '../runner/types';
import { rowCount } from '../results/text';

export interface NumberField {
  min: number;
  max: number;
  step: number;
}

export const numberFields = {
  count: { min: 1, max: 10, step: 1 },
  timeout: { min: 100, max: 10000, step: 100 },
  size: { min: 8, max: 65500, step: 8 },
  every: { min: 0, max: 600000, step: 100 },
} as const satisfies Record<string, NumberField>;

/** A typed number within the field's limits; empty, zero or not a number gives the lower limit. */
export function clampField(text: string, f: NumberField): number {
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n) || n === 0) return f.min;
  return Math.min(f.max, Math.max(f.min, Math.round(n)));
}

/** The common ports without the UDP entries, which a scan (TCP only) cannot probe. */
export const commonTcpPortsText = commonPortsText.replace(/u\d+(, *)?/g, '').replace(/, *$/, '');

export type ScanWhat = 'common' | 'range' | 'all';

export function scanPortText(what: ScanWhat, from: string, to: string): string {
  if (what === 'common') return commonTcpPortsText;
  if (what === 'all') return '1-65535';
  return `${from || '1'}-${to || '65535'}`;
}

export function scanTotal(portText: string): number {
  return parsePortList(portText).length;
}

const grouped = (n: number) => n.toLocaleString('en-US');

export function singleNote(o: {
  rows: number;
  cycle: number;
  running: boolean;
  scan: { total: number } | null;
}): string {
  if (o.scan) {
    const tail = o.running ? '' : o.cycle >= o.scan.total ? ' · done' : ' · stopped';
    return `${o.rows} listening · ${grouped(o.cycle)} of ${grouped(o.scan.total)} ports${tail}`;
  }
  if (o.cycle > 0) return `${rowCount(o.rows)} · cycle ${o.cycle}${o.running ? '' : ' · stopped'}`;
  return rowCount(o.rows) + (o.running ? ' · still running' : '');
}

export function peerNote(rows: number, cycle: number): string {
  return rowCount(rows) + (cycle > 0 ? ` · cycle ${cycle}` : '');
}

export function combinedNote(o: { origins: number; lastHop: boolean; cycle: number; running: boolean }): string {
  return (
    `${o.origins} PCs` +
    (o.lastHop ? ' · last hop of each path' : '') +
    (o.cycle > 0 ? ` · cycle ${o.cycle}` : '') +
    (o.running ? '' : ' · stopped') +
    ' · copy takes every PC'
  );
}

export interface CombinedRow {
  row: ToolRow;
  origin: string;
  /** The index of the row in its origin's table. */
  index: number;
}

/**
 * The rows of every origin in one table. Trace and MTR take each origin's last row (the last
 * hop reached); the other tools group rows by target (host and port for the port test), keys
 * in order of first occurrence and origins in origin order, so each target's rows from all PCs
 * stand together.
 */
export function combinedRows(
  tool: string,
  portMode: string,
  tables: ReadonlyArray<{ origin: string; label: string; rows: readonly ToolRow[] }>,
): CombinedRow[] {
  const withFrom = (t: { origin: string; label: string }, row: ToolRow, index: number): CombinedRow => ({
    row: { cells: [{ v: t.label }, ...row.cells] },
    origin: t.origin,
    index,
  });
  if (tool === 'trace' || tool === 'mtr') {
    return tables.filter((t) => t.rows.length > 0).map((t) => withFrom(t, t.rows.at(-1) as ToolRow, t.rows.length - 1));
  }
  const keyOf = (row: ToolRow) =>
    tool === 'port' && portMode !== 'scan'
      ? `${String(row.cells[0]?.v ?? '')} ${String(row.cells[1]?.v ?? '')}`
      : String(row.cells[0]?.v ?? '');
  const keys: string[] = [];
  const seen = new Set<string>();
  for (const t of tables) {
    for (const row of t.rows) {
      const k = keyOf(row);
      if (!seen.has(k)) {
        seen.add(k);
        keys.push(k);
      }
    }
  }
  const out: CombinedRow[] = [];
  for (const k of keys) {
    for (const t of tables) t.rows.forEach((row, i) => keyOf(row) === k && out.push(withFrom(t, row, i)));
  }
  return out;
}

export interface PanelOptions {
  tool: string;
  hosts: readonly string[];
  portMode: 'test' | 'scan';
  portsToTest: string;
  scanText: string;
  scanSpeed: 'fast' | 'thorough';
  resolveDns: boolean;
  keepPinging: boolean;
  count: number;
  timeoutMs: number;
  sizeBytes: number;
  intervalMs: number;
  /** Some origin of the run is a fleet peer, which sends at most 4 echoes per pass. */
  toPeers: boolean;
}

export function runOptions(o: PanelOptions, now: number): ToolRunOptions {
  return {
    tool: o.tool,
    startAt: now,
    hosts: o.hosts,
    ports: o.portMode === 'scan' ? o.scanText : o.portsToTest,
    portMode: o.portMode,
    scanSpeed: o.scanSpeed,
    resolveDns: o.resolveDns,
    keepPinging: o.keepPinging,
    count: o.toPeers ? Math.min(4, o.count) : o.count,
    timeoutMs: o.timeoutMs,
    sizeBytes: o.sizeBytes,
    intervalMs: o.intervalMs,
  };
}
