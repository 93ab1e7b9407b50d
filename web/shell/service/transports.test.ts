import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { tunnelTransport, type Transport } from './transports';
import { withTimeout } from './timeout';

// Each test loads the service modules afresh: remote mode and the token cache are fixed
// when they load, as they are for a page load.
async function load() {
  vi.resetModules();
  const [remote, token, transports, client] = await Promise.all([
    import('./remote'),
    import('./token'),
    import('./transports'),
    import('./client'),
  ]);
  return { ...remote, ...token, ...transports, ...client };
}

const peer = '0123456789abcdef0123456789abcdef';

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

interface Sent {
  url: string;
  headers: Record<string, string>;
  body: string;
}

let sent: Sent[];
let answer: (req: Sent) => Response | Promise<Response>;

beforeEach(() => {
  sessionStorage.clear();
  history.replaceState(null, '', '/');
  removeFakeHost();
  sent = [];
  answer = () => json({ jsonrpc: '2.0', id: '1', result: { ok: true } });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const req = { url, headers: init.headers as Record<string, string>, body: String(init.body) };
      sent.push(req);
      const signal = init.signal;
      return new Promise<Response>((resolve, reject) => {
        signal?.addEventListener('abort', () => reject(signal.reason));
        Promise.resolve(answer(req)).then(resolve, reject);
      });
    }),
  );
});

afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('remote-mode marker', () => {
  it.each([
    ['valid, with name', { machine: peer, name: 'Lab' }, peer, 'Lab'],
    ['no name: first 8 digits', { machine: peer }, peer, '01234567'],
    ['empty name: first 8 digits', { machine: peer, name: '' }, peer, '01234567'],
    ['upper-case hex', { machine: peer.toUpperCase(), name: 'Lab' }, '', ''],
    ['31 digits', { machine: peer.slice(1), name: 'Lab' }, '', ''],
    ['not an object', 'oops', '', ''],
  ])('%s', async (_label, marker, machine, name) => {
    sessionStorage.setItem('ovra.remote', JSON.stringify(marker));
    const t = await load();
    expect([t.remoteMachine, t.remoteName]).toEqual([machine, name]);
    expect(t.pollIntervalMs).toBe(machine ? 3000 : 1000);
    expect(t.sampleRingSize).toBe(machine ? 126 : 752);
  });

  it('unparsable marker counts as local mode', async () => {
    sessionStorage.setItem('ovra.remote', '{broken');
    const t = await load();
    expect(t.remoteMachine).toBe('');
    expect(t.liveIntervalMs).toBe(250);
  });
});

