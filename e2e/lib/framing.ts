// Client side of the service's socket framing: one connection per request, write the
// request, shut down the write half, read the answer until the server closes.
import { connect } from 'node:net';

export interface RawExchange {
  /** The answer's exact bytes. */
  bytes: Buffer;
  /** The answer decoded as UTF-8 (bad bytes become U+FFFD). */
  text: string;
}

export function exchangeRaw(
  socketPath: string,
  request: Buffer | string,
  opts: { timeoutMs?: number; halfClose?: boolean } = {},
): Promise<RawExchange> {
  const timeoutMs = opts.timeoutMs ?? 10_000;
  return new Promise((resolve, reject) => {
    const s = connect({ path: socketPath, allowHalfOpen: true });
    const chunks: Buffer[] = [];
    const timer = setTimeout(() => {
      s.destroy();
      reject(new Error(`no answer from ${socketPath} within ${timeoutMs} ms`));
    }, timeoutMs);
    s.on('connect', () => {
      s.write(request);
      if (opts.halfClose !== false) s.end();
    });
    s.on('data', (c: Buffer) => chunks.push(c));
    s.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    s.on('end', () => {
      clearTimeout(timer);
      const bytes = Buffer.concat(chunks);
      s.end();
      resolve({ bytes, text: new TextDecoder().decode(bytes) });
    });
  });
}

export interface RpcAnswer {
  jsonrpc?: string;
  id?: unknown;
  result?: unknown;
  error?: unknown;
}

/** One JSON-RPC call as the host writes it: {"id":"1","jsonrpc":"2.0","method":...,"params":...}. */
export async function rpc(
  socketPath: string,
  method: string,
  params: unknown = {},
  timeoutMs?: number,
): Promise<RpcAnswer> {
  const body = JSON.stringify({ id: '1', jsonrpc: '2.0', method, params });
  const a = await exchangeRaw(socketPath, body, timeoutMs === undefined ? {} : { timeoutMs });
  return JSON.parse(a.text) as RpcAnswer;
}

/** The result of a call, or an exception carrying the JSON-RPC error. */
export async function call<T = unknown>(socketPath: string, method: string, params: unknown = {}): Promise<T> {
  const a = await rpc(socketPath, method, params);
  if (a.error !== undefined && a.error !== null) throw new Error(`${method}: ${JSON.stringify(a.error)}`);
  return a.result as T;
}
