// The one road to the firewall service, whatever the window mode:
// - in the desktop shell: the native command `fw_call` {method, params};
// - in a browser tab: POST /rpc on the page's own origin with the web-access
//   token as bearer (token from the "#token=" fragment, kept in session storage);
// - as the console of a fleet peer: every call but the fleet ones tunnelled
//   through `fleet_peer_rpc`, at most 4 in flight.
// The token is only ever sent as the Authorization header; it is never
// logged and never put into a query string.

import { inDesktopShell, invoke } from '../host';

// ---------------------------------------------------------------- remote mode

export interface RemotePeer {
  machine: string;
  name: string;
}

export const remoteMarkerKey = 'ovra.remote';
export const webTokenKey = 'ovra.token';
export const remoteStatusEvent = 'ovra-remote-status';
export const webAuthRequiredEvent = 'ovra:web-auth-required';

const machineIdPattern = /^[0-9a-f]{32}$/;

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

/** The fleet peer this page is the console of, or null (local mode). */
export function readRemoteTarget(): RemotePeer | null {
  try {
    const text = sessionStore()?.getItem(remoteMarkerKey);
    if (!text) return null;
    const marker: unknown = JSON.parse(text);
    if (!marker || typeof marker !== 'object') return null;
    const { machine, name } = marker as { machine?: unknown; name?: unknown };
    if (typeof machine !== 'string' || !machineIdPattern.test(machine)) return null;
    const display = name === undefined || name === null ? '' : String(name);
    return { machine, name: display || machine.slice(0, 8) };
  } catch {
    return null;
  }
}

const remoteTarget = readRemoteTarget();
/** Machine id of the viewed peer; empty in local mode. Fixed for the page's life. */
export const remoteMachine: string = remoteTarget?.machine ?? '';
/** Display name of the viewed peer; empty in local mode. */
export const remoteName: string = remoteTarget?.name ?? '';

export function enterRemoteMode(machine: string, name: string): void {
  sessionStore()?.setItem(remoteMarkerKey, JSON.stringify({ machine, name }));
  location.reload();
}

export function leaveRemoteMode(): void {
  sessionStore()?.removeItem(remoteMarkerKey);
  location.reload();
}

// ------------------------------------------------------------ page constants

export const AppVerdict = { pending: 0, allowed: 1, blocked: 2 } as const;
export const DecisionCode = { allowOnce: 1, allowAlways: 2, block: 3 } as const;

export const liveIntervalMs = remoteMachine ? 1500 : 250;
export const sampleRingSize = Math.ceil((180000 + 8000) / liveIntervalMs);
export const pollIntervalMs = remoteMachine ? 3000 : 1000;
export const refusalWindowMs = 60000;

// ------------------------------------------------------------------ the token

let webToken: string | undefined;

/** Text of an error for messages: the message of an Error, else the value as text. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e && typeof e.message === 'string') return e.message;
  return String(e);
}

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

// ----------------------------------------------------------- direct service call

export const browserTimeoutMs = 15000;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

async function browserCall(method: string, params: object): Promise<unknown> {
  const token = getWebToken();
  if (!token) throw new Error('Web access requires an access token');
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException('signal timed out', 'TimeoutError')),
    browserTimeoutMs,
  );
  try {
    const res = await fetch('/rpc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
      body: JSON.stringify({ jsonrpc: '2.0', method, params, id: '1' }),
      signal: controller.signal,
    });
    if (res.status === 401) {
      expireWebToken(token);
      throw new Error('Your web session expired. Sign in again.');
    }
    if (res.status === 403) {
      let body: unknown = {};
      try {
        body = await res.json();
      } catch {
        body = {};
      }
      const err = isObject(body) ? body.error : undefined;
      throw new Error(typeof err === 'string' && err ? err : 'refused');
    }
    if (res.status < 200 || res.status > 299) throw new Error(`rpc ${method} failed: ${res.status}`);
    const answer: unknown = await res.json();
    if (isObject(answer) && answer.error) {
      throw new Error(typeof answer.error === 'string' ? answer.error : JSON.stringify(answer.error));
    }
    if (isObject(answer) && 'result' in answer) return answer.result;
    return answer;
  } finally {
    clearTimeout(timer);
  }
}

/** One direct call to this PC's service. */
export function serviceCall<T = unknown>(method: string, params: object = {}): Promise<T> {
  if (inDesktopShell) return invoke<T>('fw_call', { method, params });
  return browserCall(method, params) as Promise<T>;
}

// ------------------------------------------------------------------ the tunnel

export const maxTunnelled = 4;
let remoteInFlight = 0;
const remoteWaiters: Array<() => void> = [];

function isDirect(method: string): boolean {
  return !remoteMachine || method.startsWith('fleet_') || method === 'get_fleet';
}

function dispatchRemoteStatus(text: string): void {
  window.dispatchEvent(new CustomEvent(remoteStatusEvent, { detail: text }));
}

interface TunnelAnswer {
  success?: unknown;
  error?: unknown;
  data?: unknown;
}

/** What views call: direct in local mode, tunnelled to the viewed peer in remote mode. */
export async function remoteServiceCall<T = unknown>(method: string, params: object = {}): Promise<T> {
  if (isDirect(method)) return serviceCall<T>(method, params);
  // A woken waiter tests the limit again; if a newcomer took the place
  // meanwhile it waits again at the head of the queue, keeping arrival order.
  let woken = false;
  while (remoteInFlight >= maxTunnelled) {
    await new Promise<void>((wake) => (woken ? remoteWaiters.unshift(wake) : remoteWaiters.push(wake)));
    woken = true;
  }
  remoteInFlight += 1;
  try {
    const answer = await serviceCall<TunnelAnswer | null>('fleet_peer_rpc', {
      target: remoteMachine,
      method,
      params,
    });
    if (!answer || answer.success !== true) {
      const err = answer?.error;
      throw new Error(err ? String(err) : `${method} failed on ${remoteName}`);
    }
    dispatchRemoteStatus('');
    return answer.data as T;
  } catch (e) {
    dispatchRemoteStatus(errorText(e));
    throw e;
  } finally {
    remoteInFlight -= 1;
    remoteWaiters.shift()?.();
  }
}

// ------------------------------------------------------------------ time-out

export { withTimeout } from './timeout';
