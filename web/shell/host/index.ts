// Temporary stand-in for the page-side shell interface: the browser-side
// behaviour only (no bridge present). Replaced by the real module at merge.

export const inDesktopShell: boolean = false;

const notInShell = 'not in the desktop shell';

export function invoke<T = unknown>(_cmd: string, _args?: Record<string, unknown>): Promise<T> {
  return Promise.reject(notInShell);
}

export function listen<T>(
  _event: string,
  _handler: (e: { event: string; payload: T }) => void,
): Promise<() => void> {
  return Promise.reject(notInShell);
}

export function emit(_event: string, _payload?: unknown): Promise<void> {
  return Promise.reject(notInShell);
}

export function emitTo(_label: string, _event: string, _payload?: unknown): Promise<void> {
  return Promise.reject(notInShell);
}

export function currentWindowLabel(): string {
  return '';
}

export const currentWindow: {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
} = {
  minimize: () => Promise.reject(notInShell),
  toggleMaximize: () => Promise.reject(notInShell),
  close: () => Promise.reject(notInShell),
};
