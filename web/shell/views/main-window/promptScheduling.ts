// Which waiting application is put to the user, when and where: one at a
// time, the newest first, in the desktop host's prompt window, else in the
// main window's own card, or decided from the advice alone when the user has
// turned "Decide for me" on. The main window feeds the live figures in and
// draws the card from the state kept here.

import { KERNEL_UDP_PREFIX } from '@ovra/protocol';
import { noLongerWaitingNote, type Advice, type PromptAction } from '../../../decisions/advice';
import type { ModeName } from '../../../decisions/posture';
import { answerFailureText, type PromptPayload } from '../../../decisions/scheduling';
import type { PendingItem, Session } from '../../live/records';

export const promptTimeoutMs = 90000;
export const askedPromptsKey = 'ovra.askedPrompts';
export const autoDecideKey = 'ovra.autoDecide';
export const autoDecideTitle = 'Ovra decided for you';

/**
 * The item to ask about next: the pending item seen last (a missing time
 * counts 0; of equal ones the first in list order), leaving out kernel UDP
 * endpoints and the ids already asked.
 */
export function nextPromptCandidate(pending: readonly PendingItem[], asked: ReadonlySet<string>): PendingItem | null {
  let best: PendingItem | null = null;
  let bestSeen = -Infinity;
  for (const item of pending) {
    if (item.id.startsWith(KERNEL_UDP_PREFIX) || asked.has(item.id)) continue;
    const seen = typeof item.firstSeenMs === 'number' && Number.isFinite(item.firstSeenMs) ? item.firstSeenMs : 0;
    if (seen > bestSeen) {
      best = item;
      bestSeen = seen;
    }
  }
  return best;
}

/** The asked ids that still wait, or null when every asked id still waits. */
export function pruneAsked(asked: ReadonlySet<string>, pending: readonly PendingItem[]): Set<string> | null {
  const waiting = new Set(pending.map((p) => p.id));
  let dropped = false;
  const kept = new Set<string>();
  for (const id of asked) {
    if (waiting.has(id)) kept.add(id);
    else dropped = true;
  }
  return dropped ? kept : null;
}

/** The stored list of asked ids; anything that is not a list of texts reads as empty. */
export function storedAsked(value: unknown): Set<string> {
  if (!Array.isArray(value)) return new Set();
  return new Set(value.filter((v): v is string => typeof v === 'string'));
}

/** The remote session this UI runs in, when the service lists it as remote. */
export function remoteSessionOf(sessions: readonly Session[], sessionId: number | null): Session | null {
  if (sessionId === null || !Number.isInteger(sessionId) || sessionId < 0) return null;
  return sessions.find((s) => s.sessionId === sessionId && s.remote === true) ?? null;
}

/** The status text of a decision taken from the advice alone. */
export function autoDecisionText(name: string, auto: 'allow' | 'block', advice: Advice): string {
  return `${name} ${auto === 'allow' ? 'allowed' : 'blocked'} automatically. ${advice.reasons[0] ?? ''}`;
}

/** What the main window feeds in: a pass runs whenever one of these changes. */
export interface SchedulerInputs {
  pending: readonly PendingItem[];
  tick: number;
  mode: ModeName;
  /** The service's mode has been read; until then `mode` is only the page's default. */
  modeKnown: boolean;
  connected: boolean;
  theme: 'dark' | 'light';
  accent: string;
  /** The main window's page can be seen (the in-window card's time-out runs only then). */
  visible: boolean;
}

/** What the main window draws from. */
export interface SchedulerState {
  /** A connection request is being put to the user (prompt window or card). */
  readonly promptActive: boolean;
  /** The pending item shown in the in-window card. */
  readonly cardItemId: string | null;
  readonly busy: boolean;
  readonly error: string;
}

