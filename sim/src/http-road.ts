// The browser road: the service's loopback web server. It serves the built pages (no token
// needed for files) and POST /rpc authorised by a bearer token:
// - 401 for a missing or wrong token (compared in constant time);
// - 429 while a client is locked out: LOCKOUT_FAILURES different refused tokens within
//   LOCKOUT_WINDOW_MS lock that client address out for LOCKOUT_MS (service clock). A token
//   sent again is no new guess: the calls a page had on their way when its token was
//   replaced are refused, but count as one attempt;
// - 403 for methods that change something while browser changes are off (fleet_peer_rpc
//   counts as the method it carries);
// - 413 for bodies over 1 MiB.
// It also owns the web-access settings (get/set_web_config): turning the server on and off,
// its port and its token take effect here at once.
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { createReadStream, statSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { CHANGING_METHODS, type ServiceAck, type WebConfig } from '@ovra/protocol';
import type { ServiceClock } from './clock.js';
import { badParams, type Params } from './errors.js';
import type { Faults } from './faults.js';
import type { WebControl } from './methods.js';
import type { RequestLog } from './record.js';
import { parseEnvelope, type Answer, type Envelope } from './rpc.js';

export const MAX_BODY = 1024 * 1024;
export const LOCKOUT_FAILURES = 5;
export const LOCKOUT_WINDOW_MS = 60_000;
export const LOCKOUT_MS = 60_000;
export const READ_ONLY_ERROR =
  'This browser session is read-only. Allow changes from the browser in the Ovra desktop app.';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.map': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.txt': 'text/plain; charset=utf-8',
  '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json',
};

const CHANGING = new Set<string>(CHANGING_METHODS);

export function newToken(): string {
  return randomBytes(32).toString('base64url');
}

function sameToken(given: string, expected: string): boolean {
  // Compare digests: equal length whatever was sent, and constant time.
  const a = createHash('sha256').update(given).digest();
  const b = createHash('sha256').update(expected).digest();
  return timingSafeEqual(a, b) && expected.length > 0;
}

export interface HttpRoadOptions {
  host: string;
  port: number;
  enabled: boolean;
  token: string;
  allowChanges: boolean;
  webRoot: string;
  clock: ServiceClock;
  faults: Faults;
  log: RequestLog;
  /** Runs a checked request (faults are taken by the road). */
  run: (env: Envelope) => Promise<Answer>;
}

export class HttpRoad implements WebControl {
  private server: Server | undefined;
  private enabled: boolean;
  private portWanted: number;
  private token: string;
  private allowChanges: boolean;
  private requests = 0;
  private rejected = 0;
  private lastError = '';
  /** Per client address: the refused tokens (digests) of the window, with when each was first refused. */
  private readonly failures = new Map<string, { tokens: Map<string, number>; lockedUntil: number }>();
  private refused = false;

  constructor(private readonly o: HttpRoadOptions) {
    this.enabled = o.enabled;
    this.portWanted = o.port;
    this.token = o.token;
    this.allowChanges = o.allowChanges;
  }

  port(): number | undefined {
    const a = this.server?.address() as AddressInfo | null | undefined;
    return a ? a.port : undefined;
  }

  url(): string {
    return `http://${this.o.host.includes(':') ? `[${this.o.host}]` : this.o.host}:${this.port() ?? this.portWanted}`;
  }

  link(): string {
    return `${this.url()}/#token=${encodeURIComponent(this.token)}`;
  }

  config(): WebConfig {
    return {
      enabled: this.enabled,
      port: this.port() ?? this.portWanted,
      running: !!this.server,
      url: this.url(),
      token: this.token,
      allow_changes: this.allowChanges,
      requests: this.requests,
      rejected: this.rejected,
      last_error: this.lastError,
    };
  }

  async set(p: Params): Promise<ServiceAck> {
    const keys = Object.keys(p).sort().join(',');
    const port = (): number => {
      const v = p.port;
      if (typeof v !== 'number' || !Number.isInteger(v)) throw badParams('port: a whole number');
      return v;
    };
    if (keys === 'enabled,port' && p.enabled === true) {
      const want = port();
      if (want < 1024 || want > 65535) return { success: false, error: 'port must be from 1024 to 65535' };
      this.enabled = true;
      return this.rebind(want);
    }
    if (keys === 'enabled' && p.enabled === false) {
      this.enabled = false;
      await this.stopServer();
      return { success: true };
    }
    if (keys === 'port') {
      const want = port();
      if (want < 1024 || want > 65535) return { success: false, error: 'port must be from 1024 to 65535' };
      if (!this.enabled) {
        this.portWanted = want;
        return { success: true };
      }
      return this.rebind(want);
    }
    if (keys === 'regenerate_token' && p.regenerate_token === true) {
      this.token = newToken();
      return { success: true };
    }
    if (keys === 'allow_changes' && typeof p.allow_changes === 'boolean') {
      this.allowChanges = p.allow_changes;
      return { success: true };
    }
    throw badParams(
      'exactly one of {enabled:true,port}, {enabled:false}, {port}, {regenerate_token:true}, {allow_changes}',
    );
  }

