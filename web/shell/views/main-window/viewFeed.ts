// How the main window takes the live source's snapshots. Its views are drawn from them,
// but a hidden window's views are seen by nobody: re-rendering the whole window every
// second for them is most of what a window left in the tray costs. So while the page is
// hidden a snapshot goes only to the work that must go on unseen (the prompt scheduler:
// a request raised then still opens the prompt window), and the views are handed the
// latest one at once when the page is shown again.

import type { Snapshot } from '../../live/source';
import { pageHidden, watchVisibility } from '../../ui/theme';

export interface ViewFeed {
  /** The views' snapshot (a React state setter): called only while the page is shown. */
  show(snapshot: Snapshot): void;
  /** The unseen work's share of a snapshot that arrived while the page is hidden. */
  hidden(snapshot: Snapshot): void;
}

interface Publisher {
  subscribe(fn: (snapshot: Snapshot) => void): () => void;
}

/** Feeds the source's snapshots to `feed` as above; returns the function that stops it. */
export function feedViews(
  source: Publisher,
  feed: ViewFeed,
  isHidden: () => boolean = pageHidden,
  watch: (onChange: () => void) => () => void = watchVisibility,
): () => void {
  let unseen: Snapshot | null = null;
  const stopSource = source.subscribe((snapshot) => {
    if (isHidden()) {
      unseen = snapshot;
      feed.hidden(snapshot);
    } else {
      unseen = null;
      feed.show(snapshot);
    }
  });
  const stopWatch = watch(() => {
    if (unseen === null || isHidden()) return;
    const latest = unseen;
    unseen = null;
    feed.show(latest);
  });
  return () => {
    stopSource();
    stopWatch();
  };
}
