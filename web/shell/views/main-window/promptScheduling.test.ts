import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../../test-support/wait';
import type { Advice } from '../../../decisions/advice';
import type { PendingItem, Session } from '../../live/records';
import { pendingItem } from '../../test-support/records';
import {
  PromptScheduler,
  nextPromptCandidate,
  promptTimeoutMs,
  pruneAsked,
  remoteSessionOf,
  storedAsked,
  type SchedulerDeps,
  type SchedulerInputs,
} from './promptScheduling';

const item = (id: string, firstSeenMs?: number, name?: string): PendingItem =>
  pendingItem(id, name === undefined ? { firstSeenMs } : { firstSeenMs, name });

const at = (hms: string) => Date.parse(`2026-12-30T${hms}Z`);
const early = item('C:\\apps\\early.exe', at('10:00:00'));
const late = item('C:\\apps\\late.exe', at('10:00:05'));

describe('nextPromptCandidate', () => {
  const kernel = item('ovra:kernel-udp:10.0.0.1:53', at('11:00:00'));
  const noTime = item('C:\\apps\\notime.exe');
  const twinA = item('C:\\apps\\twinA.exe', 5);
  const twinB = item('C:\\apps\\twinB.exe', 5);
  it.each([
    ['newest first', [early, late], [], late.id],
    ['asked ids are skipped', [early, late], [late.id], early.id],
    ['kernel UDP endpoints are never asked', [kernel, early], [], early.id],
    ['a missing time counts 0', [noTime, early], [], early.id],
    ['only a timeless item is still a candidate', [noTime], [], noTime.id],
    ['equal times: first in list order', [twinB, twinA], [], twinB.id],
    ['everything asked', [early, late], [early.id, late.id], null],
    ['empty list', [], [], null],
  ] as const)('%s', (_name, pending, asked, want) => {
    expect(nextPromptCandidate(pending, new Set(asked))?.id ?? null).toBe(want);
  });
});

describe('small helpers', () => {
  it('prunes asked ids that no longer wait, and says when nothing was dropped', () => {
    expect(pruneAsked(new Set([early.id]), [early, late])).toBeNull();
    expect([...(pruneAsked(new Set([early.id, 'gone']), [early]) ?? [])]).toEqual([early.id]);
  });

  it('reads stored asked ids only from a list of texts', () => {
    expect([...storedAsked(['a', 3, 'b', null])]).toEqual(['a', 'b']);
    expect(storedAsked('a').size).toBe(0);
    expect(storedAsked(null).size).toBe(0);
  });

  it('finds the remote session of this UI', () => {
    const s = (sessionId: number, remote: boolean): Session => ({
      user: 'u',
      remote,
      clientIp: '',
      clientName: '',
      sessionId,
    });
    const sessions = [s(1, false), s(2, true), s(2, true)];
    expect(remoteSessionOf(sessions, 2)).toBe(sessions[1]);
    expect(remoteSessionOf(sessions, 1)).toBeNull();
    expect(remoteSessionOf(sessions, null)).toBeNull();
    expect(remoteSessionOf(sessions, 2.5)).toBeNull();
    expect(remoteSessionOf([s(-1, true)], -1)).toBeNull();
  });
});

// ---------------------------------------------------------------- the scheduler

const noAdvice: Advice = { level: 'unknown', headline: '', reasons: [], recommend: null, auto: null };

function setup(over: Partial<SchedulerDeps> = {}) {
  const calls: string[] = [];
  let stored: string[] = [];
  const notes: string[] = [];
  const deps: SchedulerDeps = {
    remote: false,
    stillWaiting: vi.fn(async () => true),
    autoDecide: () => false,
    adviceFor: vi.fn(async () => noAdvice),
    applyDecision: vi.fn(async () => {}),
    openPrompt: vi.fn(async () => true),
    closePrompt: vi.fn(async () => {}),
    notify: vi.fn(async () => {}),
    storeAsked: (ids) => {
      stored = ids;
      calls.push('store');
    },
    setNote: (t) => notes.push(t),
    initialAsked: [],
    ...over,
  };
  const s = new PromptScheduler(deps);
  const live: SchedulerInputs = {
    pending: [early, late],
    tick: 1,
    mode: 'ask',
    modeKnown: true,
    connected: true,
    theme: 'dark',
    accent: '#7cc4ff',
    visible: true,
  };
  return { s, deps, live, notes, stored: () => stored, calls };
}

