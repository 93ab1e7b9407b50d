// The four stored keys that the tool sessions share: targets, last results and "Run from"
// choices per session, and past runs per tool (20 each, kept 7 days). Stored values are read
// defensively (a broken entry reads as missing), and every change goes through
// `updateSetting`, which applies it to the stored object as it is right before the write.
import { isRecord } from '@ovra/protocol';
import { getSetting, updateSetting } from '../../shell/host/store';
import { finite, text, type EchoMap, type EchoRecord, type ToolCell, type ToolRow, type WhoisSummary } from './types';

export const toolHostsKey = 'ovra.toolHosts';
export const toolResultsKey = 'ovra.toolResults';
export const toolOriginsKey = 'ovra.toolOrigins';
export const toolHistoryKey = 'ovra.toolHistory';

export const historyDays = 7;
export const historyPerTool = 20;
export const storedRowLimit = 200;
/**
 * Echo records kept with one past run, over all its hosts. A ping of many hosts left running
 * gathers up to 500 per host; stored whole, twenty such runs would outgrow the page's storage
 * and the write of the whole history would fail.
 */
export const storedEchoLimit = 1000;

export interface SavedResult {
  rows: ToolRow[];
  whois: WhoisSummary | null;
  cycle: number;
}

export interface HistoryEntry {
  at: number;
  target: string;
  mode?: string;
  rows: ToolRow[];
  raw?: EchoMap;
}

export type History = Record<string, HistoryEntry[]>;

type Loose = Record<string, unknown>;
const objectOf = (v: unknown): Loose => (isRecord(v) ? v : {});

// ------------------------------------------------------------------ reading stored values

const tones = new Set(['ok', 'warn', 'bad', 'dim']);

function readCell(v: unknown): ToolCell | null {
  if (!isRecord(v)) return null;
  const value = typeof v.v === 'number' && Number.isFinite(v.v) ? v.v : typeof v.v === 'string' ? v.v : null;
  if (value === null) return null;
  const cell: ToolCell = { v: value };
  if (typeof v.tone === 'string' && tones.has(v.tone)) cell.tone = v.tone as ToolCell['tone'];
  if ('cc' in v) cell.cc = text(v.cc);
  if (typeof v.copy === 'string') cell.copy = v.copy;
  return cell;
}

/** Stored rows that are rows; anything else is left out. */
export function readRows(v: unknown): ToolRow[] {
  if (!Array.isArray(v)) return [];
  const rows: ToolRow[] = [];
  for (const r of v) {
    if (!isRecord(r) || !Array.isArray(r.cells)) continue;
    const cells = r.cells.map(readCell).filter((c): c is ToolCell => c !== null);
    if (cells.length > 0) rows.push({ cells });
  }
  return rows;
}

function readWhois(v: unknown): WhoisSummary | null {
  if (!isRecord(v)) return null;
  const fields = Array.isArray(v.fields) ? v.fields.filter(isRecord).map((f) => ({ k: text(f.k), v: text(f.v) })) : [];
  return { query: text(v.query), server: text(v.server), cc: text(v.cc), country: text(v.country), fields };
}

function readEchoes(v: unknown): EchoMap | undefined {
  if (!isRecord(v)) return undefined;
  const out: EchoMap = {};
  for (const [host, list] of Object.entries(v)) {
    if (!Array.isArray(list)) continue;
    out[host] = list
      .filter(isRecord)
      .map((e) => ({ ...e, at: finite(e.at) ?? 0, ip: text(e.ip), pass: finite(e.pass) ?? 0 }) as EchoRecord);
  }
  return out;
}

export function readSavedResult(v: unknown): SavedResult {
  const o = objectOf(v);
  return { rows: readRows(o.rows), whois: readWhois(o.whois), cycle: finite(o.cycle) ?? 0 };
}

function readEntry(v: unknown): HistoryEntry | null {
  if (!isRecord(v)) return null;
  const at = finite(v.at);
  if (at === undefined) return null;
  const e: HistoryEntry = { at, target: text(v.target), rows: readRows(v.rows) };
  if (typeof v.mode === 'string') e.mode = v.mode;
  const raw = readEchoes(v.raw);
  if (raw) e.raw = raw;
  return e;
}

