// The page of the prompt window: the small frameless window the desktop host
// keeps parked at the bottom-right of the screen. It shows the connection-
// request card for the item that the main window handed over, keeps the window
// as large as the card, applies the answer through the service, tells the main
// window ("prompt-decision") and hides. The host only hides the window between
// requests and hands it new payloads ("prompt-payload").

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { listen } from '../../../shell/host';
import { closePrompt, emitPromptDecision, loadPromptPayload, openPrompt, parkPrompt } from '../../../shell/host/native';
import { appStillWaits } from '../../../shell/live/actions/apps';
import { applyTheme } from '../../../shell/ui/theme';
import { textFont } from '../../../shell/ui/format';
import { remoteServiceCall } from '../../../shell/service/client';
import { fetchAppConnections, type AppConnectionsView } from '../../../tools/lookups';
import { applyDecision, noLongerWaitingNote, type PromptAction } from '../../advice';
import {
  answerFailureText,
  promptPayloadEvent,
  readPromptPayload,
  type PromptDecisionNote,
  type PromptPayload,
} from '../../scheduling';
import { PromptCard } from '../prompt-card/PromptCard';

export const closeNote = 'Still waiting on you';

/** The text of a failed answer: the failure's message (or the transport's text), else the fixed text. */
export function answerFailureMessage(e: unknown): string {
  if (e instanceof Error) return e.message || answerFailureText;
  if (typeof e === 'string' && e) return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message || answerFailureText;
  }
  return answerFailureText;
}

export function PromptWindow({ payload }: { payload: unknown }) {
  const [current, setCurrent] = useState<PromptPayload | null>(() => readPromptPayload(payload));
  // Counts the times the host was asked to show a payload: each showing gets a fresh card
  // (unarmed, its countdown from the start), also when it shows the same item again.
  const [showing, setShowing] = useState(0);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    const reread = async (shown: boolean) => {
      const next = readPromptPayload(await loadPromptPayload());
      if (!live || !next) return;
      setCurrent(next);
      if (shown) setShowing((n) => n + 1);
    };
    const subscribed = listen(promptPayloadEvent, () => void reread(true)).then(
      (undo) => {
        if (live) unlisten = undo;
        else undo();
      },
      () => {},
    );
    // A payload handed over between boot and the subscription is read here.
    void subscribed.then(() => reread(false));
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const onGone = useCallback((id: string) => {
    setCurrent((c) => (c && c.item.id === id ? null : c));
  }, []);

  if (!current) return null;
  return <PromptWindowBody key={current.item.id} payload={current} showing={showing} onGone={onGone} />;
}

export function PromptWindowBody({
  payload,
  showing = 0,
  onGone,
}: {
  payload: PromptPayload;
  /** Which showing of the window this is: a new one starts a new card for the same item. */
  showing?: number;
  onGone: (id: string) => void;
}) {
  const { item, theme, accent } = payload;
  const [detail, setDetail] = useState<AppConnectionsView | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const answering = useRef(false);
  const latest = useRef(payload);
  latest.current = payload;
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (item.path.startsWith('ovra:')) return;
    let live = true;
    fetchAppConnections(item.path).then(
      (d) => live && setDetail(d),
      () => live && setDetail(null),
    );
    return () => {
      live = false;
    };
  }, [item.path]);

  useEffect(() => {
    applyTheme(theme, accent);
    // Only the card's rounded shape shows in the transparent window.
    document.documentElement.style.background = 'transparent';
    document.body.style.background = 'transparent';
    const root = document.getElementById('root');
    if (root) root.style.background = 'transparent';
  }, [theme, accent]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let last = '';
    const report = () => {
      const r = el.getBoundingClientRect();
      const key = `${r.width}x${r.height}`;
      if (key === last) return;
      last = key;
      void parkPrompt(r.width, r.height);
    };
    report();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(report);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const answer = useCallback(
    async (action: PromptAction, note: string) => {
      if (answering.current) return;
      answering.current = true;
      setBusy(true);
      setError('');
      // The window hides while the answer is applied.
      const hiding = closePrompt().catch(() => {});
      try {
        // A request answered elsewhere meanwhile is not answered again from here:
        // this answer would override that one.
        if (action !== 'dismiss' && !(await appStillWaits(item.id, remoteServiceCall))) {
          onGone(item.id);
          const gone: PromptDecisionNote = {
            id: item.id,
            action: 'dismiss',
            applied: false,
            note: noLongerWaitingNote(item.name),
          };
          void emitPromptDecision(gone).catch(() => {});
          return;
        }
        await applyDecision(item.id, action, remoteServiceCall);
        onGone(item.id);
        const decision: PromptDecisionNote = { id: item.id, action, applied: action !== 'dismiss', note };
        void emitPromptDecision(decision).catch(() => {});
      } catch (e) {
        setError(answerFailureMessage(e));
        // Shown again only after the hiding is done, so it does not hide again.
        await hiding;
        void openPrompt(latest.current).catch(() => {});
      } finally {
        answering.current = false;
        setBusy(false);
      }
    },
    [item.id, onGone],
  );

  const close = useCallback(() => void answer('dismiss', closeNote), [answer]);

  return (
    <div
      ref={box}
      data-view="prompt"
      style={{
        position: 'fixed',
        left: 0,
        right: 0,
        bottom: 0,
        background: 'transparent',
        color: 'var(--tx)',
        fontFamily: textFont,
        fontSize: 13,
      }}
    >
      <PromptCard
        key={showing}
        standalone
        item={item}
        theme={theme}
        detail={detail}
        busy={busy}
        error={error}
        onDecide={(action, note) => void answer(action, note)}
        onClose={close}
      />
    </div>
  );
}
