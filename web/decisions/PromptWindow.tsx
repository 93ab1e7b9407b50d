// Root view of the prompt window. The connection-request card mounts here as
// it is built; until then the window applies the theme and accent handed over
// in the payload and shows nothing else.
import { useEffect } from 'react';
import { applyTheme, defaultAccent, type Theme } from '../shell/theme';

export interface PromptPayload {
  item: unknown;
  theme?: Theme;
  accent?: string;
}

export function PromptWindow({ payload }: { payload: PromptPayload }) {
  useEffect(() => {
    applyTheme(payload.theme === 'light' ? 'light' : 'dark', payload.accent || defaultAccent);
  }, [payload]);
  return (
    <div
      data-view="prompt"
      style={{
        height: '100%',
        color: 'var(--tx)',
        fontFamily: "Geist,'Helvetica Neue',Helvetica,sans-serif",
        fontSize: 13,
      }}
    />
  );
}
