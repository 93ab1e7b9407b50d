import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PostureState } from '../../../shell/views/main-window/mainWiring';

const native = vi.hoisted(() => ({
  isAutostartEnabled: vi.fn(async () => false),
  setAutostartEnabled: vi.fn(async (on: boolean) => on),
}));
vi.mock('../../../shell/host/native', () => native);

const { PostureSheet } = await import('./PostureSheet');
const store = await import('../../../shell/host/store');

const base: PostureState = { mode: 'ask', modeExpiresMs: 0, discoverable: false, icmp: true, retention: '30d' };

function sheet(
  over: Partial<PostureState> = {},
  props: { missingCount?: number; accent?: string; blockNote?: string } = {},
) {
  const calls = {
    setPosture: vi.fn(),
    onMode: vi.fn(),
    setAccent: vi.fn(),
    onForgetMissing: vi.fn(),
    onReset: vi.fn(),
    onBlockIp: vi.fn(),
    onRotate: vi.fn(),
    onClose: vi.fn(),
  };
  const view = render(
    <PostureSheet
      posture={{ ...base, ...over }}
      accent={props.accent ?? '#7cc4ff'}
      blockNote={props.blockNote ?? ''}
      missingCount={props.missingCount ?? 0}
      {...calls}
    />,
  );
  return { ...calls, view };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 6; i++) await Promise.resolve();
  });
const card = (mode: string) => document.querySelector<HTMLElement>(`[data-mode="${mode}"]`)!;
const toggle = (name: string) => screen.getByRole('switch', { name });

beforeEach(() => {
  vi.clearAllMocks();
  native.isAutostartEnabled.mockImplementation(async () => false);
  native.setAutostartEnabled.mockImplementation(async (on: boolean) => on);
  store.setSetting('ovra.autoDecide', false);
  store.setSetting('ovra.reputationLookup', false);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the mode cards', () => {
  it.each([
    ['all', 5],
    ['open', 5],
    ['ask', 0],
    ['click', 0],
  ] as const)('the current card %s shows %d timer buttons; the others none', (mode, timers) => {
    sheet({ mode });
    for (const m of ['ask', 'click', 'all', 'open']) {
      expect(within(card(m)).queryAllByRole('button').length).toBe(m === mode ? timers : 0);
      expect(card(m).getAttribute('aria-pressed')).toBe(String(m === mode));
    }
  });

  it('a card asks for its mode without a timer, a timer button for its seconds only', () => {
    const { onMode } = sheet({ mode: 'all' });
    fireEvent.click(card('all'));
    fireEvent.click(card('click'));
    fireEvent.click(within(card('all')).getByRole('button', { name: '1 hour' }));
    fireEvent.click(within(card('all')).getByRole('button', { name: 'Until I change it' }));
    fireEvent.keyDown(card('open'), { key: 'Enter' });
    expect(onMode.mock.calls).toEqual([
      ['all', 0],
      ['click', 0],
      ['all', 3600],
      ['all', 0],
      ['open', 0],
    ]);
  });

  it('says when a timed mode reverts, and nothing without an end', () => {
    vi.useFakeTimers({ now: 1_000_000_000 });
    sheet({ mode: 'open', modeExpiresMs: 1_000_000_000 + 5_400_000 });
    expect(card('open').querySelector('[data-reverts]')?.textContent).toBe('reverts in 1 h 30 min');
    cleanup();
    sheet({ mode: 'open', modeExpiresMs: 0 });
    expect(document.querySelector('[data-reverts]')).toBeNull();
  });
});

