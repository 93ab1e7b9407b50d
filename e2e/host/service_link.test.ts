// The service link through the real host under Xvfb against ovra-sim: a page's fw_call
// reaches the simulator as exact request bytes (keys sorted) and its result comes back,
// availability and snapshot, start at logon switched on by the first start, and the
// settings store kept across a restart in the LOCALAPPDATA stand-in.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop, Host, hostBinary, sleep, WebDriver } from '../lib/host.js';
import { startSim, type Sim } from '../lib/sim.js';

const haveHost = existsSync(hostBinary);

describe.skipIf(!haveHost)('desktop host service link', () => {
  let desktop: Desktop;
  let sim: Sim;
  let localAppData: string;
  let host: Host | undefined;
  let wd: WebDriver | undefined;

  async function startHost(): Promise<WebDriver> {
    host = await Host.start(desktop, { env: { OVRA_RUN_DIR: dirname(sim.socket), LOCALAPPDATA: localAppData } });
    wd = await WebDriver.attach(host);
    return wd;
  }

  async function stopHost(): Promise<void> {
    await wd?.close();
    await host?.stop();
    wd = undefined;
    host = undefined;
  }

  beforeAll(async () => {
    localAppData = mkdtempSync(join(tmpdir(), 'ovra-localappdata-'));
    desktop = await Desktop.start();
    sim = await startSim({ http: false });
    await startHost();
  });

  afterAll(async () => {
    await stopHost();
    await sim?.stop();
    await desktop?.stop();
    rmSync(localAppData, { recursive: true, force: true });
  });

  it("relays a page's fw_call: exact request bytes with sorted keys, result back to the page", async () => {
    const params = { timeout_ms: 500, hosts: ['127.0.0.1'], count: 1 };
    const answer = await wd!.bridge({ cmd: 'fw_call', args: { method: 'ping', params } });
    expect(answer.err).toBeUndefined();
    const result = answer.ok as { results: Record<string, unknown>[] };
    expect(result.results).toHaveLength(1);
    const row = result.results[0]!;
    expect(row.host).toBe('127.0.0.1');

    const raw =
      '{"id":"1","jsonrpc":"2.0","method":"ping","params":{"count":1,"hosts":["127.0.0.1"],"timeout_ms":500}}';
    const logged = await sim.control.requests({ road: 'socket', method: 'ping' });
    expect(logged.map((e) => e.raw)).toContain(raw);
    const entry = logged.find((e) => e.raw === raw)!;
    expect(Buffer.from(entry.raw_b64, 'base64').toString('utf8')).toBe(raw); // no terminator, no prefix

    // A service error reaches the page as the bare text.
    const bad = await wd!.bridge({ cmd: 'fw_call', args: { method: 'no_such_method', params: {} } });
    expect(bad.err).toMatch(/^no_such_method: /);
  });

  it('answers fw_available true, and false while the service errs on ping', async () => {
    expect(await wd!.bridge({ cmd: 'fw_available', args: {} })).toEqual({ ok: true });
    const id = await sim.control.addFault({ kind: 'error', method: 'ping', road: 'socket' });
    try {
      expect(await wd!.bridge({ cmd: 'fw_available', args: {} })).toEqual({ ok: false });
    } finally {
      await sim.control.clearFaults(id);
    }
    expect(await wd!.bridge({ cmd: 'fw_available', args: {} })).toEqual({ ok: true });
  });

  it('answers fw_snapshot with apps, mode and prompts', async () => {
    const snap = await wd!.bridge({ cmd: 'fw_snapshot', args: {} });
    expect(snap.err).toBeUndefined();
    const value = snap.ok as {
      apps: { apps: unknown[] };
      mode: Record<string, unknown>;
      prompts: { prompts: unknown[] };
    };
    // In the page the answer keeps the host's sorted key order (read there: the WebDriver
    // hand-over of an object does not keep it).
    const keys = await wd!.executeAsync<string[]>(
      `const done = arguments[0];
       window.webkit.messageHandlers.ovra.postMessage({ cmd: 'fw_snapshot', args: {} })
         .then((t) => { const r = typeof t === 'string' ? JSON.parse(t) : t; done(Object.keys(r.ok)); });`,
    );
    expect(keys).toEqual(['apps', 'mode', 'prompts']);
    const apps = await sim.call<{ apps: unknown[] }>('get_firewall_apps');
    expect(value.apps.apps.length).toBe(apps.apps.length);
    const { now_ms: _now, ...mode } = await sim.call<Record<string, unknown>>('get_firewall_mode');
    expect(value.mode).toMatchObject(mode);
    expect(Array.isArray(value.prompts.prompts)).toBe(true);
    // A failing get_prompts gives the empty list; the snapshot still answers.
    const id = await sim.control.addFault({ kind: 'error', method: 'get_prompts', road: 'socket' });
    try {
      const partial = (await wd!.bridge({ cmd: 'fw_snapshot', args: {} })).ok as typeof value;
      expect(partial.prompts).toEqual({ prompts: [] });
      expect(partial.apps.apps.length).toBe(apps.apps.length);
    } finally {
      await sim.control.clearFaults(id);
    }
  });

  it('keeps store values across a host restart, under LOCALAPPDATA', async () => {
    // The first start also switched start at logon on (the autostart worker's default step).
    let enabled: unknown;
    for (let i = 0; i < 100 && enabled !== true; i++) {
      enabled = (await wd!.bridge({ cmd: 'autostart_enabled', args: {} })).ok;
      if (enabled !== true) await sleep(100);
    }
    expect(enabled).toBe(true);

    const value = '{"b":[1,"é"],"a":null}';
    expect(await wd!.bridge({ cmd: 'store_set', args: { key: 'ovra_e2e_probe', value } })).toEqual({ ok: null });
    const file = join(localAppData, 'pro.kelv.ovra', 'store', 'ovra_e2e_probe.json');
    expect(readFileSync(file, 'utf8')).toBe(value);

    await stopHost();
    await startHost();
    expect(await wd!.bridge({ cmd: 'store_get', args: { key: 'ovra_e2e_probe' } })).toEqual({ ok: value });
    expect(await wd!.bridge({ cmd: 'store_get', args: { key: 'ovra_e2e_none' } })).toEqual({ ok: null });
    expect(await wd!.bridge({ cmd: 'store_set', args: { key: 'a/b', value: '1' } })).toEqual({
      err: 'bad store key: a/b',
    });
    // Nothing went wrong on either start: no warning or error in the log file. (The
    // main page may have put one of the simulator's waiting requests to the prompt window,
    // which is logged at INFO.)
    const problems = (name: string) =>
      host!
        .logFile(name)
        .split('\n')
        .filter((l) => /\]\[(WARN|ERROR)\]/.test(l));
    expect(problems('Ovra.log')).toEqual([]);
  });
});
