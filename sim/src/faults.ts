// Fault switches: per method and road, set by --fault at start-up or at run time through
// the control socket. The first switch that matches a request decides what happens to it.
import { badParams, type Params } from './errors.js';

export const FAULT_KINDS = [
  'delay',
  'hang',
  'error',
  'malformed',
  'empty',
  'huge',
  'invalid_utf8',
  'refuse',
  'http_status',
  'patch',
] as const;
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
  /** patch: members of the real answer to replace, by path ("apps.*.name"), and their values. */
  set?: Record<string, unknown>;
  /** patch: members of the real answer to remove, by path. */
  unset?: string[];
  /**
   * How many matching requests it still lets through untouched before it applies (to
   * fail the second of two identical requests, such as a page's poll and the read
   * that follows it).
   */
  skip?: number;
}

export const HUGE_DEFAULT_BYTES = 3 * 1024 * 1024 + 512 * 1024;

/** Checks a fault description (from --fault JSON or the control socket). */
export function parseFault(p: Params, id: number): Fault {
  const kind = p.kind;
  if (typeof kind !== 'string' || !(FAULT_KINDS as readonly string[]).includes(kind))
    throw badParams(`kind: one of ${FAULT_KINDS.join(', ')}`);
  const method = p.method === undefined ? '*' : p.method;
  if (typeof method !== 'string' || !method) throw badParams('method: a method name or "*"');
  const defRoad = kind === 'http_status' ? 'http' : 'any';
  const road = p.road === undefined ? defRoad : p.road;
  if (road !== 'socket' && road !== 'http' && road !== 'any') throw badParams('road: "socket", "http" or "any"');
  if (kind === 'http_status' && road !== 'http') throw badParams('http_status: only on the http road');
  const f: Fault = { id, kind: kind as FaultKind, method, road };
  const num = (key: 'ms' | 'bytes' | 'status' | 'times' | 'skip', min: number, max: number): number | undefined => {
    const v = p[key];
    if (v === undefined) return undefined;
    if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max)
      throw badParams(`${key}: a whole number from ${min} to ${max}`);
    return v;
  };
  f.ms = num('ms', 0, 3_600_000) ?? (kind === 'delay' ? 1000 : undefined);
  f.bytes = num('bytes', 0, 256 * 1024 * 1024) ?? (kind === 'huge' ? HUGE_DEFAULT_BYTES : undefined);
  f.status = num('status', 100, 599) ?? (kind === 'http_status' ? 500 : undefined);
  f.times = num('times', 1, 1_000_000);
  f.skip = num('skip', 0, 1_000_000);
  if (kind === 'error') f.error = p.error === undefined ? 'simulated failure' : p.error;
  if (kind === 'refuse' && method !== '*') throw badParams('refuse: applies to a whole road (method "*")');
  if (kind === 'patch') {
    const set = p.set ?? {};
    const unset = p.unset ?? [];
    if (typeof set !== 'object' || set === null || Array.isArray(set))
      throw badParams('set: an object of member paths and values');
    if (!Array.isArray(unset) || unset.some((x) => typeof x !== 'string'))
      throw badParams('unset: a list of member paths');
    for (const path of [...Object.keys(set), ...(unset as string[])])
      if (!path || path.split('.').some((k) => !k)) throw badParams(`not a member path: ${JSON.stringify(path)}`);
    f.set = set as Record<string, unknown>;
    f.unset = unset as string[];
  }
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
    const matches = (x: Fault) =>
      x.kind !== 'refuse' && (x.road === 'any' || x.road === road) && (x.method === '*' || x.method === method);
    const f = this.list.find(matches);
    if (!f) return undefined;
    // The first matching switch decides, also while it still skips: it counts the request
    // and lets it through untouched (no later switch gets it).
    if (f.skip) {
      f.skip--;
      return undefined;
    }
    if (f.times !== undefined) {
      f.times--;
      if (f.times <= 0) this.list = this.list.filter((x) => x !== f);
    }
    return { ...f };
  }
}

type Json = unknown;

/** The containers a path step reaches: "*" every entry of a list (or member of an object), else one member or index. */
function step(node: Json, key: string): Array<{ holder: Record<string, Json> | Json[]; key: string | number }> {
  if (Array.isArray(node)) {
    if (key === '*') return node.map((_, i) => ({ holder: node, key: i }));
    const i = Number(key);
    return Number.isInteger(i) && i >= 0 && i < node.length ? [{ holder: node, key: i }] : [];
  }
  if (typeof node === 'object' && node !== null) {
    const o = node as Record<string, Json>;
    if (key === '*') return Object.keys(o).map((k) => ({ holder: o, key: k }));
    return [{ holder: o, key }];
  }
  return [];
}

function walk(
  root: Json,
  path: string,
  leaf: (holder: Record<string, Json> | Json[], key: string | number) => void,
): void {
  const keys = path.split('.');
  let nodes: Json[] = [root];
  for (let k = 0; k < keys.length - 1; k++) {
    const next: Json[] = [];
    for (const n of nodes) {
      for (const { holder, key } of step(n, keys[k] as string)) {
        const h = holder as Record<string | number, Json>;
        // a member that the answer lacks is made, so that a nested one can be set
        if (h[key] === undefined && !Array.isArray(holder)) h[key] = {};
        next.push(h[key]);
      }
    }
    nodes = next;
  }
  const last = keys[keys.length - 1] as string;
  for (const n of nodes) for (const { holder, key } of step(n, last)) leaf(holder, key);
}

/**
 * The answer with the patch applied: members removed (unset), then members set, each path
 * a dotted list of member names and list indexes where "*" stands for every entry.
 */
export function applyPatch(result: unknown, f: Pick<Fault, 'set' | 'unset'>): unknown {
  const out = structuredClone(result);
  for (const path of f.unset ?? []) {
    const found: Array<[Record<string, Json> | Json[], string | number]> = [];
    walk(out, path, (holder, key) => found.push([holder, key]));
    // last first, so that taking out list entries leaves the indexes still to go in place
    for (const [holder, key] of found.reverse()) {
      if (Array.isArray(holder)) holder.splice(key as number, 1);
      else delete holder[key as string];
    }
  }
  for (const [path, value] of Object.entries(f.set ?? {})) {
    walk(out, path, (holder, key) => {
      (holder as Record<string | number, Json>)[key] = structuredClone(value);
    });
  }
  return out;
}
