// The browser road: files, the bearer token (401, 429, rotation), read-only sessions (403),
// oversized bodies (413) and web-access settings that take effect at once.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { createServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { WebConfig } from '@ovra/protocol';
import { ensureSimBuilt } from '../../e2e/lib/build.js';
import { startSim, type Sim } from '../../e2e/lib/sim.js';

const body = (method: string, params: unknown = {}) => ({ jsonrpc: '2.0', method, params, id: '1' });
let webRoot: string;
const sims: Sim[] = [];
async function sim(o: Parameters<typeof startSim>[0] = {}): Promise<Sim> {
  const s = await startSim({ webRoot, ...o });
  sims.push(s);
  return s;
}

beforeAll(() => {
  ensureSimBuilt();
  webRoot = mkdtempSync(join(tmpdir(), 'ovra-web-'));
  mkdirSync(join(webRoot, 'assets'));
  writeFileSync(join(webRoot, 'index.html'), '<!doctype html><div id="root"></div>');
  writeFileSync(join(webRoot, 'assets', 'app-1.js'), 'console.log(1)');
  writeFileSync(join(webRoot, 'assets', 'geist.woff2'), Buffer.from([0x77, 0x4f, 0x46, 0x32]));
  writeFileSync(join(tmpdir(), 'ovra-outside.txt'), 'outside');
});
afterEach(async () => {
  await Promise.all(sims.splice(0).map((s) => s.stop()));
});
afterAll(() => rmSync(webRoot, { recursive: true, force: true }));

/** A port that was free a moment ago (1024 and up, as the service accepts). */
function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as AddressInfo;
      srv.close(() => resolve(port));
    });
  });
}

