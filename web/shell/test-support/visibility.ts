// Test support: the page's visibility under the test's control. `setVisible` changes
// `document.visibilityState` and sends "visibilitychange", as a browser does when its
// window is hidden or shown again; `reset` makes the page visible without an event.
import { act } from '@testing-library/react';

export function controlVisibility(): { setVisible(visible: boolean): void; reset(): void } {
  let visibility: DocumentVisibilityState = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  return {
    setVisible: (visible) =>
      act(() => {
        visibility = visible ? 'visible' : 'hidden';
        document.dispatchEvent(new Event('visibilitychange'));
      }),
    reset: () => {
      visibility = 'visible';
    },
  };
}