/** Lets pending promise callbacks run. */
const settle = flush;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('PromptScheduler: when a pass asks', () => {
  it.each([
    ['mode click', { mode: 'click' }, false],
    ['mode all', { mode: 'all' }, false],
    ['mode open', { mode: 'open' }, false],
    ['not connected', { connected: false }, false],
    ['no successful poll yet', { tick: 0 }, false],
    ['the service\'s mode not read yet ("ask" is only the default)', { modeKnown: false }, false],
    ['ask, connected, polled', {}, true],
  ] as const)('%s', async (_name, change, asks) => {
    const { s, deps, live, stored, calls } = setup({ initialAsked: ['C:\\gone.exe'] });
    s.update({ ...live, ...change });
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.length).toBe(asks ? 1 : 0);
    // Outside "ask" (or before the first poll) the asked set is not even pruned.
    if (asks) expect(stored()).toEqual([late.id]);
    else expect(calls).toEqual([]);
    expect([...s.askedIds()].includes('C:\\gone.exe')).toBe(!asks);
  });

  it('remote mode schedules nothing, but the Apps lens can still open the card', async () => {
    const { s, deps, live } = setup({ remote: true, openPrompt: vi.fn(async () => false) });
    s.update(live);
    await settle();
    expect(deps.openPrompt).not.toHaveBeenCalled();
    await s.openPromptFor(early);
    expect(s.getState()).toMatchObject({ promptActive: true, cardItemId: early.id });
  });
});

