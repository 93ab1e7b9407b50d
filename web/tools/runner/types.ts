// The records that the tool runner hands to the tool panel and that the panel stores.
import { isRecord } from '@ovra/protocol';
import type { ServiceClient } from '../../shell/service/client';

export type Tone = 'ok' | 'warn' | 'bad' | 'dim';

/** One cell of a result row. A cell that has the key `cc` at all is drawn with a flag box. */
export interface ToolCell {
  v: string | number;
  tone?: Tone;
  cc?: string;
  copy?: string;
}

export interface ToolRow {
  cells: ToolCell[];
}

export type ToolKey = 'ping' | 'trace' | 'mtr' | 'whois' | 'geo' | 'port' | 'arp' | 'self';

export interface ToolRunOptions {
  tool?: string;
  startAt?: number;
  hosts?: readonly string[];
  ports?: string;
  portMode?: string;
  scanSpeed?: string;
  resolveDns?: boolean;
  keepPinging?: boolean;
  count?: number;
  timeoutMs?: number;
  sizeBytes?: number;
  intervalMs?: number;
}

/** A service call: method and params in, the method's result read against the contract out; rejects on failure. */
export type CallFn = ServiceClient;

/** One echo of a ping run: the service's reply record over the pass's own facts. */
export interface EchoRecord {
  at: number;
  ip: string;
  pass: number;
  seq?: number;
  ok?: boolean;
  rtt?: number;
  ttl?: number;
  status?: string;
  [key: string]: unknown;
}

/** Host → its echoes. The runner gives them oldest first; the panel stores them newest first. */
export type EchoMap = Record<string, EchoRecord[]>;

export interface WhoisField {
  k: string;
  v: string;
}

export interface WhoisSummary {
  query: string;
  server: string;
  cc: string;
  country: string;
  fields: WhoisField[];
}

export interface HostState {
  host: string;
  ip: string;
  up: boolean;
}

export type OnRow = (row: ToolRow) => void;
export type OnDone = () => void;
export type OnReset = () => void;
export type OnCycle = (n: number) => void;
export type OnWhois = (s: WhoisSummary) => void;
export type OnHostState = (s: HostState) => void;
export type OnEchoes = (echoes: EchoMap) => void;

/** Starts a run; the result stops it. */
export type StartRun = (
  opts: ToolRunOptions,
  onRow: OnRow,
  onDone: OnDone,
  onReset?: OnReset,
  onCycle?: OnCycle,
  onWhois?: OnWhois,
  onHostState?: OnHostState,
  onEchoes?: OnEchoes,
) => () => void;

export const text = (v: unknown): string => (typeof v === 'string' ? v : '');
export const finite = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
export const records = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isRecord) : []);

/** An error's text for rows and messages: the message of an Error, else the value as text. */
export function causeText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (isRecord(e) && typeof e.message === 'string') return e.message;
  return String(e);
}