export function readHistory(v: unknown): History {
  const out: History = {};
  for (const [tool, list] of Object.entries(objectOf(v))) {
    if (!Array.isArray(list)) continue;
    out[tool] = list.map(readEntry).filter((e): e is HistoryEntry => e !== null);
  }
  return out;
}

// ----------------------------------------------------------------------------- history

/** The history without entries older than `historyDays`; a tool left with none is dropped. */
export function pruneHistory(history: History, now = Date.now()): History {
  const cutoff = now - historyDays * 86_400_000;
  const out: History = {};
  for (const [tool, list] of Object.entries(history)) {
    const kept = (list ?? []).filter((e) => e.at >= cutoff);
    if (kept.length > 0) out[tool] = kept;
  }
  return out;
}

/** The tool's past runs as stored now, pruned. */
export function loadHistory(tool: string, now = Date.now()): HistoryEntry[] {
  return pruneHistory(readHistory(getSetting<unknown>(toolHistoryKey, {})), now)[tool] ?? [];
}

/** Newest first per host, at most `storedEchoLimit` records over all hosts. */
export function echoesForHistory(echoes: EchoMap): EchoMap | undefined {
  const hosts = Object.keys(echoes).filter((h) => (echoes[h]?.length ?? 0) > 0);
  if (hosts.length === 0) return undefined;
  const each = Math.max(1, Math.floor(storedEchoLimit / hosts.length));
  const out: EchoMap = {};
  for (const h of hosts) out[h] = (echoes[h] as EchoRecord[]).slice(-each).reverse();
  return out;
}

export function recordRun(tool: string, entry: HistoryEntry, now = Date.now()): void {
  if (entry.rows.length === 0) return;
  const stored: HistoryEntry = { ...entry, rows: entry.rows.slice(0, storedRowLimit) };
  updateSetting<unknown>(toolHistoryKey, {}, (cur) => {
    const h = pruneHistory(readHistory(cur), now);
    h[tool] = [stored, ...(h[tool] ?? [])].slice(0, historyPerTool);
    return h;
  });
}

const sameEntry = (a: HistoryEntry, b: HistoryEntry) => a.at === b.at && a.target === b.target;

/** Removes one past run (found by its time and target, so another tab's changes cannot shift it). */
export function removeRun(tool: string, entry: HistoryEntry, now = Date.now()): void {
  updateSetting<unknown>(toolHistoryKey, {}, (cur) => {
    const h = pruneHistory(readHistory(cur), now);
    const list = (h[tool] ?? []).filter((e) => !sameEntry(e, entry));
    if (list.length > 0) h[tool] = list;
    else delete h[tool];
    return h;
  });
}

export function clearToolHistory(tool: string): void {
  updateSetting<unknown>(toolHistoryKey, {}, (cur) => ({ ...readHistory(cur), [tool]: [] }));
}

// ------------------------------------------------------------------------ per session

function setEntry(key: string, session: string, value: unknown): void {
  updateSetting<unknown>(key, {}, (cur) => ({ ...objectOf(cur), [session]: value }));
}

export function storedTargets(session: string): string | undefined {
  const v = objectOf(getSetting<unknown>(toolHostsKey, {}))[session];
  return typeof v === 'string' ? v : undefined;
}

export function saveTargets(session: string, targets: string): void {
  setEntry(toolHostsKey, session, targets);
}

export function storedResult(session: string): SavedResult {
  return readSavedResult(objectOf(getSetting<unknown>(toolResultsKey, {}))[session]);
}

export function saveResult(session: string, result: SavedResult): void {
  setEntry(toolResultsKey, session, { ...result, rows: result.rows.slice(0, storedRowLimit) });
}

export function storedOrigins(session: string): string[] {
  const v = objectOf(getSetting<unknown>(toolOriginsKey, {}))[session];
  const list = Array.isArray(v) ? v.filter((o): o is string => typeof o === 'string' && o !== '') : [];
  return list.length > 0 ? list : ['local'];
}

export function saveOrigins(session: string, origins: readonly string[]): void {
  setEntry(toolOriginsKey, session, [...origins]);
}

/** A closed tab's targets and last result go; its "Run from" choice is dropped with them. */
export function forgetSession(session: string): void {
  for (const key of [toolHostsKey, toolResultsKey, toolOriginsKey]) {
    updateSetting<unknown>(key, {}, (cur) => {
      const o = { ...objectOf(cur) };
      delete o[session];
      return o;
    });
  }
}