describe('PromptScheduler: one request at a time', () => {
  it('asks the later item first, then the earlier one after the answer', async () => {
    const { s, deps, live, stored } = setup();
    s.update(live);
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id]);
    expect(vi.mocked(deps.openPrompt).mock.calls[0]?.[0]).toEqual({ item: late, theme: 'dark', accent: '#7cc4ff' });
    expect(stored()).toEqual([late.id]);
    expect(deps.stillWaiting).toHaveBeenCalledWith(late.id);

    // Further ticks while the prompt is open take nothing else.
    s.update({ tick: 2 });
    s.update({ tick: 3 });
    await settle();
    expect(deps.openPrompt).toHaveBeenCalledTimes(1);

    s.promptDecided({ id: late.id, action: 'block', applied: true, note: 'late.exe blocked' });
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id, early.id]);
  });

  it('takes the note of "prompt-decision" for the status line', () => {
    const { s, notes } = setup();
    s.promptDecided({ id: 'x', action: 'allow-always', applied: true, note: 'x allowed' });
    s.promptDecided(null);
    expect(notes).toEqual(['x allowed', '']);
  });

  it('an item answered elsewhere leaves the asked set on the next pass', async () => {
    const { s, live, stored } = setup();
    s.update(live);
    await settle();
    expect(stored()).toEqual([late.id]);
    s.update({ pending: [early], tick: 2 });
    await settle();
    expect(stored()).not.toContain(late.id);
  });

  it('an item that no longer waits is dropped without a prompt, and the next one is asked', async () => {
    const stillWaiting = vi.fn(async (path: string) => path !== late.id);
    const { s, deps, live, stored } = setup({ stillWaiting });
    s.update(live);
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([early.id]);
    expect(stored()).toEqual([late.id, early.id]);
  });

  it('does not ask again, after a reload, what it asked before', async () => {
    const first = setup();
    first.s.update(first.live);
    await settle();
    const second = setup({ initialAsked: first.stored() });
    second.s.update(second.live);
    await settle();
    expect(vi.mocked(second.deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([early.id]);
  });

  // Stored as asked only once shown: a reload before that offers it again.
  it.each<[string, (hold: Promise<never>) => Partial<SchedulerDeps>]>([
    [
      'the "still waiting?" read',
      (hold) => ({ stillWaiting: vi.fn().mockReturnValueOnce(hold).mockResolvedValue(true) }),
    ],
    [
      'the advice lookup ("Decide for me")',
      (hold) => ({ autoDecide: () => true, adviceFor: vi.fn().mockReturnValueOnce(hold) }),
    ],
    ['opening the prompt window', (hold) => ({ openPrompt: vi.fn().mockReturnValueOnce(hold) })],
  ])('while %s is pending, the item is not stored as asked', async (_name, deps) => {
    const gone = item('C:\\apps\\gone.exe');
    const first = setup({ ...deps(new Promise<never>(() => {})), initialAsked: [gone.id] });
    first.s.update({ ...first.live, pending: [gone, late] });
    await settle();
    // Another pass prunes and stores meanwhile: still without the unshown item.
    first.s.update({ pending: [late], tick: 2 });
    await settle();
    expect(first.calls).toContain('store');
    expect(first.stored()).toEqual([]);
    const second = setup({ initialAsked: first.stored() });
    second.s.update({ ...second.live, pending: [late] });
    await settle();
    expect(vi.mocked(second.deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id]);
    expect(second.stored()).toEqual([late.id]);
  });

  it('a second pass while the service is asked takes no second item', async () => {
    let answer: (v: boolean) => void = () => {};
    const stillWaiting = vi.fn(() => new Promise<boolean>((r) => (answer = r)));
    const { s, deps, live } = setup({ stillWaiting });
    s.update(live);
    s.update({ tick: 2 });
    s.update({ theme: 'light' });
    expect(stillWaiting).toHaveBeenCalledTimes(1);
    answer(true);
    await settle();
    expect(deps.openPrompt).toHaveBeenCalledTimes(1);
    // The theme at the time of asking goes with the payload.
    expect(vi.mocked(deps.openPrompt).mock.calls[0]?.[0].theme).toBe('light');
  });

  it('closing the card acts only on the in-window card: not while the service is asked, nor while the prompt window asks', async () => {
    let answer: (v: boolean) => void = () => {};
    const stillWaiting = vi.fn(() => new Promise<boolean>((r) => (answer = r)));
    const { s, deps, live, stored } = setup({ stillWaiting });
    s.update(live);
    s.closeCard();
    answer(true);
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id]);
    s.closeCard();
    s.update({ tick: 2 });
    await settle();
    expect(s.getState().promptActive).toBe(true);
    expect(deps.openPrompt).toHaveBeenCalledTimes(1);
    expect(stored()).toEqual([late.id]);
  });

  it('only the note for the item the prompt window shows frees the slot', async () => {
    const { s, deps, live, notes } = setup();
    s.update(live);
    await settle();
    // A late note of an earlier request: its text is shown, the window keeps asking.
    s.promptDecided({ id: 'C:\\apps\\earlier.exe', action: 'block', applied: true, note: 'earlier.exe blocked' });
    s.promptDecided({ action: 'block', applied: true, note: 'no id' });
    await settle();
    expect(s.getState().promptActive).toBe(true);
    expect(deps.openPrompt).toHaveBeenCalledTimes(1);
    s.promptDecided({ id: late.id, action: 'block', applied: true, note: 'late.exe blocked' });
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id, early.id]);
    expect(notes).toEqual(['earlier.exe blocked', 'no id', 'late.exe blocked']);
  });

  it('a failed "still waiting?" read leaves the item unasked and offers it again on the next poll', async () => {
    const stillWaiting = vi.fn().mockRejectedValueOnce('read from get_firewall_apps failed').mockResolvedValue(true);
    const { s, deps, live, stored } = setup({ stillWaiting });
    s.update({ ...live, pending: [late] });
    await settle();
    expect(deps.openPrompt).not.toHaveBeenCalled();
    expect(stored()).toEqual([]);
    expect(s.getState().promptActive).toBe(false);
    // Not again within the same poll (no retry loop against a failing service).
    s.update({ theme: 'light' });
    await settle();
    expect(stillWaiting).toHaveBeenCalledTimes(1);
    s.update({ tick: 2 });
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id]);
  });

  it('several waiting at once are asked one by one, newest first, none lost', async () => {
    const third = item('C:\\apps\\third.exe', at('10:00:09'));
    const { s, deps, live } = setup();
    s.update({ ...live, pending: [early, third, late] });
    await settle();
    const asked = () => vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id);
    expect(asked()).toEqual([third.id]);
    s.promptDecided({ id: third.id, action: 'block', applied: true, note: '' });
    await settle();
    s.promptDecided({ id: late.id, action: 'dismiss', applied: false, note: '' });
    await settle();
    s.promptDecided({ id: early.id, action: 'allow-always', applied: true, note: '' });
    await settle();
    expect(asked()).toEqual([third.id, late.id, early.id]);
  });
});

