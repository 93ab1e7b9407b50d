// Page boot: one document for every window mode. Settings load before the
// first render; then the prompt payload (prompt window only) picks the root
// view: the prompt page, the main window in the shell, or the main window
// behind the sign-in gate in a browser tab.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import type { PromptPayload } from '../decisions/scheduling';
import { PromptWindow } from '../decisions/views/prompt-window/PromptWindow';
import { inDesktopShell } from './host';
import { MainWindow } from './views/main-window/MainWindow';
import { loadPromptPayload } from './host/native';
import { PartBoundary } from './ui/PartBoundary';
import { loadSettings } from './host/store';
import { WebSignInGate } from './views/sign-in/WebSignInGate';

/** The pages never show the browser's own context menu. */
export function blockContextMenu(): void {
  window.addEventListener('contextmenu', (e) => e.preventDefault());
}

export async function boot(): Promise<void> {
  try {
    // Generated passwords are never kept; drop what an older page stored.
    localStorage.removeItem('ovra.pwHistory');
  } catch {
    // No page storage.
  }
  await loadSettings();
  const payload = await loadPromptPayload<PromptPayload>();
  const element = document.getElementById('root');
  if (!element) return;
  createRoot(element).render(
    <StrictMode>
      {/* the last line of defence: a failure no part kept to itself still leaves a line, not a blank window */}
      <PartBoundary part="window">
        {payload ? (
          <PromptWindow payload={payload} />
        ) : inDesktopShell ? (
          <MainWindow />
        ) : (
          <WebSignInGate>
            <MainWindow />
          </WebSignInGate>
        )}
      </PartBoundary>
    </StrictMode>,
  );
}
