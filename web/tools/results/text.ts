// Plain-text forms of tool results (for the clipboard) and the ping statistics of an echo log.
import type { EchoRecord, Tone, ToolCell, ToolRow } from '../runner/types';

export const toneColors: Readonly<Record<Tone, string>> = {
  ok: 'var(--accText)',
  warn: 'var(--warnDeep)',
  bad: 'var(--badDeep)',
  dim: 'var(--tx3)',
};

/** Place codes that are not countries: a plain framed box instead of a flag. */
export const placeCodes: ReadonlySet<string> = new Set(['LO', 'LAN', '??']);

export function isCountryCode(cc: string | undefined): cc is string {
  return !!cc && !placeCodes.has(cc);
}

export const cellText = (c: ToolCell | undefined): string => (c === undefined ? '' : String(c.v));

export function dateTime(ms: number): string {
  return new Date(ms).toLocaleString();
}

export function rowCount(n: number): string {
  return `${n} ${n === 1 ? 'row' : 'rows'}`;
}

/** Pads and joins columns; trailing blanks are cut from every line. */
function joinColumns(lines: string[][], leftAligned: (col: number) => boolean): string {
  const widths: number[] = [];
  for (const line of lines) line.forEach((t, i) => (widths[i] = Math.max(widths[i] ?? 0, t.length)));
  return lines
    .map((line) =>
      line
        .map((t, i) => (leftAligned(i) ? t.padEnd(widths[i] ?? 0) : t.padStart(widths[i] ?? 0)))
        .join('  ')
        .trimEnd(),
    )
    .join('\n');
}

/**
 * The table as text: the heads, then every row. A column after the first is left out when
 * an earlier column holds the same text in every row (so a repeated column is copied once).
 */
export function tableText(cols: readonly string[], rows: readonly ToolRow[]): string {
  const grid = rows.map((r) => cols.map((_, i) => cellText(r.cells[i])));
  const kept: number[] = [];
  cols.forEach((_, i) => {
    if (i === 0 || rows.length === 0) {
      kept.push(i);
      return;
    }
    const repeats = kept.some((k) => grid.every((line) => line[k] === line[i]));
    if (!repeats) kept.push(i);
  });
  const lines = [kept.map((i) => cols[i] ?? ''), ...grid.map((line) => kept.map((i) => line[i] ?? ''))];
  return joinColumns(lines, (col) => col === 0);
}

/** One line per column: its name padded to the longest name, two blanks, the cell's text. */
export function rowDetailText(cols: readonly string[], row: ToolRow): string {
  const width = Math.max(0, ...cols.map((c) => c.length));
  return cols.map((c, i) => `${c.padEnd(width)}  ${cellText(row.cells[i])}`.trimEnd()).join('\n');
}

export interface PingStatistics {
  replies: EchoRecord[];
  received: number;
  sent: number;
  loss: number;
  min: number;
  avg: number;
  max: number;
  mdev: number;
  span: number;
  ttls: number[];
  resolved: boolean;
  summary: string;
}

export function pingStatistics(host: string, log: readonly EchoRecord[]): PingStatistics {
  const replies = log.filter((r) => r.ok === true);
  const sent = log.length;
  const received = replies.length;
  const loss = sent === 0 ? 0 : ((sent - received) / sent) * 100;
  const rtts = replies.map((r) => (typeof r.rtt === 'number' ? r.rtt : 0));
  let min = 0;
  let avg = 0;
  let max = 0;
  let mdev = 0;
  if (rtts.length > 0) {
    avg = rtts.reduce((a, b) => a + b, 0) / rtts.length;
    min = Math.min(...rtts);
    max = Math.max(...rtts);
    const meanSquare = rtts.reduce((a, b) => a + b * b, 0) / rtts.length;
    mdev = Math.sqrt(Math.max(0, meanSquare - avg * avg));
  }
  // One duration per ping pass, each pass being the records that share one start time.
  const passes = new Map<number, number>();
  for (const r of log) if (!passes.has(r.at)) passes.set(r.at, typeof r.pass === 'number' ? r.pass : 0);
  const starts = [...passes.keys()].sort((a, b) => a - b);
  const total = [...passes.values()].reduce((a, b) => a + b, 0);
  const first = starts[0] ?? 0;
  const last = starts.at(-1) ?? 0;
  const span = starts.length >= 2 ? last - first : 0;
  const time = Math.max(total, span + (passes.get(last) ?? 0));
  const ttls: number[] = [];
  for (const r of replies) if (typeof r.ttl === 'number' && r.ttl !== 0 && !ttls.includes(r.ttl)) ttls.push(r.ttl);
  const resolved = log.some((r) => !!r.ip && r.ip !== host);
  const summary = [
    `--- ${host} ping statistics ---`,
    `${sent} packets transmitted, ${received} received, ${loss.toFixed(0)}% packet loss, time ${Math.round(time)}ms`,
    received > 0
      ? `rtt min/avg/max/mdev = ${[min, avg, max, mdev].map((v) => v.toFixed(3)).join('/')} ms`
      : 'no replies',
  ].join('\n');
  return { replies, received, sent, loss, min, avg, max, mdev, span, ttls, resolved, summary };
}

const orDash = (v: unknown) => (v === undefined || v === null || v === '' ? '—' : String(v));

/** The log as a text table (newest first), an empty line, then the summary. */
export function echoLogText(host: string, log: readonly EchoRecord[], stats: PingStatistics): string {
  const heads = stats.resolved
    ? ['Sent on', 'Host', 'Reply IP', 'Time (ms)', 'TTL', 'Status']
    : ['Sent on', 'Address', 'Time (ms)', 'TTL', 'Status'];
  const lines = log.map((r) => {
    const tail = [r.ok === true ? orDash(r.rtt) : '—', r.ttl ? String(r.ttl) : '—', orDash(r.status)];
    const address = r.ip || host;
    return stats.resolved ? [dateTime(r.at), host, address, ...tail] : [dateTime(r.at), address, ...tail];
  });
  return joinColumns([heads, ...lines], () => true) + '\n\n' + stats.summary;
}