describe('PromptScheduler: a request answered elsewhere', () => {
  it('hides the prompt window at the next poll, then asks the next item', async () => {
    const { s, deps, live } = setup();
    s.update(live);
    await settle();
    s.update({ pending: [early], tick: 2 });
    await settle();
    expect(deps.closePrompt).toHaveBeenCalledTimes(1);
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id, early.id]);
    // The note the prompt page may still send for it changes nothing any more.
    s.promptDecided({ id: late.id, action: 'dismiss', applied: false, note: '' });
    expect(s.getState().promptActive).toBe(true);
  });

  it('closes the in-window card at the next poll, then shows the next item', async () => {
    const { s, live } = setup({ openPrompt: vi.fn(async () => false) });
    s.update(live);
    await settle();
    expect(s.getState().cardItemId).toBe(late.id);
    s.update({ pending: [early], tick: 2 });
    await settle();
    expect(s.getState()).toMatchObject({ promptActive: true, cardItemId: early.id });
  });

  it('the card does not send an answer for a request that no longer waits', async () => {
    const stillWaiting = vi.fn(async () => true);
    const { s, deps, live, notes } = setup({ openPrompt: vi.fn(async () => false), stillWaiting });
    s.update({ ...live, pending: [late] });
    await settle();
    stillWaiting.mockResolvedValueOnce(false);
    await s.decideFromCard('block', 'late.exe blocked');
    expect(deps.applyDecision).not.toHaveBeenCalled();
    expect(s.getState()).toEqual({ promptActive: false, cardItemId: null, busy: false, error: '' });
    expect(notes).toEqual(['late.exe no longer waits for an answer']);
  });
});

describe('PromptScheduler: where the request is shown', () => {
  it('without a prompt window (browser), the card shows the item', async () => {
    const { s, live } = setup({ openPrompt: vi.fn(async () => false) });
    s.update(live);
    await settle();
    expect(s.getState()).toMatchObject({ promptActive: true, cardItemId: late.id });
  });

  it('a failed open_prompt falls back to the card with the request no longer active', async () => {
    const { s, live } = setup({ openPrompt: vi.fn(async () => Promise.reject('build failed')) });
    s.update(live);
    await settle();
    expect(s.getState()).toMatchObject({ promptActive: false, cardItemId: late.id });
    // The card blocks further requests while it shows.
    s.update({ tick: 5 });
    await settle();
    expect(s.getState().cardItemId).toBe(late.id);
  });

  it('an unexpected failure offers the item again on a later pass', async () => {
    const openPrompt = vi.fn(async (_p: { item: PendingItem }) => true);
    const adviceFor = vi.fn().mockRejectedValueOnce(new Error('boom')).mockResolvedValue(noAdvice);
    const { s, live } = setup({ autoDecide: () => true, adviceFor, openPrompt });
    s.update({ ...live, pending: [late] });
    await settle();
    expect(openPrompt).not.toHaveBeenCalled();
    s.update({ tick: 2 });
    await settle();
    expect(openPrompt.mock.calls.map(([p]) => p.item.id)).toEqual([late.id]);
  });

  it('a request ended while its "still waiting?" read hangs (the time-out) is offered again later', async () => {
    let answer: (v: boolean) => void = () => {};
    const stillWaiting = vi
      .fn()
      .mockImplementationOnce(() => new Promise<boolean>((r) => (answer = r)))
      .mockResolvedValue(true);
    const { s, deps, live, stored } = setup({ stillWaiting });
    s.update({ ...live, pending: [late] });
    vi.advanceTimersByTime(promptTimeoutMs);
    expect(stored()).toEqual([]);
    answer(true);
    await settle();
    expect(deps.openPrompt).not.toHaveBeenCalled();
    s.update({ tick: 2 });
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id]);
  });

  it("the Apps lens's choice during a pass takes over; the pass's item is offered again later", async () => {
    const stillWaiting = vi
      .fn()
      .mockImplementationOnce(() => new Promise<boolean>(() => {}))
      .mockResolvedValue(true);
    const { s, deps, live, stored } = setup({ stillWaiting });
    s.update(live);
    await s.openPromptFor(early);
    expect(stored()).toEqual([early.id]);
    s.promptDecided({ id: early.id, action: 'block', applied: true, note: '' });
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([early.id, late.id]);
  });

  it("the Apps lens's own choice replaces the request shown, which is offered again later", async () => {
    const { s, deps, live, stored } = setup();
    s.update(live);
    await settle();
    await s.openPromptFor(early);
    expect(stored()).toEqual([early.id]);
    s.promptDecided({ id: early.id, action: 'block', applied: true, note: '' });
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id, early.id, late.id]);
  });
});