describe('web-access token', () => {
  it('takes the token from the fragment, keeps other keys, sends it only as bearer', async () => {
    sessionStorage.setItem('ovra.token', 'old');
    history.replaceState(null, '', '/index.html?x=1#token=s3cr%2Bet&view=apps');
    const t = await load();
    await t.httpTransport('get_firewall_apps', {});
    expect(location.pathname + location.search + location.hash).toBe('/index.html?x=1#view=apps');
    expect(sessionStorage.getItem('ovra.token')).toBe('s3cr+et');
    expect(sent[0]!.url).toBe('/rpc');
    expect(sent[0]!.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer s3cr+et' });
    expect(sent[0]!.body).toBe('{"jsonrpc":"2.0","method":"get_firewall_apps","params":{},"id":"1"}');
  });

  it('keeps a "+" in the token as it is', async () => {
    history.replaceState(null, '', '/#a=1&token=ab+c/d=&b=x+y');
    const t = await load();
    expect(t.getWebToken()).toBe('ab+c/d=');
    expect(location.hash).toBe('#a=1&b=x+y');
  });

  it('with the key token alone the address ends without "#"', async () => {
    history.replaceState(null, '', '/p#token=abc');
    const t = await load();
    expect(t.getWebToken()).toBe('abc');
    expect(location.href.endsWith('/p')).toBe(true);
  });

  it('no fragment key: the stored token, else none', async () => {
    sessionStorage.setItem('ovra.token', 'kept');
    let t = await load();
    expect(t.takeFragmentToken()).toBeNull();
    expect(t.getWebToken()).toBe('kept');
    sessionStorage.clear();
    t = await load();
    await expect(t.httpTransport('get_prompts', {})).rejects.toThrow('Web access requires an access token');
    expect(sent).toHaveLength(0);
  });

  it('401 clears the token and signals the gate; a stale 401 changes nothing', async () => {
    sessionStorage.setItem('ovra.token', 'first');
    const t = await load();
    const events: string[] = [];
    window.addEventListener('ovra:web-auth-required', () => events.push('auth'));
    let release!: (r: Response) => void;
    answer = () => new Promise<Response>((r) => (release = r));
    const pending = t.httpTransport('get_prompts', {});
    t.setWebToken('second');
    release(json({}, 401));
    await expect(pending).rejects.toThrow('Your web session expired. Sign in again.');
    expect(t.getWebToken()).toBe('second');
    expect(events).toEqual([]);

    answer = () => json({}, 401);
    await expect(t.httpTransport('get_prompts', {})).rejects.toThrow('Your web session expired. Sign in again.');
    expect(t.getWebToken()).toBe('');
    expect(sessionStorage.getItem('ovra.token')).toBeNull();
    expect(events).toEqual(['auth']);
  });

  it('after the first 401 of a token sends nothing more with it: the calls in flight finish, the gate is told once', async () => {
    sessionStorage.setItem('ovra.token', 'old');
    const t = await load();
    const events: string[] = [];
    window.addEventListener('ovra:web-auth-required', () => events.push('auth'));
    const releases: ((r: Response) => void)[] = [];
    answer = () => new Promise<Response>((r) => releases.push(r));
    const inFlight = Array.from({ length: 8 }, () =>
      t.httpTransport('get_live_traffic', {}).catch((e: Error) => e.message),
    );
    expect(sent).toHaveLength(8);
    releases[0]!(json({}, 401));
    await inFlight[0];
    expect(events).toEqual(['auth']);
    await expect(t.httpTransport('get_firewall_apps', {})).rejects.toThrow('Web access requires an access token');
    expect(sent).toHaveLength(8);
    // the other seven are let finish, whatever they bring
    releases[1]!(json({ result: { ok: 1 } }));
    for (const r of releases.slice(2)) r(json({}, 401));
    expect(await Promise.all(inFlight)).toEqual([
      'Your web session expired. Sign in again.',
      { ok: 1 },
      ...Array(6).fill('Your web session expired. Sign in again.'),
    ]);
    expect(events).toEqual(['auth']);
    // the new link's token is used at once
    t.setWebToken('new');
    answer = () => json({ result: [] });
    await expect(t.httpTransport('get_firewall_apps', {})).resolves.toEqual([]);
    expect(sent.at(-1)!.headers.Authorization).toBe('Bearer new');
  });
});

describe('browser road answers', () => {
  const cases: Array<[string, () => Response, unknown, string | null]> = [
    ['result value', () => json({ result: [1, 2] }), [1, 2], null],
    ['result null', () => json({ result: null }), null, null],
    ['no result key: whole answer', () => json([{ path: 'a' }]), [{ path: 'a' }], null],
    ['error text', () => json({ error: 'boom' }), undefined, 'boom'],
    ['error object', () => json({ error: { code: -32601 } }), undefined, '{"code":-32601}'],
    ['403 with error', () => json({ error: 'not from here' }, 403), undefined, 'not from here'],
    ['403 unreadable body', () => new Response('<html>', { status: 403 }), undefined, 'refused'],
    ['429', () => json({}, 429), undefined, 'rpc get_prompts failed: 429'],
    ['500', () => new Response('', { status: 500 }), undefined, 'rpc get_prompts failed: 500'],
  ];
  it.each(cases)('%s', async (_label, reply, value, error) => {
    sessionStorage.setItem('ovra.token', 't');
    const t = await load();
    answer = reply;
    const call = t.httpTransport('get_prompts', {});
    if (error === null) await expect(call).resolves.toEqual(value);
    else await expect(call).rejects.toThrow(error);
  });

  it('passes a network failure on unchanged', async () => {
    sessionStorage.setItem('ovra.token', 't');
    const t = await load();
    const failure = new TypeError('Failed to fetch');
    answer = () => Promise.reject(failure);
    await expect(t.httpTransport('get_prompts', {})).rejects.toBe(failure);
  });

  it('gives up after 15000 ms with the browser time-out error', async () => {
    vi.useFakeTimers();
    sessionStorage.setItem('ovra.token', 't');
    const t = await load();
    answer = () => new Promise<Response>(() => {});
    const call = t.httpTransport('get_prompts', {});
    const seen = call.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(14999);
    let settled = false;
    void seen.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const e = (await seen) as DOMException;
    expect(e.name).toBe('TimeoutError');
  });
});

describe('shell road', () => {
  it('invokes fw_call with named arguments and passes native failures as plain text', async () => {
    const host = installFakeHost();
    const t = await load();
    host.commands.mockResolvedValueOnce({ mode: 1 });
    await expect(t.bridgeTransport('get_firewall_mode', {})).resolves.toEqual({ mode: 1 });
    expect(host.sent.at(-1)).toEqual({ cmd: 'fw_call', args: { method: 'get_firewall_mode', params: {} } });
    host.commands.mockRejectedValueOnce('worker thread failed: cannot open /run/ovra/FirewallService');
    await expect(t.bridgeTransport('get_prompts', { a: 1 })).rejects.toBe(
      'worker thread failed: cannot open /run/ovra/FirewallService',
    );
    expect(sent).toHaveLength(0);
  });
});

describe('the road the page takes', () => {
  it('in the shell: the relay, each result read against the contract', async () => {
    const host = installFakeHost();
    const t = await load();
    host.commands.mockResolvedValueOnce({ apps: [{ path: 'C:\\a.exe', name: 7, verdict: 1 }, 'x'], now_sec: 5 });
    await expect(t.remoteServiceCall('get_firewall_apps', {})).resolves.toEqual({
      apps: [{ path: 'C:\\a.exe', name: '', verdict: 1 }],
      now_sec: 5,
    });
    expect(t.remoteServiceCall).toBe(t.serviceCall);
  });

  it('in a browser: POST /rpc, with params {} when a caller gives none', async () => {
    sessionStorage.setItem('ovra.token', 't');
    const t = await load();
    answer = () => json({ result: { on: true } });
    await expect(t.serviceCall('get_icmp', undefined as never)).resolves.toEqual({ on: true });
    expect(sent[0]!.body).toBe('{"jsonrpc":"2.0","method":"get_icmp","params":{},"id":"1"}');
  });

  it('in remote mode: views calls tunnelled to the peer, fleet calls to this PC', async () => {
    sessionStorage.setItem('ovra.remote', JSON.stringify({ machine: peer, name: 'Lab' }));
    const host = installFakeHost();
    const t = await load();
    host.commands.mockImplementation(async (_cmd, args) =>
      (args.params as { target?: string }).target === peer
        ? { success: true, data: { on: true } }
        : { machine: 'self' },
    );
    await expect(t.remoteServiceCall('get_icmp', {})).resolves.toEqual({ on: true });
    expect(host.sent.at(-1)!.args).toEqual({
      method: 'fleet_peer_rpc',
      params: { target: peer, method: 'get_icmp', params: {} },
    });
    await expect(t.remoteServiceCall('get_fleet', {})).resolves.toEqual({ machine: 'self' });
    expect(host.sent.at(-1)!.args).toEqual({ method: 'get_fleet', params: {} });
  });
});

describe('fleet tunnel', () => {
  const lab = { machine: peer, name: 'Lab' };
  let direct: ReturnType<typeof vi.fn<Transport>>;
  let tunnel: Transport;
  let seen: string[];
  const onStatus = (e: Event) => seen.push((e as CustomEvent<string>).detail);
  beforeEach(() => {
    direct = vi.fn<Transport>();
    tunnel = tunnelTransport(direct, lab);
    seen = [];
    window.addEventListener('ovra-remote-status', onStatus);
  });
  afterEach(() => window.removeEventListener('ovra-remote-status', onStatus));

  it('tunnels views calls and sends fleet methods directly', async () => {
    // A tunnelled call carries the peer as target; a direct one its own params.
    direct.mockImplementation(async (_method, params) =>
      (params as { target?: string }).target === peer ? { success: true, error: '', data: ['peer-apps'] } : ['local'],
    );
    await expect(tunnel('get_firewall_apps', { x: 1 })).resolves.toEqual(['peer-apps']);
    expect(direct).toHaveBeenLastCalledWith('fleet_peer_rpc', {
      target: peer,
      method: 'get_firewall_apps',
      params: { x: 1 },
    });
    expect(seen).toEqual(['']);
    for (const m of ['get_fleet', 'fleet_peers', 'fleet_peer_rpc']) {
      await expect(tunnel(m, {})).resolves.toEqual(['local']);
      expect(direct).toHaveBeenLastCalledWith(m, {});
    }
    expect(seen).toEqual(['']);
  });

  it.each([
    ['peer error text', { success: false, error: 'peer offline' }, 'peer offline'],
    ['empty error names method and peer', { success: false, error: '' }, 'get_prompts failed on Lab'],
    ['missing answer', null, 'get_prompts failed on Lab'],
  ])('%s', async (_label, reply, text) => {
    direct.mockResolvedValue(reply);
    await expect(tunnel('get_prompts', {})).rejects.toThrow(text);
    expect(seen).toEqual([text]);
  });

  it('a local failure of the tunnel is passed on and reported', async () => {
    direct.mockRejectedValue('worker thread failed: no service');
    await expect(tunnel('get_prompts', {})).rejects.toBe('worker thread failed: no service');
    expect(seen).toEqual(['worker thread failed: no service']);
  });

  it('keeps at most 4 in flight; a fifth waits for one to end, failed or not, in arrival order', async () => {
    const pending: Array<{ method: string; settle: (ok: boolean) => void }> = [];
    direct.mockImplementation(
      (_method, params) =>
        new Promise((resolve, reject) => {
          const { method } = params as { method: string };
          pending.push({ method, settle: (ok) => (ok ? resolve({ success: true, data: method }) : reject('down')) });
        }),
    );
    const calls = ['m1', 'm2', 'm3', 'm4', 'm5', 'm6'].map((m) => tunnel(m, {}).catch((e: unknown) => e));
    await vi.waitFor(() => expect(pending).toHaveLength(4));
    await new Promise((r) => setTimeout(r, 5));
    expect(pending.map((p) => p.method)).toEqual(['m1', 'm2', 'm3', 'm4']);
    pending[1]!.settle(false);
    await vi.waitFor(() => expect(pending).toHaveLength(5));
    expect(pending[4]!.method).toBe('m5');
    pending[0]!.settle(true);
    await vi.waitFor(() => expect(pending).toHaveLength(6));
    expect(pending[5]!.method).toBe('m6');
    for (const p of pending.slice(2)) p.settle(true);
    expect(await Promise.all(calls)).toEqual(['m1', 'down', 'm3', 'm4', 'm5', 'm6']);
  });
});

describe('withTimeout', () => {
  it('rejects at the limit and ignores the late answer', async () => {
    vi.useFakeTimers();
    const late = new Promise((r) => setTimeout(() => r('late'), 3000));
    const seen = withTimeout(late, 2000).then(
      (v) => ({ v }),
      (e: Error) => ({ e: e.message }),
    );
    await vi.advanceTimersByTimeAsync(2000);
    expect(await seen).toEqual({ e: 'no answer within 2000 ms' });
    await vi.advanceTimersByTimeAsync(1000);
    await expect(withTimeout(Promise.resolve(7), 10)).resolves.toBe(7);
    expect(vi.getTimerCount()).toBe(0);
  });
});