  /** Listen on a new port; the old server keeps running when the new one cannot start. */
  private async rebind(port: number): Promise<ServiceAck> {
    if (this.server && this.port() === port) return { success: true };
    try {
      const next = await this.listen(port);
      const old = this.server;
      this.server = next;
      this.portWanted = this.port() ?? port;
      this.lastError = '';
      if (old) this.closeLater(old);
      return { success: true };
    } catch (e) {
      this.lastError = `cannot listen on ${this.o.host}:${port}: ${(e as NodeJS.ErrnoException).code ?? (e as Error).message}`;
      if (!this.server) this.portWanted = port;
      return { success: false, error: this.lastError };
    }
  }

  /** Let the answer in progress (often the very call that moved the port) finish first. */
  private closeLater(old: Server): void {
    old.close();
    old.closeIdleConnections();
    setTimeout(() => old.closeAllConnections(), 2000).unref();
  }

  async start(): Promise<void> {
    if (!this.enabled || this.server || this.refused) return;
    try {
      this.server = await this.listen(this.portWanted);
      // Port 0 asks for any free port; from now on the road's port is the one it got, so
      // that a restart of the road (the "refuse" fault cleared) comes back at the same address.
      this.portWanted = this.port() ?? this.portWanted;
      this.lastError = '';
    } catch (e) {
      this.lastError = `cannot listen on ${this.o.host}:${this.portWanted}: ${(e as NodeJS.ErrnoException).code ?? (e as Error).message}`;
      throw new Error(this.lastError);
    }
  }

