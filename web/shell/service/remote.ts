// Remote mode: whether this page is the console of a fleet peer. The marker is read once,
// when the page loads, and fixed for the page's life; entering or leaving remote mode
// reloads the page, so that every constant below and the live data source start again.

export interface RemotePeer {
  machine: string;
  name: string;
}

export const remoteMarkerKey = 'ovra.remote';
export const remoteStatusEvent = 'ovra-remote-status';

const machineIdPattern = /^[0-9a-f]{32}$/;

/** The tab's session storage, or null where the page may not use it. */
export function sessionStore(): Storage | null {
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

export const liveIntervalMs = remoteMachine ? 1500 : 250;
export const sampleRingSize = Math.ceil((180000 + 8000) / liveIntervalMs);
export const pollIntervalMs = remoteMachine ? 3000 : 1000;
export const refusalWindowMs = 60000;
