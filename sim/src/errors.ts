// JSON-RPC error codes and the error a method handler throws for bad params.
export const PARSE_ERROR = -32700;
export const INVALID_REQUEST = -32600;
export const METHOD_NOT_FOUND = -32601;
export const INVALID_PARAMS = -32602;
export const INTERNAL_ERROR = -32603;

export class RpcError extends Error {
  constructor(
    readonly code: number,
    message: string,
  ) {
    super(message);
  }
}

export function badParams(message: string): RpcError {
  return new RpcError(INVALID_PARAMS, message);
}

// Small readers for params: each throws -32602 with a message naming the member.
export type Params = Record<string, unknown>;

export function str(p: Params, key: string, opt: { optional?: boolean; max?: number } = {}): string {
  const v = p[key];
  if (v === undefined || v === null) {
    if (opt.optional) return '';
    throw badParams(`${key}: required text`);
  }
  if (typeof v !== 'string') throw badParams(`${key}: must be text`);
  if (opt.max !== undefined && v.length > opt.max) throw badParams(`${key}: at most ${opt.max} characters`);
  return v;
}

export function int(p: Params, key: string, opt: { min?: number; max?: number; def?: number } = {}): number {
  const v = p[key];
  if (v === undefined || v === null) {
    if (opt.def !== undefined) return opt.def;
    throw badParams(`${key}: required number`);
  }
  if (typeof v !== 'number' || !Number.isInteger(v)) throw badParams(`${key}: must be a whole number`);
  if (opt.min !== undefined && v < opt.min) throw badParams(`${key}: at least ${opt.min}`);
  if (opt.max !== undefined && v > opt.max) throw badParams(`${key}: at most ${opt.max}`);
  return v;
}

export function bool(p: Params, key: string, def?: boolean): boolean {
  const v = p[key];
  if (v === undefined || v === null) {
    if (def !== undefined) return def;
    throw badParams(`${key}: required boolean`);
  }
  if (typeof v !== 'boolean') throw badParams(`${key}: must be true or false`);
  return v;
}

export function obj(p: Params, key: string, def?: Params): Params {
  const v = p[key];
  if (v === undefined || v === null) {
    if (def !== undefined) return def;
    throw badParams(`${key}: required object`);
  }
  if (typeof v !== 'object' || Array.isArray(v)) throw badParams(`${key}: must be an object`);
  return v as Params;
}