describe('the switches', () => {
  it('discoverable, ping and retention go through setPosture; an unknown retention shows 30 d', () => {
    const { setPosture } = sheet({ retention: 'forever' });
    fireEvent.click(toggle('Discoverable on this network'));
    fireEvent.click(toggle('Respond to ping'));
    const retention = screen.getByRole('group', { name: 'Keep history for' });
    expect(within(retention).getByRole('button', { pressed: true }).textContent).toBe('30 d');
    fireEvent.click(within(retention).getByRole('button', { name: '7 d' }));
    expect(setPosture.mock.calls.map(([p]) => p)).toEqual([
      { ...base, retention: 'forever', discoverable: true },
      { ...base, retention: 'forever', icmp: false },
      { ...base, retention: '7d' },
    ]);
    expect(screen.getByText(/^Connections, DNS queries/).textContent).toContain(
      'kept for 30 days — about 11 GB on disk.',
    );
  });

  it('"Start with Windows" shows the state asked at opening, then what each change answers', async () => {
    native.isAutostartEnabled.mockImplementation(async () => true);
    sheet();
    expect(toggle('Start with Windows').getAttribute('aria-checked')).toBe('false');
    await flush();
    expect(toggle('Start with Windows').getAttribute('aria-checked')).toBe('true');
    native.setAutostartEnabled.mockImplementation(async () => false); // a failed change reads as off
    fireEvent.click(toggle('Start with Windows'));
    await flush();
    expect(native.setAutostartEnabled).toHaveBeenLastCalledWith(false);
    expect(toggle('Start with Windows').getAttribute('aria-checked')).toBe('false');
    native.setAutostartEnabled.mockImplementation(async (on: boolean) => on);
    fireEvent.click(toggle('Start with Windows'));
    await flush();
    expect(native.setAutostartEnabled).toHaveBeenLastCalledWith(true);
    expect(toggle('Start with Windows').getAttribute('aria-checked')).toBe('true');
  });

  it('a change made before the opening read answers is not overwritten by it', async () => {
    let answer: (on: boolean) => void = () => {};
    native.isAutostartEnabled.mockImplementation(() => new Promise<boolean>((r) => (answer = r)));
    sheet();
    fireEvent.click(toggle('Start with Windows'));
    await flush();
    expect(toggle('Start with Windows').getAttribute('aria-checked')).toBe('true');
    await act(async () => answer(false));
    expect(toggle('Start with Windows').getAttribute('aria-checked')).toBe('true');
  });

  it('"Decide for me" on while "Check files online" is off lights the latter up; changing it clears the light', () => {
    sheet();
    const lookupRow = () => document.querySelector('[data-row="Check files online"]')!;
    fireEvent.click(toggle('Decide for me'));
    expect(store.getSetting('ovra.autoDecide', null)).toBe(true);
    expect(lookupRow().getAttribute('data-highlight')).toBe('true');
    fireEvent.click(toggle('Check files online'));
    expect(store.getSetting('ovra.reputationLookup', null)).toBe(true);
    expect(lookupRow().getAttribute('data-highlight')).toBeNull();
    // with the lookup on, "Decide for me" needs nothing more
    fireEvent.click(toggle('Decide for me'));
    fireEvent.click(toggle('Decide for me'));
    expect(lookupRow().getAttribute('data-highlight')).toBeNull();
    fireEvent.click(toggle('Check files online'));
    expect(toggle('Check files online').getAttribute('aria-checked')).toBe('false');
  });

  it('reads both decision switches from the settings at opening', () => {
    store.setSetting('ovra.autoDecide', true);
    store.setSetting('ovra.reputationLookup', 'yes');
    sheet();
    expect(toggle('Decide for me').getAttribute('aria-checked')).toBe('true');
    expect(toggle('Check files online').getAttribute('aria-checked')).toBe('false');
  });
});

describe('accent and maintenance', () => {
  it('the current accent swatch is marked; a click asks for another', () => {
    const { setAccent } = sheet({}, { accent: '#B39CFF' });
    expect(screen.getByRole('button', { name: 'Iris' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Lime' }));
    expect(setAccent).toHaveBeenCalledWith('#b6e35c');
  });

  it.each([
    [0, null],
    [1, /^1 app whose file no longer exists/],
    [2, /^2 apps whose file no longer exists/],
  ])('with %d stale apps', (n, text) => {
    const { onForgetMissing } = sheet({}, { missingCount: n });
    const section = screen.queryByRole('region', { name: 'Stale entries' });
    if (text === null) {
      expect(section).toBeNull();
      return;
    }
    expect(within(section!).getByText(text)).toBeTruthy();
    fireEvent.click(within(section!).getByRole('button', { name: 'Forget all' }));
    expect(onForgetMissing).toHaveBeenCalledTimes(1);
  });

  it('the reset needs two clicks on the button without leaving it', () => {
    const { onReset } = sheet();
    const button = () => within(screen.getByRole('region', { name: 'Reset' })).getByRole('button');
    fireEvent.click(button());
    expect(button().textContent).toBe('Erase everything? Click again');
    fireEvent.mouseLeave(button().parentElement!);
    expect(button().textContent).toBe('Reset to default');
    fireEvent.click(button());
    expect(onReset).not.toHaveBeenCalled();
    fireEvent.click(button());
    expect(onReset).toHaveBeenCalledTimes(1);
    expect(button().textContent).toBe('Reset to default');
  });

  it('"Block" hands over the address as typed and empties the field; the note shows under it', () => {
    const { onBlockIp, onRotate } = sheet({}, { blockNote: 'history rotated · oldest rows dropped' });
    const field = screen.getByRole('textbox', { name: 'Address to block' });
    fireEvent.change(field, { target: { value: ' 10.0.0.0/8 ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Block' }));
    expect(onBlockIp).toHaveBeenCalledWith(' 10.0.0.0/8 ');
    expect((field as HTMLInputElement).value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Rotate now' }));
    expect(onRotate).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('status').textContent).toBe('history rotated · oldest rows dropped');
  });

  it('the backdrop and "×" close it', () => {
    const { onClose } = sheet();
    fireEvent.click(document.querySelector('[data-backdrop]')!);
    fireEvent.click(screen.getByTitle('Close'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