  private listen(port: number): Promise<Server> {
    const server = createServer((req, res) => this.serve(req, res));
    server.keepAliveTimeout = 5000;
    server.headersTimeout = 15_000;
    server.requestTimeout = 30_000;
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen({ host: this.o.host, port, exclusive: true }, () => {
        server.off('error', reject);
        server.on('error', (e) => process.stderr.write(`ovra-sim: web server: ${e.message}\n`));
        resolve(server);
      });
    });
  }

  private async stopServer(): Promise<void> {
    const s = this.server;
    this.server = undefined;
    if (s) this.closeLater(s);
  }

  /** The "refuse" fault: the road stops listening until the fault is cleared. */
  async setRefused(on: boolean): Promise<void> {
    if (on === this.refused) return;
    this.refused = on;
    if (on) {
      const s = this.server;
      this.server = undefined;
      if (s) {
        s.close();
        s.closeAllConnections();
      }
    } else if (this.enabled) {
      await this.rebind(this.portWanted).catch(() => undefined);
    }
  }

  // ------------------------------------------------------------------------ requests

  private serve(req: IncomingMessage, res: ServerResponse): void {
    res.setHeader('X-Content-Type-Options', 'nosniff');
    res.setHeader('Referrer-Policy', 'no-referrer');
    res.setHeader('X-Frame-Options', 'DENY');
    const path = (req.url ?? '/').split('?')[0] ?? '/';
    if (path === '/rpc') {
      if (req.method !== 'POST') return this.send(res, 405, { error: 'POST only' }, { Allow: 'POST' });
      this.rpc(req, res);
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD')
      return this.send(res, 405, { error: 'GET only' }, { Allow: 'GET, HEAD' });
    this.file(path, req, res);
  }

  private send(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
    if (res.headersSent) return;
    const text = Buffer.isBuffer(body) ? body : Buffer.from(JSON.stringify(body));
    res.writeHead(status, {
      'Content-Type': 'application/json',
      'Cache-Control': 'no-store',
      'Content-Length': String(text.length),
      ...headers,
    });
    res.end(text);
  }

  private rpc(req: IncomingMessage, res: ServerResponse): void {
    const chunks: Buffer[] = [];
    let size = 0;
    let over = false;
    req.on('data', (c: Buffer) => {
      size += c.length;
      if (size > MAX_BODY) {
        if (!over) {
          over = true;
          const e = this.o.log.add(
            { road: 'http', method: null, authorization: req.headers.authorization !== undefined },
            Buffer.concat(chunks),
          );
          this.o.log.setStatus(e, 413);
          this.rejected++;
          this.send(res, 413, { error: 'request body over 1 MiB' }, { Connection: 'close' });
          req.socket.once('finish', () => req.socket.destroy());
          setTimeout(() => req.socket.destroy(), 500).unref();
        }
        chunks.length = 0;
        return;
      }
      chunks.push(c);
    });
    req.on('error', () => {});
    req.on('end', () => {
      if (over) return;
      this.rpcBody(req, res, Buffer.concat(chunks)).catch((e) => {
        process.stderr.write(`ovra-sim: /rpc failed: ${(e as Error)?.stack ?? e}\n`);
        this.send(res, 500, { error: 'internal error' });
      });
    });
  }

  private async rpcBody(req: IncomingMessage, res: ServerResponse, body: Buffer): Promise<void> {
    const auth = req.headers.authorization;
    const env = parseEnvelope(body);
    const method = 'error' in env ? env.method : env.method;
    const entry = this.o.log.add({ road: 'http', method, authorization: auth !== undefined }, body);
    const reply = (status: number, payload: unknown, headers: Record<string, string> = {}) => {
      this.o.log.setStatus(entry, status);
      if (status >= 200 && status < 300) this.requests++;
      else this.rejected++;
      this.send(res, status, payload, headers);
    };
    const client = req.socket.remoteAddress ?? '?';
    const now = this.o.clock.nowMs();
    const f = this.failures.get(client);
    if (f && f.lockedUntil > now) {
      return reply(
        429,
        { error: 'too many failed access attempts; try again in a minute' },
        { 'Retry-After': String(Math.ceil((f.lockedUntil - now) / 1000)) },
      );
    }
    const m = /^Bearer ([^\s]+)\s*$/i.exec(auth ?? '');
    if (!m || !sameToken(m[1] as string, this.token)) {
      const rec = f ?? { tokens: new Map<string, number>(), lockedUntil: 0 };
      for (const [t, at] of rec.tokens) if (now - at >= LOCKOUT_WINDOW_MS) rec.tokens.delete(t);
      // No token, or no bearer form, is one attempt too (the empty digest).
      const tried = createHash('sha256')
        .update(m ? (m[1] as string) : '')
        .digest('base64');
      if (!rec.tokens.has(tried)) rec.tokens.set(tried, now);
      if (rec.tokens.size >= LOCKOUT_FAILURES) {
        rec.lockedUntil = now + LOCKOUT_MS;
        rec.tokens.clear();
      }
      this.failures.set(client, rec);
      return reply(401, { error: 'invalid or missing access token' }, { 'WWW-Authenticate': 'Bearer' });
    }
    this.failures.delete(client);
    if ('error' in env) return reply(200, env.error);
    if (!this.allowChanges && this.changes(env)) return reply(403, { error: READ_ONLY_ERROR });
    const answer = await this.o.run(env);
    if (answer.kind === 'hang') {
      // Never answered: held open until the client gives up.
      res.on('close', () => this.o.log.setStatus(entry, 0));
      return;
    }
    if (answer.kind === 'status') return reply(answer.status, answer.body);
    reply(200, answer.body);
  }

  private changes(env: Envelope): boolean {
    if (CHANGING.has(env.method)) return true;
    if (env.method === 'fleet_peer_rpc') {
      const inner = env.params.method;
      return typeof inner !== 'string' || CHANGING.has(inner);
    }
    return false;
  }

  private file(urlPath: string, req: IncomingMessage, res: ServerResponse): void {
    let rel: string;
    try {
      rel = decodeURIComponent(urlPath);
    } catch {
      return this.send(res, 400, { error: 'bad path' });
    }
    if (rel.includes('\0')) return this.send(res, 400, { error: 'bad path' });
    const root = resolve(this.o.webRoot);
    let target = resolve(join(root, normalize(rel)));
    if (target !== root && !target.startsWith(root + sep)) return this.send(res, 404, { error: 'not found' });
    let st = statOrUndefined(target);
    if (st?.isDirectory()) {
      target = join(target, 'index.html');
      st = statOrUndefined(target);
    }
    if (!st?.isFile()) {
      // Page routes fall back to the page; missing assets are 404.
      if (extname(rel) !== '' || rel.startsWith('/assets/')) return this.send(res, 404, { error: 'not found' });
      target = join(root, 'index.html');
      st = statOrUndefined(target);
      if (!st?.isFile()) {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        res.end('The pages are not built yet (make build).\n');
        return;
      }
    }
    const type = TYPES[extname(target).toLowerCase()] ?? 'application/octet-stream';
    const immutable = target.includes(`${sep}assets${sep}`);
    res.writeHead(200, {
      'Content-Type': type,
      'Content-Length': String(st.size),
      'Cache-Control': immutable ? 'public, max-age=31536000, immutable' : 'no-cache',
    });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    createReadStream(target)
      .on('error', () => res.destroy())
      .pipe(res);
  }
}

function statOrUndefined(p: string) {
  try {
    return statSync(p);
  } catch {
    return undefined;
  }
}
