// Periodic work that only a shown page needs: a clock that redraws, a read whose answer
// only a view shows. A hidden page (its window in the tray or minimised) runs none of it.
import { pageHidden, watchVisibility } from './theme';

/**
 * Calls `fn` every `ms` while the page is shown. Hiding the page stops the timer; showing
 * it again calls `fn` at once and restarts the timer. It does not call `fn` when it starts:
 * the caller does its own first call. Returns the function that stops it for good.
 */
export function everyWhileShown(fn: () => void, ms: number): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const stopTimer = () => {
    clearInterval(timer);
    timer = undefined;
  };
  const startTimer = () => {
    if (timer === undefined) timer = setInterval(fn, ms);
  };
  const stopWatching = watchVisibility(() => {
    if (pageHidden()) {
      stopTimer();
    } else if (timer === undefined) {
      fn();
      startTimer();
    }
  });
  if (!pageHidden()) startTimer();
  return () => {
    stopWatching();
    stopTimer();
  };
}
