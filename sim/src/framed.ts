// A Unix stream socket server with the service's framing: one request per connection, read
// until the client shuts down its write half, then one answer, after which the server shuts
// down its own write half and the connection ends. Many connections are served at once.
import { chmodSync, lstatSync, unlinkSync } from 'node:fs';
import { connect, createServer, type Server, type Socket } from 'node:net';

export type FramedAnswer = { kind: 'bytes'; body: Buffer } | { kind: 'hang' };

export interface FramedOptions {
  path: string;
  mode: number;
  /** Largest request accepted; a longer one gets `tooLarge` and the connection ends. */
  maxRequest: number;
  tooLarge: () => Buffer;
  handle: (request: Buffer) => Promise<FramedAnswer>;
}

/** How long a client may take to send its whole request. */
const READ_TIMEOUT_MS = 30_000;
/** Longest socket path in bytes (sun_path holds 108 with its terminating NUL). */
const MAX_SOCKET_PATH = 107;

/** The system's reason of a failed call, as "permission denied (EACCES)". */
export function osReason(e: unknown): string {
  const err = e as NodeJS.ErrnoException;
  if (!err?.code || typeof err.message !== 'string') return String(err?.message ?? e);
  const at = err.message.indexOf(`${err.code}: `);
  let text = at >= 0 ? err.message.slice(at + err.code.length + 2) : err.message;
  // Node appends what was called and on which path: ", mkdir '/x'" or " /x".
  const tail = text.search(/, \w+ '| \//);
  if (tail > 0) text = text.slice(0, tail);
  return `${text} (${err.code})`;
}

function isLiveSocket(path: string): Promise<boolean> {
  return new Promise((resolve) => {
    const s = connect(path);
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

/** Remove a stale socket left by an earlier run; refuse to touch anything else. */
async function clearStale(path: string): Promise<void> {
  let st;
  try {
    st = lstatSync(path);
  } catch {
    return;
  }
  if (!st.isSocket()) throw new Error(`${path} exists and is not a socket`);
  if (await isLiveSocket(path)) throw new Error(`${path} is in use by another service`);
  unlinkSync(path);
}

export class FramedServer {
  private server: Server | undefined;
  private readonly open = new Set<Socket>();

  constructor(private readonly opts: FramedOptions) {}

  get listening(): boolean {
    return !!this.server;
  }

  async start(): Promise<void> {
    if (this.server) return;
    const path = this.opts.path;
    const length = Buffer.byteLength(path);
    // A longer path would be cut short without a word, and the socket made somewhere else.
    if (length > MAX_SOCKET_PATH)
      throw new Error(
        `cannot create the socket ${path}: the path is ${length} bytes long, a socket's at most ${MAX_SOCKET_PATH}`,
      );
    await clearStale(path);
    const server = createServer({ allowHalfOpen: true }, (sock) => this.serve(sock));
    try {
      await new Promise<void>((resolve, reject) => {
        server.once('error', reject);
        server.listen(path, () => {
          server.off('error', reject);
          resolve();
        });
      });
      chmodSync(path, this.opts.mode);
    } catch (e) {
      server.close();
      throw new Error(`cannot create the socket ${path}: ${osReason(e)}`);
    }
    server.on('error', (e) => process.stderr.write(`ovra-sim: ${path}: ${e.message}\n`));
    this.server = server;
  }

  /** Stop listening and remove the socket file; connections in progress are ended. */
  async stop(): Promise<void> {
    const server = this.server;
    if (!server) return;
    this.server = undefined;
    for (const s of this.open) s.destroy();
    await new Promise<void>((resolve) => server.close(() => resolve()));
    try {
      unlinkSync(this.opts.path);
    } catch {
      /* already gone */
    }
  }

  private serve(sock: Socket): void {
    this.open.add(sock);
    const chunks: Buffer[] = [];
    let size = 0;
    let done = false;
    sock.setTimeout(READ_TIMEOUT_MS, () => {
      if (!done) sock.destroy();
    });
    sock.on('error', () => {});
    sock.on('close', () => this.open.delete(sock));
    const finish = (body: Buffer) => {
      if (!sock.destroyed) sock.end(body);
    };
    sock.on('data', (c: Buffer) => {
      if (done) return;
      size += c.length;
      if (size > this.opts.maxRequest) {
        done = true;
        chunks.length = 0;
        sock.pause();
        finish(this.opts.tooLarge());
        setTimeout(() => sock.destroy(), 1000).unref();
        return;
      }
      chunks.push(c);
    });
    sock.on('end', () => {
      if (done) return;
      done = true;
      sock.setTimeout(0);
      this.opts.handle(Buffer.concat(chunks)).then(
        (a) => {
          if (a.kind === 'bytes') finish(a.body);
          // "hang": the connection stays open until the client gives up.
        },
        (e) => {
          process.stderr.write(`ovra-sim: request failed: ${(e as Error)?.stack ?? e}\n`);
          sock.destroy();
        },
      );
    });
  }
}
