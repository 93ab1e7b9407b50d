import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { act, renderHook } from '@testing-library/react';
import type { AdviceInput, PromptAction, ReputationResult } from './advice';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { installFakeHost } from '../shell/test-support/fakeHost';
import { flushRendered } from '../shell/test-support/wait';

// The page in the desktop shell: the file hash comes from the host's `file_sha256`, the
// reputation switch from the page's settings store.
const host = installFakeHost();
const hashMock = vi.fn<(path: string) => Promise<string | null>>();
host.commands.mockImplementation((cmd, args) => (cmd === 'file_sha256' ? hashMock(String(args.path)) : null));
const { setSetting } = await import('../shell/host/store');
const { serviceClient } = await import('../shell/service/client');
const reputationSwitch = (value: unknown) => setSetting('ovra.reputationLookup', value);

const {
  applyDecision,
  computeAdvice,
  decisionRequest,
  isTextEntryTarget,
  lookupReputation,
  readReputation,
  reputationCache,
  setReputationBaseUrl,
  usableBaseUrl,
  useReputation,
} = await import('./advice');
const digest = 'ab'.repeat(32);

describe('decisionRequest and applyDecision', () => {
  it.each<[PromptAction, object | null]>([
    ['allow-always', { path: 'C:\\a.exe', decision: 2 }],
    ['allow-session', { path: 'C:\\a.exe', decision: 1 }],
    ['allow-hour', { path: 'C:\\a.exe', decision: 2, duration_sec: 3600 }],
    ['block', { path: 'C:\\a.exe', decision: 3 }],
    ['dismiss', null],
  ])('%s becomes %j', (action, params) => {
    expect(decisionRequest('C:\\a.exe', action)).toStrictEqual(params);
  });

  it('refuses an action outside the five', async () => {
    expect(() => decisionRequest('p', 'allow-forever' as PromptAction)).toThrow('Unsupported permission action');
    const call = vi.fn();
    await expect(applyDecision('p', 'nope' as PromptAction, serviceClient(call))).rejects.toThrow(
      'Unsupported permission action',
    );
    expect(call).not.toHaveBeenCalled();
  });

  it('sends nothing for dismiss', async () => {
    const call = vi.fn();
    await expect(applyDecision('p', 'dismiss', serviceClient(call))).resolves.toBeUndefined();
    expect(call).not.toHaveBeenCalled();
  });

  it('resolves only on a boolean true success', async () => {
    const call = vi.fn().mockResolvedValue({ success: true });
    await applyDecision('C:\\x.exe', 'allow-hour', serviceClient(call));
    expect(call).toHaveBeenCalledWith('decide', { path: 'C:\\x.exe', decision: 2, duration_sec: 3600 });
  });

  it.each<[string, unknown, string]>([
    ['a string "true"', { success: 'true' }, 'Firewall could not apply this permission'],
    ['false with a reason', { success: false, error: 'rule store locked' }, 'rule store locked'],
    ['false with an empty reason', { success: false, error: '' }, 'Firewall could not apply this permission'],
    ['no object', null, 'Firewall could not apply this permission'],
    ['a non-text reason', { success: false, error: { text: 'x' } }, 'Firewall could not apply this permission'],
  ])('fails on %s', async (_name, answer, text) => {
    await expect(applyDecision('p', 'block', serviceClient(vi.fn().mockResolvedValue(answer)))).rejects.toThrow(text);
  });

  it('passes a transport failure through unchanged', async () => {
    const failure = 'cannot open /run/ovra/FirewallService: No such file or directory (errno 2)';
    await expect(applyDecision('p', 'block', serviceClient(vi.fn().mockRejectedValue(failure)))).rejects.toBe(failure);
  });
});

