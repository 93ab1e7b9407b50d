// Fault switches: per method and road, set by --fault at start-up or at run time through
// the control socket. The first switch that matches a request decides what happens to it.
import { badParams, type Params } from './errors.js';

export const FAULT_KINDS = ['delay', 'hang', 'error', 'malformed', 'empty', 'huge', 'invalid_utf8', 'refuse', 'http_status'] as const;
export type FaultKind = (typeof FAULT_KINDS)[number];
export type Road = 'socket' | 'http';

export interface Fault {
  id: number;
  kind: FaultKind;
  /** Method name, or "*" for every method. */
  method: string;
  road: Road | 'any';
  /** delay: ms before the answer. */
  ms?: number;
  /** error: the JSON-RPC "error" value (a string or an object). */
  error?: unknown;
  /** huge: size of the padding in bytes. */
  bytes?: number;
  /** http_status: the HTTP status the browser road answers. */
  status?: number;
  /** How many requests it still applies to; absent: until cleared. */
  times?: number;
}

export const HUGE_DEFAULT_BYTES = 3 * 1024 * 1024 + 512 * 1024;

/** Checks a fault description (from --fault JSON or the control socket). */
export function parseFault(p: Params, id: number): Fault {
  const kind = p.kind;
  if (typeof kind !== 'string' || !(FAULT_KINDS as readonly string[]).includes(kind)) throw badParams(`kind: one of ${FAULT_KINDS.join(', ')}`);
  const method = p.method === undefined ? '*' : p.method;
  if (typeof method !== 'string' || !method) throw badParams('method: a method name or "*"');
  const defRoad = kind === 'http_status' ? 'http' : 'any';
  const road = p.road === undefined ? defRoad : p.road;
  if (road !== 'socket' && road !== 'http' && road !== 'any') throw badParams('road: "socket", "http" or "any"');
  if (kind === 'http_status' && road !== 'http') throw badParams('http_status: only on the http road');
  const f: Fault = { id, kind: kind as FaultKind, method, road };
  const num = (key: 'ms' | 'bytes' | 'status' | 'times', min: number, max: number): number | undefined => {
    const v = p[key];
    if (v === undefined) return undefined;
    if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) throw badParams(`${key}: a whole number from ${min} to ${max}`);
    return v;
  };
  f.ms = num('ms', 0, 3_600_000) ?? (kind === 'delay' ? 1000 : undefined);
  f.bytes = num('bytes', 0, 256 * 1024 * 1024) ?? (kind === 'huge' ? HUGE_DEFAULT_BYTES : undefined);
  f.status = num('status', 100, 599) ?? (kind === 'http_status' ? 500 : undefined);
  f.times = num('times', 1, 1_000_000);
  if (kind === 'error') f.error = p.error === undefined ? 'simulated failure' : p.error;
  if (kind === 'refuse' && method !== '*') throw badParams('refuse: applies to a whole road (method "*")');
  return f;
}

export class Faults {
  private list: Fault[] = [];
  private nextId = 1;
  /** Called when the set of refusing roads may have changed. */
  onChange: () => void = () => {};

  add(p: Params): Fault {
    const f = parseFault(p, this.nextId);
    this.nextId++;
    this.list.push(f);
    this.onChange();
    return f;
  }

  clear(id?: number): number {
    const before = this.list.length;
    this.list = id === undefined ? [] : this.list.filter((f) => f.id !== id);
    this.onChange();
    return before - this.list.length;
  }

  all(): Fault[] {
    return this.list.map((f) => ({ ...f }));
  }

  refusing(road: Road): boolean {
    return this.list.some((f) => f.kind === 'refuse' && (f.road === 'any' || f.road === road));
  }

  /** The fault for one request, used up by one when it counts down. */
  take(method: string, road: Road): Fault | undefined {
    const f = this.list.find((x) => x.kind !== 'refuse' && (x.road === 'any' || x.road === road) && (x.method === '*' || x.method === method));
    if (!f) return undefined;
    if (f.times !== undefined) {
      f.times--;
      if (f.times <= 0) this.list = this.list.filter((x) => x !== f);
    }
    return { ...f };
  }
}