describe('PromptScheduler: Decide for me', () => {
  const allowAdvice: Advice = {
    level: 'safe',
    headline: 'Looks safe to allow',
    reasons: ['Checked by 70 virus scanners: none flag it.', 'x'],
    recommend: 'allow',
    auto: 'allow',
  };
  const blockAdvice: Advice = { ...allowAdvice, level: 'danger', reasons: ['3 of 70 flag it.'], auto: 'block' };

  it.each([
    [
      'allow',
      allowAdvice,
      'allow-always',
      'late.exe allowed automatically. Checked by 70 virus scanners: none flag it.',
    ],
    ['block', blockAdvice, 'block', 'late.exe blocked automatically. 3 of 70 flag it.'],
  ] as const)('decides %s by itself and tells the user', async (_n, advice, action, text) => {
    const { s, deps, live, notes } = setup({ autoDecide: () => true, adviceFor: vi.fn(async () => advice) });
    s.update({ ...live, pending: [late] });
    await settle();
    expect(deps.applyDecision).toHaveBeenCalledWith(late.id, action);
    expect(deps.openPrompt).not.toHaveBeenCalled();
    expect(notes).toEqual([text]);
    expect(deps.notify).toHaveBeenCalledWith('Ovra decided for you', text);
    expect(s.getState().promptActive).toBe(false);
  });

  it('with no automatic verdict, or a failed decision, the prompt opens as usual', async () => {
    const a = setup({ autoDecide: () => true });
    a.s.update({ ...a.live, pending: [late] });
    await settle();
    expect(a.deps.applyDecision).not.toHaveBeenCalled();
    expect(a.deps.openPrompt).toHaveBeenCalledTimes(1);

    const b = setup({
      autoDecide: () => true,
      adviceFor: vi.fn(async () => allowAdvice),
      applyDecision: vi.fn(async () => Promise.reject(new Error('Firewall could not apply this permission'))),
    });
    b.s.update({ ...b.live, pending: [late] });
    await settle();
    expect(b.deps.openPrompt).toHaveBeenCalledTimes(1);
    expect(b.notes).toEqual([]);
  });

  it('is not consulted while the setting is off', async () => {
    const { s, deps, live } = setup({ adviceFor: vi.fn(async () => allowAdvice) });
    s.update(live);
    await settle();
    expect(deps.adviceFor).not.toHaveBeenCalled();
    expect(deps.openPrompt).toHaveBeenCalledTimes(1);
  });
});

