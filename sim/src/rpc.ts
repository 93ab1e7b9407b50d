// One JSON-RPC 2.0 exchange, shared by both roads: decode the request bytes (bad UTF-8
// becomes U+FFFD), check the envelope, apply the fault switch for the method, run the
// method and write the answer. Never throws: every input gets an answer or, for the
// "hang" fault, deliberately none.
import { INTERNAL_ERROR, INVALID_REQUEST, PARSE_ERROR, RpcError, type Params } from './errors.js';
import { applyPatch, type Fault } from './faults.js';
import { callMethod, type Node } from './methods.js';

export type Answer =
  { kind: 'bytes'; body: Buffer } | { kind: 'hang' } | { kind: 'status'; status: number; body: Buffer };

export interface Envelope {
  id: unknown;
  method: string;
  params: Params;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const BAD_UTF8_MARK = '\u0001BAD-UTF8\u0001';
/** Ill-formed UTF-8: a lone continuation byte, an overlong lead, a cut-off sequence. */
const BAD_UTF8_BYTES = Buffer.from([0x80, 0x20, 0xc0, 0xaf, 0x20, 0xe2, 0x82]);

export function decodeUtf8(bytes: Buffer): string {
  return new TextDecoder('utf-8', { fatal: false, ignoreBOM: true }).decode(bytes);
}

function answerText(id: unknown, member: 'result' | 'error', value: unknown): string {
  return JSON.stringify({ jsonrpc: '2.0', id: id ?? null, [member]: value });
}

export function errorAnswer(id: unknown, code: number, message: string): Buffer {
  return Buffer.from(answerText(id, 'error', { code, message }));
}

/** Parse and check the envelope; an error answer when it is not a valid request. */
export function parseEnvelope(bytes: Buffer): Envelope | { error: Buffer; method: string | null } {
  let msg: unknown;
  try {
    msg = JSON.parse(decodeUtf8(bytes));
  } catch {
    return { error: errorAnswer(null, PARSE_ERROR, 'Parse error'), method: null };
  }
  if (typeof msg !== 'object' || msg === null || Array.isArray(msg)) {
    return { error: errorAnswer(null, INVALID_REQUEST, 'Invalid Request: not an object'), method: null };
  }
  const m = msg as Record<string, unknown>;
  const rawId = m.id;
  const id = typeof rawId === 'string' || typeof rawId === 'number' ? rawId : null;
  if (m.jsonrpc !== '2.0')
    return { error: errorAnswer(id, INVALID_REQUEST, 'Invalid Request: jsonrpc must be "2.0"'), method: null };
  if (typeof m.method !== 'string')
    return { error: errorAnswer(id, INVALID_REQUEST, 'Invalid Request: method must be text'), method: null };
  const params = m.params;
  if (params !== undefined && params !== null && (typeof params !== 'object' || Array.isArray(params))) {
    return { error: errorAnswer(id, -32602, 'Invalid params: params must be an object'), method: m.method };
  }
  return { id, method: m.method, params: (params ?? {}) as Params };
}

/** Run a checked request on a node under an optional fault. */
export async function dispatch(node: Node, env: Envelope, fault: Fault | undefined): Promise<Answer> {
  if (fault?.kind === 'delay') await sleep(fault.ms ?? 0);
  switch (fault?.kind) {
    case 'hang':
      return { kind: 'hang' };
    case 'empty':
      return { kind: 'bytes', body: Buffer.alloc(0) };
    case 'malformed':
      return {
        kind: 'bytes',
        body: Buffer.from(`{"jsonrpc":"2.0","id":${JSON.stringify(env.id ?? null)},"result":{"apps":[{"path":`),
      };
    case 'error':
      return { kind: 'bytes', body: Buffer.from(answerText(env.id, 'error', fault.error)) };
    case 'http_status':
      return {
        kind: 'status',
        status: fault.status ?? 500,
        body: Buffer.from(JSON.stringify({ error: `simulated HTTP status ${fault.status ?? 500}` })),
      };
    default:
      break;
  }
  let result: unknown;
  try {
    result = await callMethod(node, env.method, env.params);
  } catch (e) {
    if (e instanceof RpcError) return { kind: 'bytes', body: errorAnswer(env.id, e.code, e.message) };
    process.stderr.write(`ovra-sim: ${env.method} failed: ${(e as Error)?.stack ?? e}\n`);
    return {
      kind: 'bytes',
      body: errorAnswer(env.id, INTERNAL_ERROR, `Internal error: ${(e as Error)?.message ?? e}`),
    };
  }
  if (fault?.kind === 'patch') result = applyPatch(result, fault);
  if (fault?.kind === 'huge') {
    // The real answer with a padding member that callers ignore: valid, and as large as asked.
    const padded =
      result !== null && typeof result === 'object' && !Array.isArray(result)
        ? { ...(result as object), padding: 'x'.repeat(fault.bytes ?? 0) }
        : result;
    return { kind: 'bytes', body: Buffer.from(answerText(env.id, 'result', padded)) };
  }
  if (fault?.kind === 'invalid_utf8') {
    const wrapped =
      result !== null && typeof result === 'object' && !Array.isArray(result)
        ? { ...(result as object), note: BAD_UTF8_MARK }
        : result;
    const text = answerText(env.id, 'result', wrapped);
    const at = text.indexOf(JSON.stringify(BAD_UTF8_MARK).slice(1, -1));
    if (at < 0)
      return {
        kind: 'bytes',
        body: Buffer.concat([Buffer.from(text.slice(0, -1) + ',"note":"'), BAD_UTF8_BYTES, Buffer.from('"}')]),
      };
    const mark = JSON.stringify(BAD_UTF8_MARK).slice(1, -1);
    return {
      kind: 'bytes',
      body: Buffer.concat([Buffer.from(text.slice(0, at)), BAD_UTF8_BYTES, Buffer.from(text.slice(at + mark.length))]),
    };
  }
  return { kind: 'bytes', body: Buffer.from(answerText(env.id, 'result', result ?? null)) };
}