describe('computeAdvice', () => {
  const signedProgram: AdviceInput = { path: 'C:\\Program Files\\Tool\\tool.exe', sig: 'signed', vendor: 'Tool Co' };
  const clean70: ReputationResult = { status: 'found', harmless: 60, undetected: 10 };

  type Case = [string, AdviceInput, ReputationResult | null, Partial<ReturnType<typeof computeAdvice>>];
  const cases: Case[] = [
    [
      'signed program with a clean answer from 70 engines',
      signedProgram,
      clean70,
      {
        level: 'safe',
        headline: 'Looks safe to allow',
        recommend: 'allow',
        auto: 'allow',
        reasons: [
          'Checked by 70 virus scanners: none flag it.',
          'It is installed in a normal program folder.',
          'Signed by Tool Co.',
        ],
      },
    ],
    [
      'the same file unsigned',
      { ...signedProgram, sig: 'unsigned' },
      clean70,
      { level: 'safe', headline: 'Looks safe to allow', recommend: 'allow', auto: null },
    ],
    [
      'signed program without reputation',
      signedProgram,
      null,
      { level: 'safe', headline: 'Probably safe to allow', recommend: 'allow', auto: null },
    ],
    [
      'unsigned file under Downloads',
      { path: 'C:\\Users\\me\\Downloads\\setup.exe', sig: 'unsigned', vendor: '' },
      null,
      {
        level: 'danger',
        headline: 'Probably block this',
        recommend: 'block',
        auto: null,
        reasons: [
          'It runs from a temporary or downloads folder. Installed programs rarely do.',
          'It has no publisher signature.',
        ],
      },
    ],
    [
      'cmd.exe started by WINWORD.EXE, signed',
      { path: 'C:\\Windows\\System32\\cmd.exe', sig: 'signed', vendor: '', triggerName: 'WINWORD.EXE' },
      null,
      {
        level: 'danger',
        headline: 'Probably block this',
        recommend: 'block',
        reasons: [
          'It is installed in a normal program folder.',
          'Signed by its publisher.',
          'WINWORD.EXE started cmd.exe. Documents launching command tools is a common attack.',
        ],
      },
    ],
    [
      'three malicious engines: a block, nothing else listed',
      { path: 'C:\\Users\\me\\Downloads\\x.exe', sig: 'unsigned', vendor: '' },
      { status: 'found', malicious: 3, harmless: 40, label: 'trojan.agent' },
      {
        level: 'danger',
        headline: 'Block this: security scanners say it is harmful',
        recommend: 'block',
        auto: 'block',
        reasons: [
          '3 of 43 virus scanners flag this file as trojan.agent.',
          'Allowing it could let it send your data out or download more malware.',
        ],
      },
    ],
    [
      'two malicious engines and nothing else: caution',
      signedProgram,
      { status: 'found', malicious: 2 },
      {
        level: 'caution',
        headline: 'Be careful: only allow it if you started this program',
        recommend: 'block',
        auto: null,
        reasons: [
          '2 of 2 virus scanners are suspicious of this file. Usually a false alarm, but be careful.',
          'It is installed in a normal program folder.',
          'Signed by Tool Co.',
        ],
      },
    ],
    [
      'one suspicious engine adds nothing and is not clean',
      signedProgram,
      { status: 'found', suspicious: 1, harmless: 69 },
      { level: 'safe', headline: 'Probably safe to allow', auto: null },
    ],
    [
      'found with all counts 0 names 70 engines and is not clean',
      { path: 'D:\\games\\g.exe', sig: 'signed', vendor: 'G' },
      { status: 'found', malicious: 0, suspicious: 0, harmless: 0, undetected: 0 },
      {
        level: 'unknown',
        headline: 'Allow it only if you recognise this program',
        recommend: null,
        reasons: ['Checked by 70 virus scanners: none flag it.', 'Signed by G.'],
      },
    ],
    [
      'clean answer from fewer than 50 engines is not clean',
      { path: 'D:\\games\\g.exe', sig: 'signed', vendor: 'G' },
      { status: 'found', harmless: 49 },
      { level: 'unknown' },
    ],
    [
      'never seen by the scanners',
      signedProgram,
      { status: 'unknown' },
      {
        level: 'unknown',
        reasons: [
          'VirusTotal has never seen this file. New or rare programs are worth a second look.',
          'It is installed in a normal program folder.',
          'Signed by Tool Co.',
        ],
      },
    ],
    [
      'busy and unavailable answers count as none',
      signedProgram,
      { status: 'busy', malicious: 9 },
      {
        level: 'safe',
        headline: 'Probably safe to allow',
        reasons: ['It is installed in a normal program folder.', 'Signed by Tool Co.'],
      },
    ],
    [
      'unsigned in the roaming profile',
      { path: 'C:\\Users\\me\\AppData\\Roaming\\app\\app.exe', sig: 'unverified', vendor: 'X' },
      null,
      {
        level: 'caution',
        reasons: [
          'It lives in your profile folder without a publisher signature.',
          'Its signature could not be verified.',
        ],
      },
    ],
    [
      'signed in the roaming profile: no folder reason',
      { path: 'C:\\Users\\me\\AppData\\Roaming\\app\\app.exe', sig: 'signed', vendor: 'X' },
      null,
      { level: 'unknown', reasons: ['Signed by X.'] },
    ],
    [
      'folder tests ignore case; only the first matching one counts',
      { path: 'c:\\PROGRAM FILES\\x\\TEMP\\y.exe', sig: 'signed', vendor: 'Y' },
      null,
      {
        level: 'caution',
        reasons: ['It runs from a temporary or downloads folder. Installed programs rarely do.', 'Signed by Y.'],
      },
    ],
    [
      'program folder must start the path',
      { path: '\\\\share\\C:\\Program Files\\x.exe', sig: 'signed', vendor: 'Y' },
      null,
      { level: 'unknown' },
    ],
    [
      'a command tool started by a non-document program scores nothing extra',
      { path: 'C:\\Windows\\System32\\powershell.exe', sig: 'signed', vendor: 'MS', triggerName: 'explorer.exe' },
      null,
      { level: 'safe', headline: 'Probably safe to allow' },
    ],
  ];

  it.each(cases)('%s', (_name, item, reputation, expected) => {
    expect(computeAdvice(item, reputation)).toMatchObject(expected);
  });
});