describe('PromptScheduler: the 90 s time-out', () => {
  // Whatever showed it, a request nobody answered is not left aside unseen.
  it.each([
    ['the prompt window', true],
    ['the in-window card', false],
  ] as const)('hides an unanswered request in %s and offers it again at a later poll', async (_name, windowShown) => {
    const { s, deps, live, stored } = setup({ openPrompt: vi.fn(async () => windowShown) });
    s.update({ ...live, pending: [late] });
    await settle();
    vi.advanceTimersByTime(promptTimeoutMs - 1);
    expect(deps.closePrompt).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(deps.closePrompt).toHaveBeenCalledTimes(1);
    expect(s.getState()).toMatchObject({ promptActive: false, cardItemId: null });
    expect(stored()).toEqual([]);
    // Not within the same poll; at the next one it is put to the user again.
    s.update({ theme: 'light' });
    await settle();
    expect(deps.openPrompt).toHaveBeenCalledTimes(1);
    s.update({ tick: 2 });
    await settle();
    expect(vi.mocked(deps.openPrompt).mock.calls.map(([p]) => p.item.id)).toEqual([late.id, late.id]);
    expect(stored()).toEqual([late.id]);
  });

  it("stands still while the in-window card cannot be seen; the prompt window's does not wait on the main page", async () => {
    const card = setup({ openPrompt: vi.fn(async () => false) });
    card.s.update({ ...card.live, pending: [late] });
    await settle();
    card.s.update({ visible: false });
    vi.advanceTimersByTime(promptTimeoutMs * 3);
    expect(card.s.getState().cardItemId).toBe(late.id);
    card.s.update({ visible: true });
    vi.advanceTimersByTime(promptTimeoutMs - 1);
    expect(card.s.getState().cardItemId).toBe(late.id);
    vi.advanceTimersByTime(1);
    expect(card.s.getState().cardItemId).toBeNull();

    const win = setup();
    win.s.update({ ...win.live, pending: [late], visible: false });
    await settle();
    vi.advanceTimersByTime(promptTimeoutMs);
    expect(win.deps.closePrompt).toHaveBeenCalledTimes(1);
  });

  it('stands still while the card is busy or shows an error, and restarts after', async () => {
    let fail: (e: unknown) => void = () => {};
    const applyDecision = vi.fn(() => new Promise<void>((_r, j) => (fail = j)));
    const { s, deps, live } = setup({ openPrompt: vi.fn(async () => false), applyDecision });
    s.update({ ...live, pending: [late] });
    await settle();
    vi.advanceTimersByTime(60000);
    const decision = s.decideFromCard('block', 'late.exe blocked');
    await settle(); // past the "still waiting?" read, into the decision
    vi.advanceTimersByTime(promptTimeoutMs * 2);
    expect(s.getState()).toMatchObject({ busy: true, cardItemId: late.id });
    fail('not an error object');
    await decision;
    expect(s.getState()).toMatchObject({ busy: false, error: 'Could not apply permission. Please retry.' });
    vi.advanceTimersByTime(promptTimeoutMs * 2);
    expect(s.getState().cardItemId).toBe(late.id);
    expect(deps.closePrompt).not.toHaveBeenCalled();
  });
});

describe('PromptScheduler: the card', () => {
  async function cardFor(over: Partial<SchedulerDeps> = {}) {
    const ctx = setup({ openPrompt: vi.fn(async () => false), ...over });
    ctx.s.update({ ...ctx.live, pending: [late] });
    await settle();
    expect(ctx.s.getState().cardItemId).toBe(late.id);
    return ctx;
  }

  it('applies the answer once, clears the card and shows the note', async () => {
    const { s, deps, notes } = await cardFor();
    const first = s.decideFromCard('allow-hour', 'late.exe allowed for 1 hour');
    const second = s.decideFromCard('block', 'late.exe blocked');
    await Promise.all([first, second]);
    expect(deps.applyDecision).toHaveBeenCalledTimes(1);
    expect(deps.applyDecision).toHaveBeenCalledWith(late.id, 'allow-hour');
    expect(s.getState()).toEqual({ promptActive: false, cardItemId: null, busy: false, error: '' });
    expect(notes).toEqual(['late.exe allowed for 1 hour']);
  });

  it('shows the message of a failed answer and lets the user try again', async () => {
    const applyDecision = vi.fn().mockRejectedValueOnce(new Error('Firewall could not apply this permission'));
    const { s, notes } = await cardFor({ applyDecision: applyDecision.mockResolvedValue(undefined) });
    await s.decideFromCard('block', 'late.exe blocked');
    expect(s.getState()).toMatchObject({
      cardItemId: late.id,
      busy: false,
      error: 'Firewall could not apply this permission',
    });
    await s.decideFromCard('block', 'late.exe blocked');
    expect(s.getState()).toMatchObject({ cardItemId: null, error: '' });
    expect(notes).toEqual(['late.exe blocked']);
  });

  it('ignores an answer when no card shows', async () => {
    const { s, deps } = setup();
    await s.decideFromCard('block', 'x');
    expect(deps.applyDecision).not.toHaveBeenCalled();
  });

  it('the close cross hides the card and keeps the item asked', async () => {
    const { s, stored, deps } = await cardFor();
    s.closeCard();
    expect(s.getState()).toMatchObject({ promptActive: false, cardItemId: null });
    expect(stored()).toEqual([late.id]);
    expect(deps.openPrompt).toHaveBeenCalledTimes(1);
  });
});

it('dispose hides the prompt window and stops the time-out', async () => {
  const { s, deps, live } = setup();
  s.update(live);
  await settle();
  s.dispose();
  expect(deps.closePrompt).toHaveBeenCalledTimes(1);
  vi.advanceTimersByTime(promptTimeoutMs * 2);
  expect(deps.closePrompt).toHaveBeenCalledTimes(1);
});