export interface SchedulerDeps {
  /** Remote mode: nothing is scheduled (the Apps lens can still open the card). */
  remote: boolean;
  /** Whether the service still waits on this path; rejects when that cannot be read. */
  stillWaiting(path: string): Promise<boolean>;
  autoDecide(): boolean;
  adviceFor(item: PendingItem): Promise<Advice>;
  applyDecision(path: string, action: PromptAction): Promise<void>;
  /** True when the host shows the prompt window; false where there is none. */
  openPrompt(payload: PromptPayload): Promise<boolean>;
  closePrompt(): Promise<void>;
  notify(title: string, body: string): Promise<void>;
  storeAsked(ids: string[]): void;
  setNote(text: string): void;
  initialAsked: Iterable<string>;
}

const idle: SchedulerState = Object.freeze({ promptActive: false, cardItemId: null, busy: false, error: '' });

const failureText = (e: unknown): string => (e instanceof Error && e.message ? e.message : answerFailureText);

export class PromptScheduler {
  private asked: Set<string>;
  private inputs: SchedulerInputs = {
    pending: [],
    tick: 0,
    mode: 'ask',
    modeKnown: false,
    connected: false,
    theme: 'dark',
    accent: '#7cc4ff',
    visible: true,
  };
  private state: SchedulerState = idle;
  private readonly subs = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  /**
   * The item the running pass works on, until it is shown or the pass ends; dropped when
   * the request ends another way, and then put back among the unasked (it was never shown).
   */
  private ask: { readonly id: string } | null = null;
  private deciding = false;
  /** The asked item not shown yet (a pass or the Apps lens is still on its way to show it): not stored. */
  private unshown: string | null = null;
  /** The item the prompt window shows; its "prompt-decision" note is the one that frees the slot. */
  private windowItemId: string | null = null;
  /** After a failed pass, no new one starts before this tick (no tight retry loop). */
  private holdUntilTick = 0;

  constructor(private readonly deps: SchedulerDeps) {
    this.asked = new Set(deps.initialAsked);
  }

  subscribe = (fn: () => void): (() => void) => {
    this.subs.add(fn);
    return () => {
      this.subs.delete(fn);
    };
  };

  getState = (): SchedulerState => this.state;

  askedIds(): ReadonlySet<string> {
    return this.asked;
  }

  /** Takes new inputs; runs a pass when any of them changed. */
  update(next: Partial<SchedulerInputs>): void {
    let changed = false;
    const merged = { ...this.inputs };
    for (const key of Object.keys(next) as Array<keyof SchedulerInputs>) {
      if (next[key] === undefined || Object.is(next[key], this.inputs[key])) continue;
      (merged as Record<string, unknown>)[key] = next[key];
      changed = true;
    }
    if (!changed) return;
    const visibility = merged.visible !== this.inputs.visible;
    this.inputs = merged;
    if (visibility) this.restartTimeout();
    this.run();
  }

  /** One scheduling pass. */
  run(): void {
    const { mode, modeKnown, connected, tick, pending } = this.inputs;
    if (!connected || !(tick > 0)) return;
    // A request that no longer waits (answered elsewhere) is taken off the screen.
    if (this.closeAnsweredElsewhere(pending)) return;
    // Before the service's mode is read, "ask" is only the page's default.
    if (mode !== 'ask' || !modeKnown || this.deps.remote) return;
    const pruned = pruneAsked(this.asked, pending);
    if (pruned) {
      this.asked = pruned;
      this.storeAsked();
    }
    if (this.state.promptActive || this.state.cardItemId !== null) return;
    if (tick < this.holdUntilTick) return;
    const item = nextPromptCandidate(pending, this.asked);
    if (!item) return;
    // Asked from now on for this page, but stored only once it is shown (or the pass
    // ends by itself): a reload before that must offer it again.
    this.asked.add(item.id);
    this.unshown = item.id;
    const ask = { id: item.id };
    this.ask = ask;
    this.set({ promptActive: true });
    void this.askAbout(item, ask);
  }