/** A GET with the path sent exactly as given (fetch would normalise "..").  */
function rawGet(base: string, path: string): Promise<{ status: number; type: string | undefined; text: string }> {
  const u = new URL(base);
  return new Promise((resolve, reject) => {
    const req = request({ host: u.hostname, port: u.port, path, method: 'GET' }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, type: res.headers['content-type'], text }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('files', () => {
  it('serves the pages without a token, with content types, and index.html for page routes', async () => {
    const s = await sim();
    const cases: [string, number, string | undefined][] = [
      ['/', 200, 'text/html; charset=utf-8'],
      ['/assets/app-1.js', 200, 'text/javascript; charset=utf-8'],
      ['/assets/geist.woff2', 200, 'font/woff2'],
      ['/fleet/peer', 200, 'text/html; charset=utf-8'],
      ['/assets/missing.js', 404, 'application/json'],
      ['/../ovra-outside.txt', 404, 'application/json'],
      ['/%2e%2e/%2e%2e/ovra-outside.txt', 404, 'application/json'],
      ['/%E0%A4%A', 400, 'application/json'],
    ];
    for (const [path, status, type] of cases) {
      const r = await rawGet(s.http, path);
      expect([path, r.status, r.type]).toEqual([path, status, type]);
      expect(r.text).not.toContain('outside');
    }
  });
});

describe('/rpc and the token', () => {
  it('answers with the token, 401 without it or with a wrong one', async () => {
    const s = await sim({ token: 'right-token-123' });
    const ok = await s.post(body('get_firewall_apps'));
    expect(ok.status).toBe(200);
    expect((ok.json as { result: { apps: unknown[] } }).result.apps.length).toBeGreaterThan(5);
    for (const tok of [null, 'wrong-token-123', 'right-token-12', 'right-token-1234', '']) {
      expect((await s.post(body('get_firewall_apps'), tok)).status).toBe(401);
    }
    const web = await s.call<WebConfig>('get_web_config');
    expect(web.requests).toBe(1);
    expect(web.rejected).toBe(5);
  });

  it('locks a client out after 5 failures in 60 s, and lets it in again 60 s later', async () => {
    const s = await sim({ token: 'right-token-123' });
    const statuses = [];
    for (let i = 0; i < 5; i++) statuses.push((await s.post(body('ping'), `bad-${i}`)).status);
    statuses.push((await s.post(body('ping'))).status); // even the right token waits
    expect(statuses).toEqual([401, 401, 401, 401, 401, 429]);
    await s.control.advanceClock(59_000);
    expect((await s.post(body('ping'))).status).toBe(429);
    await s.control.advanceClock(2_000);
    expect((await s.post(body('ping'))).status).toBe(200);
  });

  it('failures spread over more than 60 s do not lock out', async () => {
    const s = await sim({ token: 'right-token-123' });
    for (let i = 0; i < 4; i++) await s.post(body('ping'), `bad-${i}`);
    await s.control.advanceClock(61_000);
    expect((await s.post(body('ping'), 'bad-4')).status).toBe(401);
    expect((await s.post(body('ping'))).status).toBe(200);
  });

  it('a refused token sent again is no new attempt: a replaced token refused eight times lets the new one in', async () => {
    const s = await sim({ token: 'first-token-123' });
    await s.call('set_web_config', { regenerate_token: true });
    const { token } = await s.call<WebConfig>('get_web_config');
    const statuses = await Promise.all(
      Array.from({ length: 8 }, async () => (await s.post(body('ping'), 'first-token-123')).status),
    );
    expect(statuses).toEqual(Array(8).fill(401));
    expect((await s.post(body('ping'), token)).status).toBe(200);
    // missing tokens count once as well; four more different ones make five and lock out
    for (let i = 0; i < 3; i++) expect((await s.post(body('ping'), null)).status).toBe(401);
    for (let i = 0; i < 4; i++) expect((await s.post(body('ping'), `guess-${i}`)).status).toBe(401);
    expect((await s.post(body('ping'), token)).status).toBe(429);
  });

  it('a replaced token ends open sessions at once', async () => {
    const s = await sim({ token: 'first-token-123' });
    expect((await s.post(body('set_web_config', { regenerate_token: true }))).json).toMatchObject({
      result: { success: true },
    });
    const { token } = await s.call<WebConfig>('get_web_config');
    expect(token).not.toBe('first-token-123');
    expect(token).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect((await s.post(body('ping'))).status).toBe(401);
    expect((await s.post(body('ping'), token)).status).toBe(200);
  });

  it('the refuse fault stops the road, and clearing it brings the road back on the same port', async () => {
    const s = await sim({ token: 'refuse-token-123' });
    const { port } = await s.call<WebConfig>('get_web_config');
    expect(`http://127.0.0.1:${port}`).toBe(s.http);
    const id = await s.control.addFault({ kind: 'refuse', road: 'http' });
    await expect
      .poll(() =>
        s.post(body('ping')).then(
          () => 'up',
          () => 'down',
        ),
      )
      .toBe('down');
    expect(await s.call<WebConfig>('get_web_config')).toMatchObject({ port, running: false });
    await s.control.clearFaults(id);
    await expect
      .poll(() =>
        s.post(body('ping')).then(
          (r) => r.status,
          () => 'down',
        ),
      )
      .toBe(200);
    expect(await s.call<WebConfig>('get_web_config')).toMatchObject({ port, running: true, url: s.http });
  });

  it('a new port takes effect, the old one stops, and turning off stops the road', async () => {
    const s = await sim({ token: 'port-token-123' });
    const want = await freePort();
    const moved = await s.post(body('set_web_config', { port: want }));
    expect(moved.json).toMatchObject({ result: { success: true } });
    const web = await s.call<WebConfig>('get_web_config');
    expect(web).toMatchObject({ port: want, running: true, url: `http://127.0.0.1:${want}` });
    const res = await fetch(`http://127.0.0.1:${want}/rpc`, {
      method: 'POST',
      headers: { Authorization: 'Bearer port-token-123' },
      body: JSON.stringify(body('ping')),
    });
    expect(res.status).toBe(200);
    await new Promise((r) => setTimeout(r, 2200));
    await expect(fetch(`${s.http}/rpc`, { method: 'POST', body: '{}' })).rejects.toThrow();
    expect(await s.call('set_web_config', { port: 80 })).toMatchObject({ success: false });
    expect(await s.call('set_web_config', { enabled: false })).toMatchObject({ success: true });
    expect(await s.call<WebConfig>('get_web_config')).toMatchObject({ enabled: false, running: false });
  });

  it('refuses bodies over 1 MiB with 413 and stays up', async () => {
    const s = await sim();
    const big = JSON.stringify(body('ping', { pad: 'x'.repeat(1024 * 1024 + 10) }));
    const r = await fetch(`${s.http}/rpc`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${s.token}` },
      body: big,
    }).then((x) => x.status);
    expect(r).toBe(413);
    expect((await s.post(body('ping'))).status).toBe(200);
  });

  it('answers JSON-RPC errors inside a 200 for bad requests', async () => {
    const s = await sim();
    expect((await s.post('not json')).json).toMatchObject({ error: { code: -32700 } });
    expect((await s.post(body('nope'))).json).toMatchObject({ error: { code: -32601 } });
  });
});

describe('read-only browser sessions', () => {
  it('refuses every changing method with 403, tunnelled ones too, and still reads', async () => {
    const s = await sim({ webChanges: false, record: true });
    const peers = await s.call<{
      members: { machine: string; self: boolean; online: boolean; remote_disabled: boolean }[];
    }>('fleet_peers');
    const peer = peers.members.find((m) => !m.self && m.online && !m.remote_disabled)?.machine;
    const refused: [string, unknown][] = [
      ['decide', { path: '/usr/bin/curl', decision: 2 }],
      ['set_firewall_mode', { mode: 3, duration_sec: 0 }],
      ['set_web_config', { allow_changes: true }],
      ['reset_firewall', { confirm: true }],
      ['block_ip', { ip: '1.2.3.4', on: true }],
      ['fleet_pair', { action: 'create' }],
      ['fleet_peer_rpc', { target: peer, method: 'set_firewall_mode', params: { mode: 2, duration_sec: 0 } }],
    ];
    for (const [m, p] of refused) {
      const r = await s.post(body(m, p));
      expect([m, r.status]).toEqual([m, 403]);
      expect((r.json as { error: string }).error).toMatch(/read-only/);
    }
    expect((await s.post(body('get_firewall_mode'))).status).toBe(200);
    const tunnelledRead = await s.post(
      body('fleet_peer_rpc', { target: peer, method: 'get_firewall_apps', params: {} }),
    );
    expect(tunnelledRead.json).toMatchObject({ result: { success: true, data: { apps: expect.any(Array) } } });
    expect((await s.call<{ mode: number }>('get_firewall_mode')).mode).toBe(1);
    const lines = (await s.control.requests({ road: 'http' })).map((e) => [e.method, e.status, e.authorization]);
    expect(lines.slice(0, 2)).toEqual([
      ['decide', 403, true],
      ['set_firewall_mode', 403, true],
    ]);
  });
});
