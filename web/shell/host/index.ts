// The page-side interface of the desktop shell: the only page code that knows how
// the host's bridge works. Outside the shell (a browser tab) `inDesktopShell` is
// false and every call rejects.
//
// Bridge: the host registers a script message handler "ovra" with reply on each
// view and injects `window.__ovraShell = { label, receive }` before the page runs.
// A call posts { cmd, args } and receives the JSON text of { ok: value } or { err: "text" },
// with every object's keys in sorted order; JSON.parse keeps that order.
// Events from the host arrive through `window.__ovraShell.receive(event, payload)`.

type Reply = { ok?: unknown; err?: string };
type Handler = (e: { event: string; payload: unknown }) => void;

interface ShellGlobal {
  label?: string;
  receive?: (event: string, payload: unknown) => void;
}

interface BridgeWindow {
  webkit?: { messageHandlers?: { ovra?: { postMessage(msg: unknown): Promise<unknown> } } };
  __ovraShell?: ShellGlobal;
}

const w = (typeof window !== 'undefined' ? window : undefined) as (Window & BridgeWindow) | undefined;
const bridge = w?.webkit?.messageHandlers?.ovra;

/** True when the page runs inside the desktop host (the bridge object is present). */
export const inDesktopShell: boolean = !!bridge;

/** Calls a host command with named arguments. Rejects with the host's bare error string. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!bridge) return Promise.reject('desktop shell not available');
  return bridge.postMessage({ cmd, args }).then(
    (raw) => {
      const r = (typeof raw === 'string' ? JSON.parse(raw) : (raw ?? {})) as Reply;
      if (typeof r.err === 'string') throw r.err;
      return r.ok as T;
    },
    (e: unknown) => {
      throw e instanceof Error ? e.message : String(e);
    },
  );
}

const handlers = new Map<number, { event: string; handler: Handler }>();

function receive(event: string, payload: unknown): void {
  for (const h of [...handlers.values()]) {
    if (h.event !== event) continue;
    try {
      h.handler({ event, payload });
    } catch (e) {
      console.error(e);
    }
  }
}

if (w && inDesktopShell) {
  w.__ovraShell = { ...(w.__ovraShell ?? {}), receive };
}

/** Listens for an event sent to this window; resolves with the function that stops listening. */
export async function listen<T>(
  event: string,
  handler: (e: { event: string; payload: T }) => void,
): Promise<() => void> {
  const id = await invoke<number>('plugin:event|listen', { event });
  handlers.set(id, { event, handler: handler as Handler });
  return () => {
    if (!handlers.delete(id)) return;
    void invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
  };
}

/** Sends an event to every window's page. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the page of the window with this label. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}

/** "main" or "prompt" inside the shell; "" outside it. */
export function currentWindowLabel(): string {
  return inDesktopShell ? (w?.__ovraShell?.label ?? '') : '';
}

/** The current window's commands (the host answers for the window the call came from). */
export const currentWindow = {
  minimize: (): Promise<void> => invoke<void>('plugin:window|minimize'),
  toggleMaximize: (): Promise<void> => invoke<void>('plugin:window|toggle_maximize'),
  close: (): Promise<void> => invoke<void>('plugin:window|close'),
};

/** The attribute that marks an element as a drag region of the window (the element itself, not its children). */
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';
/**
 * The attribute that marks a whole surface as the window's drag handle: the element
 * and everything inside it except its controls (buttons, links, fields), so that a
 * frameless window can be moved by any part of it that does nothing else.
 */
export const DRAG_SURFACE_ATTRIBUTE = 'data-drag-surface';
const dragControls =
  'button, a[href], input, select, textarea, label, summary, [role="button"], [role="link"], [contenteditable]:not([contenteditable="false"])';

function dragTarget(e: MouseEvent): { region: boolean; surface: boolean } | null {
  const t = e.target as Element | null;
  if (!t || typeof t.hasAttribute !== 'function') return null;
  const region = t.hasAttribute(DRAG_REGION_ATTRIBUTE);
  const surface = !region && !!t.closest(`[${DRAG_SURFACE_ATTRIBUTE}]`) && !t.closest(dragControls);
  return region || surface ? { region, surface } : null;
}

/** How far the pointer must move with the button held before a drag starts (a click never moves the window). */
const dragThresholdPx = 4;

function installDragRegions(doc: Document): void {
  let pressed: { x: number; y: number } | null = null;
  doc.addEventListener('mousedown', (e: MouseEvent) => {
    pressed = null;
    if (e.button !== 0 || e.detail > 1) return;
    if (!dragTarget(e)) return;
    e.preventDefault();
    pressed = { x: e.screenX, y: e.screenY };
  });
  doc.addEventListener('mousemove', (e: MouseEvent) => {
    if (!pressed) return;
    if ((e.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.hypot(e.screenX - pressed.x, e.screenY - pressed.y) < dragThresholdPx) return;
    pressed = null;
    void invoke('plugin:window|start_dragging').catch(() => undefined);
  });
  doc.addEventListener('mouseup', () => {
    pressed = null;
  });
  doc.addEventListener('dblclick', (e: MouseEvent) => {
    if (e.button !== 0) return;
    // A surface only moves its window; a double click on it changes nothing.
    if (!dragTarget(e)?.region) return;
    void invoke('plugin:window|internal_toggle_maximize').catch(() => undefined);
  });
}

type Permission = 'default' | 'denied' | 'granted';

/**
 * Stands in for the page's Notification constructor: constructing one with a title
 * and options holding a body shows a desktop notification through the host. Nothing is
 * awaited and a failure is not reported to the caller.
 */
export class ShellNotification {
  static permission: Permission = 'default';

  static async requestPermission(): Promise<Permission> {
    try {
      const p = await invoke<Permission>('plugin:notification|request_permission');
      ShellNotification.permission = p;
    } catch {
      ShellNotification.permission = 'denied';
    }
    return ShellNotification.permission;
  }

  readonly title: string;
  readonly body: string;

  constructor(title: string, options: { body?: string; icon?: string; tag?: string } = {}) {
    this.title = String(title);
    this.body = options.body === undefined ? '' : String(options.body);
    void invoke('plugin:notification|notify', { options: { ...options, title: this.title, body: this.body } }).catch(
      () => undefined,
    );
  }

  close(): void {}
  addEventListener(): void {}
  removeEventListener(): void {}
}

function installNotification(win: Window & BridgeWindow): void {
  void invoke<boolean>('plugin:notification|is_permission_granted').then(
    (granted) => {
      if (granted) ShellNotification.permission = 'granted';
    },
    () => undefined,
  );
  Object.defineProperty(win, 'Notification', { value: ShellNotification, configurable: true, writable: true });
}

if (w && inDesktopShell) {
  installDragRegions(w.document);
  installNotification(w);
}
