// The web-access token of a browser tab: taken from the URL fragment ("#token="), kept in
// the tab's session storage, dropped when the server refuses it. It is only ever sent as
// the Authorization header; it is never logged and never put into a query string.
import { sessionStore } from './remote';

export const webTokenKey = 'ovra.token';
export const webAuthRequiredEvent = 'ovra:web-auth-required';

let webToken: string | undefined;

function decodePart(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/**
 * Splits a fragment (without "#") into the value of its key `token` (null
 * when absent) and the other keys as written. A "+" stays a "+": tokens may
 * hold it, and form decoding would turn it into a blank.
 */
export function splitFragmentToken(fragment: string): { token: string | null; rest: string } {
  let token: string | null = null;
  const rest: string[] = [];
  for (const part of fragment.split('&')) {
    if (!part) continue;
    const eq = part.indexOf('=');
    const key = decodePart(eq < 0 ? part : part.slice(0, eq));
    if (key === 'token') token = decodePart(eq < 0 ? '' : part.slice(eq + 1));
    else rest.push(part);
  }
  return { token, rest: rest.join('&') };
}

/**
 * The value of `token` in the URL fragment, or null when there is none. When
 * present it is removed from the address bar at once (no new history entry),
 * keeping the other fragment keys.
 */
export function takeFragmentToken(): string | null {
  const hash = location.hash.startsWith('#') ? location.hash.slice(1) : location.hash;
  if (!hash) return null;
  const { token, rest } = splitFragmentToken(hash);
  if (token === null) return null;
  history.replaceState(history.state, '', location.pathname + location.search + (rest ? '#' + rest : ''));
  return token;
}

export function setWebToken(token: string): void {
  webToken = token;
  try {
    const store = sessionStore();
    if (token) store?.setItem(webTokenKey, token);
    else store?.removeItem(webTokenKey);
  } catch {
    // Storage may be unavailable (private mode, quota); the cache still holds it.
  }
}

export function getWebToken(): string {
  if (webToken !== undefined) return webToken;
  const fromFragment = takeFragmentToken();
  if (fromFragment !== null) {
    setWebToken(fromFragment);
    return fromFragment;
  }
  let stored: string | null = null;
  try {
    stored = sessionStore()?.getItem(webTokenKey) ?? null;
  } catch {
    stored = null;
  }
  webToken = stored ?? '';
  return webToken;
}

/** Drops `token` after the server refused it, unless it was replaced meanwhile. */
export function expireWebToken(token: string): void {
  if (getWebToken() !== token) return;
  setWebToken('');
  window.dispatchEvent(new Event(webAuthRequiredEvent));
}