describe('isTextEntryTarget', () => {
  it.each<[string, () => unknown, boolean]>([
    ['input', () => document.createElement('input'), true],
    ['textarea', () => document.createElement('textarea'), true],
    ['select', () => document.createElement('select'), true],
    ['lower-case tag name', () => ({ tagName: 'input' }), true],
    [
      'content-editable',
      () => {
        const d = document.createElement('div');
        d.setAttribute('contenteditable', 'true');
        const s = document.createElement('span');
        d.appendChild(s);
        return s;
      },
      true,
    ],
    [
      'contenteditable="false"',
      () => {
        const d = document.createElement('div');
        d.setAttribute('contenteditable', 'false');
        return d;
      },
      false,
    ],
    ['a button', () => document.createElement('button'), false],
    ['no element', () => null, false],
    ['no tag name', () => ({}), false],
    ['the document', () => document, false],
  ])('%s', (_name, make, expected) => {
    expect(isTextEntryTarget(make() as Element)).toBe(expected);
  });
});

describe('reputation lookup', () => {
  let server: Server;
  let origin: string;
  let handle: (req: IncomingMessage, res: ServerResponse) => void;
  const requests: IncomingMessage[] = [];

  beforeAll(async () => {
    server = createServer((req, res) => {
      requests.push(req);
      handle(req, res);
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  });

  const answer = (status: number, body: string) => (_req: IncomingMessage, res: ServerResponse) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(body);
  };

  beforeEach(() => {
    requests.length = 0;
    reputationCache.clear();
    setReputationBaseUrl(origin);
    reputationSwitch(true);
    hashMock.mockResolvedValue(digest);
    handle = answer(200, '{"status":"found","harmless":70}');
  });
  afterEach(() => {
    vi.useRealTimers();
    hashMock.mockReset();
  });

  it('asks the server once per path with a plain GET and keeps found answers', async () => {
    expect(await lookupReputation('C:\\a.exe')).toStrictEqual({ status: 'found', harmless: 70 });
    expect(await lookupReputation('C:\\a.exe')).toStrictEqual({ status: 'found', harmless: 70 });
    expect(requests).toHaveLength(1);
    expect(requests[0]!.method).toBe('GET');
    expect(requests[0]!.url).toBe(`/api/reputation/${digest}`);
    expect(requests[0]!.headers['content-length']).toBeUndefined();
    expect(requests[0]!.headers.cookie).toBeUndefined();
    expect(hashMock).toHaveBeenCalledTimes(1);
  });

  it('reads the body whatever the status, and keeps only found and unknown answers', async () => {
    handle = answer(404, '{"status":"unknown"}');
    expect(await lookupReputation('C:\\u.exe')).toStrictEqual({ status: 'unknown' });
    handle = answer(503, '{"status":"busy"}');
    expect(await lookupReputation('C:\\b.exe')).toStrictEqual({ status: 'busy' });
    expect(await lookupReputation('C:\\b.exe')).toStrictEqual({ status: 'busy' });
    expect(await lookupReputation('C:\\u.exe')).toStrictEqual({ status: 'unknown' });
    expect(requests).toHaveLength(3);
    expect([...reputationCache.keys()]).toStrictEqual(['C:\\u.exe']);
  });

  it.each<[string, (req: IncomingMessage, res: ServerResponse) => void]>([
    ['a body that is not JSON', answer(200, '<html>')],
    ['a JSON array', answer(200, '[1,2]')],
    ['a JSON text', answer(200, '"found"')],
    ['an oversized body', answer(200, JSON.stringify({ status: 'found', pad: 'x'.repeat(70000) }))],
    [
      'a redirect',
      (_req, res) => {
        res.writeHead(302, { location: `${origin}/elsewhere` });
        res.end();
      },
    ],
    ['a dropped connection', (req) => req.socket.destroy()],
  ])('gives "unavailable", not cached, on %s', async (_name, h) => {
    handle = h;
    expect(await lookupReputation('C:\\f.exe')).toStrictEqual({ status: 'unavailable' });
    expect(reputationCache.size).toBe(0);
    expect(requests.filter((r) => r.url?.startsWith('/elsewhere'))).toHaveLength(0);
  });

  it('gives up after 12 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let arrived!: () => void;
    const reached = new Promise<void>((resolve) => (arrived = resolve));
    handle = () => arrived();
    const pending = lookupReputation('C:\\slow.exe');
    await reached;
    vi.advanceTimersByTime(11999);
    await Promise.resolve();
    let settled = false;
    void pending.then(() => (settled = true));
    await new Promise((r) => setImmediate(r));
    expect(settled).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await pending).toStrictEqual({ status: 'unavailable' });
  });

  // The last column marks the pseudo-paths, which are never hashed either.
  it.each<[string, () => void, string, boolean]>([
    ['the switch is off', () => reputationSwitch(false), 'C:\\a.exe', false],
    ['the switch holds a non-boolean', () => reputationSwitch('true'), 'C:\\a.exe', false],
    ['a pseudo-path', () => {}, 'ovra:kernel-udp:10.0.0.1', true],
    ['a session notice', () => {}, 'session:3', true],
    ['the kernel path', () => {}, '\\\\kernel\\system', true],
    ['the kernel path in capitals', () => {}, '\\\\KERNEL\\System', true],
    ['no digest (outside the shell)', () => hashMock.mockResolvedValue(null), 'C:\\a.exe', false],
    ['a digest that is not hex', () => hashMock.mockResolvedValue('../../etc/passwd'), 'C:\\a.exe', false],
    [
      'a plain http server on another host',
      () => setReputationBaseUrl('http://reputation.example'),
      'C:\\a.exe',
      false,
    ],
    ['no configured server', () => setReputationBaseUrl(''), 'C:\\a.exe', false],
  ])('makes no request when %s', async (_name, arrange, path, pseudo) => {
    arrange();
    expect(await lookupReputation(path)).toBeNull();
    expect(requests).toHaveLength(0);
    if (pseudo) expect(hashMock).not.toHaveBeenCalled();
  });

  it('looks up a file whose path only resembles the kernel path', async () => {
    for (const path of ['\\kernel\\system', '\\\\kernel\\systemx']) {
      expect(await lookupReputation(path)).toStrictEqual({ status: 'found', harmless: 70 });
    }
    expect(hashMock).toHaveBeenCalledTimes(2);
  });

  it('never hashes when the switch is off', async () => {
    reputationSwitch(false);
    await lookupReputation('C:\\a.exe');
    expect(hashMock).not.toHaveBeenCalled();
  });

  it.each<[string, string | null]>([
    ['https://rep.example.com', 'https://rep.example.com'],
    ['https://rep.example.com/', 'https://rep.example.com'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
    ['http://localhost:9', 'http://localhost:9'],
    ['http://[::1]:9', 'http://[::1]:9'],
    ['http://rep.example.com', null],
    ['http://127.0.0.1.evil.example', null],
    ['https://user:pw@rep.example.com', null],
    ['ftp://rep.example.com', null],
    ['javascript:alert(1)', null],
    ['', null],
  ])('base address %j is usable as %j', (url, expected) => {
    expect(usableBaseUrl(url)).toBe(expected);
  });

  it('reads an untrusted answer as data', () => {
    expect(
      readReputation({
        status: 'found',
        malicious: '7',
        suspicious: -3,
        harmless: 1e400,
        undetected: 12.7,
        label: '<img src=x onerror=alert(1)>\u0007\n' + 'y'.repeat(300),
        extra: { nested: true },
      }),
    ).toStrictEqual({
      status: 'found',
      malicious: 0,
      suspicious: 0,
      harmless: 0,
      undetected: 12,
      label: ('<img src=x onerror=alert(1)> ' + 'y'.repeat(300)).slice(0, 120),
    });
    expect(readReputation({ status: 5 })).toStrictEqual({ status: '' });
    expect(
      computeAdvice(
        { path: 'D:\\x.exe', sig: 'signed', vendor: 'v' },
        readReputation({ status: 'found', malicious: '99' })!,
      ).level,
    ).not.toBe('danger');
  });
});

