// Parts of a window that its first frame does not show (the other lenses, the sheets): their
// code is a chunk of its own, fetched once the first frame is drawn, so that the page's first
// script is smaller and starts sooner. A part drawn before its chunk arrived shows nothing in
// its place for that moment; once the chunk is in, it is drawn at once.
import { lazy, Suspense, useState, type ComponentType, type ReactElement } from 'react';

export interface DeferredPart<P> {
  (props: P): ReactElement;
  /** Fetches the part's code (once); settles when it can be drawn at once. */
  preload(): Promise<void>;
}

export function deferredPart<P extends object>(load: () => Promise<ComponentType<P>>): DeferredPart<P> {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<void> | undefined;
  const preload = () =>
    (loading ??= load().then((c) => {
      loaded = c;
    }));
  const Lazy = lazy(async () => {
    await preload();
    return { default: loaded! };
  });
  function Deferred(props: P): ReactElement {
    // Fixed when the part mounts, so that it is never mounted anew when its chunk arrives.
    const [Shown] = useState<ComponentType<P> | null>(() => loaded ?? null);
    if (Shown) return <Shown {...props} />;
    return (
      <Suspense fallback={null}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  return Object.assign(Deferred, { preload });
}

/**
 * Runs `fn` once the page's next frame is drawn, or after `latestMs` when no frame comes (a
 * hidden page draws none). Returns the function that cancels it.
 */
export function afterNextFrame(fn: () => void, latestMs = 1000): () => void {
  let done = false;
  let soon: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    if (done) return;
    done = true;
    fn();
  };
  // A frame's callbacks run before it is drawn; a task queued there runs after.
  const frame = requestAnimationFrame(() => {
    soon = setTimeout(run, 0);
  });
  const latest = setTimeout(run, latestMs);
  return () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(latest);
    if (soon !== undefined) clearTimeout(soon);
  };
}
