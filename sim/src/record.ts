// The request log: every request received on the socket and browser roads, kept in memory
// for the control socket and, with --record FILE, appended to a file as one JSON line each.
// The Authorization header appears only as present or absent; no token is ever written.
import { appendFileSync } from 'node:fs';
import type { Road } from './faults.js';

export interface LogEntry {
  seq: number;
  /** Wall-clock ms since the epoch when the request was complete. */
  t: number;
  road: Road;
  method: string | null;
  raw: string;
  raw_b64: string;
  /** Browser road: whether an Authorization header came, and the HTTP status answered. */
  authorization?: boolean;
  status?: number;
}

const KEEP = 20_000;

export class RequestLog {
  private entries: LogEntry[] = [];
  private seq = 0;

  constructor(private readonly file: string | undefined) {}

  add(e: Omit<LogEntry, 'seq' | 't' | 'raw' | 'raw_b64'>, bytes: Buffer): LogEntry {
    const entry: LogEntry = {
      seq: ++this.seq,
      t: Date.now(),
      road: e.road,
      method: e.method,
      raw: new TextDecoder('utf-8', { fatal: false }).decode(bytes),
      raw_b64: bytes.toString('base64'),
      ...(e.authorization === undefined ? {} : { authorization: e.authorization }),
    };
    this.entries.push(entry);
    if (this.entries.length > KEEP) this.entries.splice(0, this.entries.length - KEEP);
    if (this.file) this.write(entry);
    return entry;
  }

  /** The HTTP status is known only after the entry was made; the file line waits for it. */
  private write(e: LogEntry): void {
    if (e.road === 'http' && e.status === undefined) return;
    const { seq: _seq, ...line } = e;
    try {
      appendFileSync(this.file as string, JSON.stringify(line) + '\n');
    } catch (err) {
      process.stderr.write(`ovra-sim: cannot write the request record: ${(err as Error).message}\n`);
    }
  }

  setStatus(e: LogEntry, status: number): void {
    if (e.status !== undefined) return;
    e.status = status;
    if (this.file) this.write(e);
  }

  since(seq: number, filter: { method?: string; road?: Road } = {}): LogEntry[] {
    return this.entries.filter(
      (e) => e.seq > seq && (!filter.method || e.method === filter.method) && (!filter.road || e.road === filter.road),
    );
  }

  last(): number {
    return this.seq;
  }

  clear(): void {
    this.entries = [];
  }
}
