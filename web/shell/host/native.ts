// Page-side wrappers of the host's native commands: every command the pages send goes
// through one of these. Each wrapper answers a fixed value where its command makes no
// sense: outside the desktop shell, and, for commands that act on this PC's desktop, in
// remote mode. Only the service transport uses `fw_call` and only the settings store
// `store_get`/`store_set`.

import { isPseudoPath } from '@ovra/protocol';
import { remoteMachine } from '../service/remote';
import { currentWindow, currentWindowLabel, emit, inDesktopShell, invoke, listen } from '.';

// ------------------------------------------------------------ session, window

export async function fetchSessionId(): Promise<number | null> {
  if (!inDesktopShell) return null;
  try {
    const id = await invoke<unknown>('fw_session_id');
    return typeof id === 'number' ? id : null;
  } catch {
    return null;
  }
}

/** A yes-or-no command: true only for the answer true; false outside the shell and on failure. */
async function askHost(cmd: string, args?: Record<string, unknown>): Promise<boolean> {
  if (!inDesktopShell) return false;
  try {
    return (await invoke<unknown>(cmd, args)) === true;
  } catch {
    return false;
  }
}

/** Whether this UI runs in a remote desktop session; false where it cannot be told. */
export function isRemoteSession(): Promise<boolean> {
  return askHost('fw_is_remote_session');
}

export type WindowAction = 'minimize' | 'toggleMaximize' | string;

export async function windowControl(action: WindowAction): Promise<void> {
  if (!inDesktopShell) return;
  if (action === 'minimize') return currentWindow.minimize();
  if (action === 'toggleMaximize') return currentWindow.toggleMaximize();
  // Closing the main window hides it; the host decides.
  return currentWindow.close();
}

// ------------------------------------------------------------ service relay

/** One service call relayed by the host over the service socket; rejects with the host's text. */
export function relayServiceCall(method: string, params: object): Promise<unknown> {
  return invoke<unknown>('fw_call', { method, params });
}

// ----------------------------------------------------------- settings store

/** The stored text of a key (its native name), or null when nothing is stored; rejects with the host's text. */
export async function storeGet(key: string): Promise<string | null> {
  const value = await invoke<unknown>('store_get', { key });
  return typeof value === 'string' ? value : null;
}

/** Stores the text of a key (its native name); rejects with the host's text. */
export function storeSet(key: string, value: string): Promise<void> {
  return invoke<void>('store_set', { key, value });
}

// --------------------------------------------------------------------- icons

export const iconSlots = 4;
const iconFailureLimit = 3;
const iconGiveUpAfterMs = 60000;

const iconCache = new Map<string, string | null>();
const iconFetches = new Map<string, Promise<string | null>>();
const iconFailures = new Map<string, { n: number; first: number }>();
let iconSlotsInUse = 0;
const iconSlotWaiters: Array<() => void> = [];

/** The cached icon: a data URL, null (the path has no icon), or undefined (not known). */
export function cachedIcon(path: string): string | null | undefined {
  return iconCache.get(path);
}

function noteIconFailure(path: string): void {
  const now = Date.now();
  const prev = iconFailures.get(path);
  const record = { n: (prev?.n ?? 0) + 1, first: prev?.first ?? now };
  iconFailures.set(path, record);
  if (record.n >= iconFailureLimit && now - record.first >= iconGiveUpAfterMs) iconCache.set(path, null);
}

function takeIconSlot(): Promise<void> {
  if (iconSlotsInUse < iconSlots) {
    iconSlotsInUse += 1;
    return Promise.resolve();
  }
  return new Promise((resolve) => iconSlotWaiters.push(resolve));
}

function releaseIconSlot(): void {
  // A waiter takes the slot over directly; the count stays the same.
  const next = iconSlotWaiters.shift();
  if (next) next();
  else iconSlotsInUse -= 1;
}

export function fetchAppIcon(path: string): Promise<string | null> {
  if (!inDesktopShell || !path || isPseudoPath(path)) return Promise.resolve(null);
  const cached = iconCache.get(path);
  if (cached !== undefined) return Promise.resolve(cached);
  const inFlight = iconFetches.get(path);
  if (inFlight) return inFlight;
  const job = (async () => {
    await takeIconSlot();
    try {
      const icon = await invoke<unknown>('app_icon', { path });
      if (typeof icon === 'string' && icon) {
        iconCache.set(path, icon);
        iconFailures.delete(path);
        return icon;
      }
      noteIconFailure(path);
      return null;
    } catch {
      noteIconFailure(path);
      return null;
    } finally {
      releaseIconSlot();
      iconFetches.delete(path);
    }
  })();
  iconFetches.set(path, job);
  return job;
}

