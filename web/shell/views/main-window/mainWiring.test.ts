import { describe, expect, it, vi } from 'vitest';
import { blockIpTracked, postureHandlers, type PostureState } from './mainWiring';
import { getSetting } from '../../host/store';

it('blockIpTracked adds an address once and removes it, only when the service confirms', async () => {
  let ips = ['1.1.1.1'];
  const set = (f: (x: string[]) => string[]) => (ips = f(ips));
  const source = { blockIp: vi.fn(async (ip: string) => ip !== '6.6.6.6') };
  expect(await blockIpTracked(source, set, '9.9.9.9', true, 'C:\\a.exe')).toBe(true);
  expect(source.blockIp).toHaveBeenCalledWith('9.9.9.9', true, 'C:\\a.exe');
  await blockIpTracked(source, set, '9.9.9.9');
  expect(ips).toEqual(['1.1.1.1', '9.9.9.9']);
  await blockIpTracked(source, set, '1.1.1.1', false);
  expect(ips).toEqual(['9.9.9.9']);
  expect(await blockIpTracked(source, set, '6.6.6.6')).toBe(false);
  expect(ips).toEqual(['9.9.9.9']);
});

describe('postureHandlers', () => {
  function setup(resetOk: boolean | Error = true, blockOk = true) {
    let posture: PostureState = { mode: 'ask', modeExpiresMs: 0, discoverable: false, icmp: true, retention: '30d' };
    const notes: string[] = [];
    const source = {
      setNetFlag: vi.fn(async () => {}),
      setMode: vi.fn(async () => {}),
      resetFirewall: vi.fn(async () => (resetOk instanceof Error ? Promise.reject(resetOk) : resetOk)),
      forgetMissing: vi.fn(async () => {}),
    };
    const blockIp = vi.fn(async () => blockOk);
    const h = postureHandlers({
      source,
      current: () => posture,
      setPosture: (p) => (posture = p),
      setNote: (t) => notes.push(t),
      blockIp,
      now: () => 1_000_000,
    });
    return { h, source, notes, blockIp, posture: () => posture };
  }

  it('setPosture stores the retention and sends only the switches that changed', () => {
    const { h, source, posture } = setup();
    h.setPosture({ ...posture(), retention: '7d', icmp: false });
    expect(getSetting('ovra.retention', '')).toBe('7d');
    expect(source.setNetFlag.mock.calls).toEqual([['icmp', false]]);
    h.setPosture({ ...posture(), discoverable: true });
    expect(source.setNetFlag.mock.calls).toEqual([
      ['icmp', false],
      ['discoverable', true],
    ]);
  });

  it('onMode sets the mode and its end at once, then asks the service', async () => {
    const { h, source, posture } = setup();
    await h.onMode('open', 900);
    expect(posture()).toMatchObject({ mode: 'open', modeExpiresMs: 1_000_000 + 900_000 });
    expect(source.setMode).toHaveBeenCalledWith(3, 900);
    await h.onMode('click', 0);
    expect(posture()).toMatchObject({ mode: 'click', modeExpiresMs: 0 });
    expect(source.setMode).toHaveBeenLastCalledWith(0, 0);
  });

  it.each([
    [true, 'firewall reset to default'],
    [false, 'reset failed'],
    [new Error('x'), 'reset failed'],
  ])('onReset confirmed %s: %s', async (ok, note) => {
    const { h, notes } = setup(ok);
    await h.onReset();
    expect(notes).toEqual([note]);
  });

  it('onBlockIp: empty text sends nothing; otherwise the outcome is the note', async () => {
    const a = setup();
    await a.h.onBlockIp('');
    await a.h.onBlockIp(' \t ');
    expect(a.blockIp).not.toHaveBeenCalled();
    await a.h.onBlockIp(' 203.0.113.9');
    expect(a.blockIp).toHaveBeenCalledWith(' 203.0.113.9');
    expect(a.notes).toEqual(['enter an address first', 'enter an address first', ' 203.0.113.9 blocked for all apps']);
    const b = setup(true, false);
    await b.h.onBlockIp('203.0.113.9');
    expect(b.notes).toEqual(['could not block 203.0.113.9']);
  });

  it('onRotate only says so', () => {
    const { h, notes } = setup();
    h.onRotate();
    expect(notes).toEqual(['history rotated · oldest rows dropped']);
  });
});