  /** Closes the prompt window or the card when its item left the pending list; true when it did. */
  private closeAnsweredElsewhere(pending: readonly PendingItem[]): boolean {
    const waits = (id: string) => pending.some((p) => p.id === id);
    if (this.windowItemId !== null && !waits(this.windowItemId)) {
      this.windowItemId = null;
      void this.deps.closePrompt().catch(() => {});
      this.set({ promptActive: false });
      return true;
    }
    const card = this.state.cardItemId;
    // A card that is applying its own answer is left to finish it.
    if (card !== null && !this.state.busy && !waits(card)) {
      this.set({ cardItemId: null, promptActive: false });
      return true;
    }
    return false;
  }

  private async askAbout(item: PendingItem, ask: { readonly id: string }): Promise<void> {
    const live = () => this.ask === ask;
    // The pass ends by itself: the item stays asked.
    const finish = () => {
      if (!live()) return;
      this.ask = null;
      this.unshown = null;
      this.storeAsked();
      this.set({ promptActive: false });
    };
    try {
      // A failed read rejects and lands below: the item is offered again later.
      const waiting = await this.deps.stillWaiting(item.id);
      if (!live()) return;
      if (!waiting) {
        finish();
        return;
      }
      if (this.deps.autoDecide()) {
        const advice = await this.deps.adviceFor(item);
        if (!live()) return;
        const auto = advice.auto;
        if (auto === 'allow' || auto === 'block') {
          let decided = false;
          try {
            await this.deps.applyDecision(item.id, auto === 'allow' ? 'allow-always' : 'block');
            decided = true;
          } catch {
            // Put to the user instead.
          }
          if (decided) {
            const text = autoDecisionText(item.name, auto, advice);
            this.deps.setNote(text);
            void this.deps.notify(autoDecideTitle, text).catch(() => {});
            finish();
            return;
          }
          if (!live()) return;
        }
      }
      await this.showPrompt(item);
    } catch {
      // Ended by the failure; `set` puts the item back among the unasked.
      if (live()) this.set({ promptActive: false });
    }
  }

  /** Puts an item to the user: the prompt window, else the in-window card. Also the Apps lens's way in. */
  openPromptFor(item: PendingItem): Promise<void> {
    // A pass still waiting on the service, or a request shown now, gives way to the
    // user's own choice; its item is offered again later rather than lost.
    const replaced = this.ask?.id ?? this.windowItemId ?? this.state.cardItemId;
    this.ask = null;
    if (replaced !== null && replaced !== item.id) this.asked.delete(replaced);
    this.asked.add(item.id);
    this.unshown = item.id;
    this.storeAsked();
    return this.showPrompt(item);
  }

  private async showPrompt(item: PendingItem): Promise<void> {
    this.ask = null; // the item goes to the user: the pass is done
    this.windowItemId = null;
    this.set({ promptActive: true, error: '' });
    let shown: boolean;
    try {
      shown = await this.deps.openPrompt({ item, theme: this.inputs.theme, accent: this.inputs.accent });
    } catch {
      this.shownNow(item.id);
      this.set({ promptActive: false, cardItemId: item.id });
      this.storeAsked();
      return;
    }
    this.shownNow(item.id);
    if (!shown) {
      this.set({ cardItemId: item.id });
      this.storeAsked();
      return;
    }
    if (!this.state.promptActive) {
      // Ended meanwhile (the time-out) before anyone could answer: offered again later.
      this.asked.delete(item.id);
      this.storeAsked();
      void this.deps.closePrompt().catch(() => {});
      return;
    }
    this.windowItemId = item.id;
    this.storeAsked();
    if (this.state.cardItemId !== null) this.set({ cardItemId: null });
  }

