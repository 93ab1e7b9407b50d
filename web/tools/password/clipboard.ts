// Clipboard writes of the offline tools. `copyWithAutoClear` is for secrets: the
// clipboard is emptied again after a delay if it still holds the copied text, so a
// password does not linger there; other values are written plainly.
import { useCallback, useEffect, useRef, useState } from 'react';

/** How long a copied secret stays on the clipboard. */
export const clipboardClearMs = 30000;

/**
 * Writes the text to the clipboard; resolves once written and rejects when the write
 * is refused. After `delay` the clipboard is read and, if it still holds exactly this
 * text, emptied; anything else the user copied meanwhile is left alone. Failures of
 * that later read or write are ignored.
 */
export async function copyWithAutoClear(text: string, delay: number = clipboardClearMs): Promise<void> {
  await navigator.clipboard.writeText(text);
  setTimeout(() => {
    void (async () => {
      try {
        if ((await navigator.clipboard.readText()) === text) await navigator.clipboard.writeText('');
      } catch {
        // The clipboard cannot be read or written now: nothing to clear.
      }
    })();
  }, delay);
}

/** A plain clipboard write (no clearing); rejects when refused. */
export function copyText(text: string): Promise<void> {
  return navigator.clipboard.writeText(text);
}

/**
 * A short-lived "copied" mark: `show(key)` sets the mark to the key for `ms`
 * milliseconds (a later call restarts the wait), `clear()` drops it at once.
 */
export function useCopiedMark(ms: number): [string, (key: string) => void, () => void] {
  const [mark, setMark] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback(
    (key: string) => {
      clearTimeout(timer.current);
      setMark(key);
      timer.current = setTimeout(() => setMark(''), ms);
    },
    [ms],
  );
  const clear = useCallback(() => {
    clearTimeout(timer.current);
    setMark('');
  }, []);
  return [mark, show, clear];
}