describe('useReputation', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    reputationCache.clear();
    setReputationBaseUrl('https://rep.example.com');
    reputationSwitch(true);
    hashMock.mockResolvedValue(digest);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const item = (path: string): AdviceInput => ({ path, sig: 'signed', vendor: 'V' });
  const flush = flushRendered;

  it('asks a busy server again every 15 s, at most 4 times, then shows the advice of the last answer', async () => {
    const fetchMock = vi.fn(async () => new Response('{"status":"busy"}'));
    vi.stubGlobal('fetch', fetchMock);
    const { result } = renderHook(({ it: i }) => useReputation(i), {
      initialProps: { it: item('C:\\Program Files\\a.exe') },
    });
    expect(result.current.headline).toBe('Probably safe to allow');
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    for (let n = 2; n <= 4; n++) {
      await act(async () => vi.advanceTimersByTime(15000));
      await flush();
      expect(fetchMock).toHaveBeenCalledTimes(n);
    }
    await act(async () => vi.advanceTimersByTime(60000));
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(4);
    expect(result.current.headline).toBe('Probably safe to allow');
  });

  it('shows a found answer and drops a late answer for a path the view left', async () => {
    const answers: Record<string, (r: Response) => void> = {};
    vi.stubGlobal(
      'fetch',
      vi.fn((url: string) => new Promise<Response>((resolve) => (answers[url] = resolve))),
    );
    hashMock.mockImplementation(async (p: string) => (p.includes('bad') ? 'cd'.repeat(32) : digest));
    const { result, rerender } = renderHook(({ it: i }) => useReputation(i), {
      initialProps: { it: item('C:\\Program Files\\bad.exe') },
    });
    await flush();
    rerender({ it: item('C:\\Program Files\\good.exe') });
    await flush();
    await act(async () => {
      answers[`https://rep.example.com/api/reputation/${'cd'.repeat(32)}`]!(
        new Response('{"status":"found","malicious":9}'),
      );
    });
    await flush();
    expect(result.current.level).toBe('safe');
    await act(async () => {
      answers[`https://rep.example.com/api/reputation/${digest}`]!(new Response('{"status":"found","harmless":70}'));
    });
    await flush();
    expect(result.current).toMatchObject({ headline: 'Looks safe to allow', auto: 'allow' });
  });

  it('cancels a pending repeat on unmount', async () => {
    const fetchMock = vi.fn(async () => new Response('{"status":"busy"}'));
    vi.stubGlobal('fetch', fetchMock);
    const { unmount } = renderHook(() => useReputation(item('C:\\x.exe')));
    await flush();
    unmount();
    await act(async () => vi.advanceTimersByTime(60000));
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });
});