  /** The card's answer. An answer for a request that no longer waits is not sent. */
  async decideFromCard(action: PromptAction, note: string): Promise<void> {
    const id = this.state.cardItemId;
    if (id === null || this.deciding) return;
    this.deciding = true;
    this.set({ busy: true, error: '' });
    try {
      if (action !== 'dismiss' && !(await this.deps.stillWaiting(id))) {
        const name = this.inputs.pending.find((p) => p.id === id)?.name ?? id;
        if (this.state.cardItemId === id) this.set({ cardItemId: null, promptActive: false });
        this.deps.setNote(noLongerWaitingNote(name));
        return;
      }
      await this.deps.applyDecision(id, action);
      if (this.state.cardItemId === id) this.set({ cardItemId: null, promptActive: false });
      this.deps.setNote(note);
    } catch (e) {
      this.set({ error: failureText(e) });
    } finally {
      this.deciding = false;
      this.set({ busy: false });
    }
  }

  /** The card's own close (its cross, its Escape once armed): the card goes, the item stays asked. Nothing else is touched. */
  closeCard(): void {
    if (this.state.cardItemId === null || this.state.busy) return;
    this.set({ cardItemId: null, promptActive: false });
  }

  /**
   * The prompt window answered ("prompt-decision"). Its note goes to the status line;
   * only the note for the item the window shows ends that request (a late note for an
   * earlier one must not free the slot while the window still asks).
   */
  promptDecided(note: unknown): void {
    const n = note && typeof note === 'object' ? (note as { id?: unknown; note?: unknown }) : {};
    this.deps.setNote(typeof n.note === 'string' ? n.note : '');
    if (this.windowItemId !== null && n.id === this.windowItemId) this.set({ promptActive: false });
  }

  /** Stops the time-out and any running pass, and hides the prompt window. */
  dispose(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.ask = null;
    void this.deps.closePrompt().catch(() => {});
  }

  /** The item is on the screen (or its showing is over): from now on it is stored with the asked ids. */
  private shownNow(id: string): void {
    if (this.unshown === id) this.unshown = null;
  }

  /** Stores the asked ids, leaving out the item not shown yet. */
  private storeAsked(): void {
    const unshown = this.unshown;
    this.deps.storeAsked([...this.asked].filter((id) => id !== unshown));
  }

  private set(change: Partial<SchedulerState>): void {
    const prev = this.state;
    const next = { ...prev, ...change };
    if (
      next.promptActive === prev.promptActive &&
      next.cardItemId === prev.cardItemId &&
      next.busy === prev.busy &&
      next.error === prev.error
    ) {
      return;
    }
    this.state = Object.freeze(next);
    if (!next.promptActive) {
      // A pass ended from outside (the time-out, a failure) never showed its item: it
      // goes back among the unasked, to be offered at a later poll.
      if (this.ask) {
        this.shownNow(this.ask.id);
        this.asked.delete(this.ask.id);
        this.storeAsked();
        this.holdUntilTick = this.inputs.tick + 1;
      }
      this.ask = null;
      this.windowItemId = null;
    }
    if (
      next.promptActive !== prev.promptActive ||
      next.busy !== prev.busy ||
      next.error !== prev.error ||
      next.cardItemId !== prev.cardItemId
    ) {
      this.restartTimeout();
    }
    for (const fn of this.subs) fn();
    if (next.promptActive !== prev.promptActive || next.cardItemId !== prev.cardItemId) this.run();
  }

  /**
   * The time-out of an unanswered request. It stands still while the card is busy or
   * shows an error, and while the in-window card cannot be seen (a hidden tab or
   * window): an unseen card must not put its request aside.
   */
  private restartTimeout(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    const { promptActive, busy, error, cardItemId } = this.state;
    if (!promptActive || busy || error) return;
    if (cardItemId !== null && !this.inputs.visible) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      // Nobody answered the request shown (a window that never showed or never counted
      // down, a card that could not): it goes back among the unasked, to be offered
      // again at a later poll rather than left aside unseen.
      const unanswered = this.windowItemId ?? this.state.cardItemId;
      if (unanswered !== null) {
        this.asked.delete(unanswered);
        this.holdUntilTick = this.inputs.tick + 1;
      }
      this.set({ promptActive: false, cardItemId: null });
      if (unanswered !== null) this.storeAsked();
      void this.deps.closePrompt().catch(() => {});
    }, promptTimeoutMs);
  }
}