// -------------------------------------------------------------------- prompt

export async function openPrompt(payload: unknown): Promise<boolean> {
  if (!inDesktopShell || remoteMachine) return false;
  await invoke('open_prompt', { payload: JSON.stringify(payload) });
  return true;
}

export async function parkPrompt(width: number, height: number): Promise<void> {
  if (!inDesktopShell || !(width >= 50) || !(height >= 50)) return;
  try {
    await invoke('park_prompt', { width, height });
  } catch {
    // Parking is cosmetic; the window stays where it is.
  }
}

export async function closePrompt(): Promise<void> {
  if (!inDesktopShell) return;
  await invoke('close_prompt');
}

export async function loadPromptPayload<T = unknown>(): Promise<T | null> {
  if (!inDesktopShell) return null;
  try {
    if (currentWindowLabel() !== 'prompt') return null;
    const text = await invoke<unknown>('prompt_payload');
    if (typeof text !== 'string' || !text) return null;
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

export const promptDecisionEvent = 'prompt-decision';

export async function emitPromptDecision(note: unknown): Promise<void> {
  if (!inDesktopShell) return;
  await emit(promptDecisionEvent, note);
}

export async function listenPromptDecision<T = unknown>(handler: (note: T) => void): Promise<() => void> {
  if (!inDesktopShell) return () => {};
  return listen<T>(promptDecisionEvent, (e) => handler(e.payload));
}

// ------------------------------------------------------- this PC's desktop

export async function revealInExplorer(path: string): Promise<void> {
  if (!inDesktopShell || remoteMachine) return;
  await invoke('reveal_in_explorer', { path });
}

export async function openWindowsFirewall(): Promise<void> {
  if (!inDesktopShell || remoteMachine) return;
  await invoke('open_windows_firewall');
}

export function isAutostartEnabled(): Promise<boolean> {
  return askHost('autostart_enabled');
}

/** The state now in force. */
export function setAutostartEnabled(on: boolean): Promise<boolean> {
  return askHost('set_autostart', { on });
}

export async function hashFile(path: string): Promise<string | null> {
  if (!inDesktopShell) return null;
  try {
    const hex = await invoke<unknown>('file_sha256', { path });
    return typeof hex === 'string' && hex ? hex : null;
  } catch {
    return null;
  }
}

// ------------------------------------------------------------- notifications

/**
 * A desktop notification through the web view's notification API (the host
 * turns it into a desktop notification). Never rejects.
 */
export async function notifyDesktop(title: string, body: string): Promise<void> {
  if (!inDesktopShell || remoteMachine) return;
  try {
    if (typeof Notification === 'undefined') return;
    if (Notification.permission !== 'granted') {
      const answer = await Notification.requestPermission();
      if (answer !== 'granted') return;
    }
    new Notification(title, { body });
  } catch {
    // No notifications on this desktop.
  }
}

// --------------------------------------------------------------------- sound

let audioContext: AudioContext | null = null;

/** One tone: linear attack within 12 ms, linear fade to the end. */
export function playTone(at: number, hz: number, ms: number, gain = 0.14): void {
  const ctx = audioContext;
  if (!ctx) return;
  const osc = ctx.createOscillator();
  const amp = ctx.createGain();
  osc.type = 'sine';
  osc.frequency.value = hz;
  const end = at + ms / 1000;
  amp.gain.setValueAtTime(0, at);
  amp.gain.linearRampToValueAtTime(gain, at + 0.012);
  amp.gain.linearRampToValueAtTime(0, end);
  osc.connect(amp);
  amp.connect(ctx.destination);
  osc.start(at);
  osc.stop(end + 0.02);
}

/** Two short tones (880 Hz, then 587 Hz); silent where audio is unavailable. */
export async function playAlertSound(): Promise<void> {
  try {
    audioContext ??= new AudioContext();
    if (audioContext.state === 'suspended') await audioContext.resume();
    const now = audioContext.currentTime;
    playTone(now, 880, 130);
    playTone(now + 0.16, 587, 200);
  } catch {
    // Audio unavailable.
  }
}
