// Test support: a fake desktop host behind the page's real bridge. It installs the bridge
// object the host puts into each view (a script message handler with reply, and the
// shell's global with the window's label), answers each command through `commands`, and
// sends events to the page as the host does. Modules that read the bridge when they load
// are imported after `installFakeHost` (with `vi.resetModules()` between tests).
import { vi } from 'vitest';

type Message = { cmd: string; args: Record<string, unknown> };

interface ShellGlobal {
  label?: string;
  receive?: (event: string, payload: unknown) => void;
}

type HostWindow = Window & { webkit?: unknown; __ovraShell?: ShellGlobal };

export interface FakeHost {
  /** Answers a command: its value, or a rejection with the host's error text. */
  commands: ReturnType<typeof vi.fn<(cmd: string, args: Record<string, unknown>) => unknown>>;
  /** Every command sent, in order. */
  sent: Message[];
  /** Sends an event to the page, as the host does to a window. */
  send(event: string, payload: unknown): void;
  /** Forgets the commands sent so far (those the bridge sends as it loads, for one). */
  clear(): void;
  /** Renames the window, as if the page ran in another one. */
  setLabel(label: string): void;
}

/** Puts a fake host under the page; `label` names the window ("main" or "prompt"). */
export function installFakeHost(label = 'main'): FakeHost {
  const host: FakeHost = {
    commands: vi.fn<(cmd: string, args: Record<string, unknown>) => unknown>(() => null),
    sent: [],
    send(event, payload) {
      (window as HostWindow).__ovraShell?.receive?.(event, payload);
    },
    clear() {
      host.sent.length = 0;
      host.commands.mockClear();
    },
    setLabel(label) {
      const shell = (window as HostWindow).__ovraShell;
      if (shell) shell.label = label;
    },
  };
  let nextListener = 1;
  const postMessage = async (m: Message): Promise<string> => {
    host.sent.push(m);
    try {
      const value = m.cmd === 'plugin:event|listen' ? nextListener++ : await host.commands(m.cmd, m.args);
      return JSON.stringify({ ok: value ?? null });
    } catch (e) {
      // the host answers a failed command with its text
      return JSON.stringify({ err: e instanceof Error ? e.message : String(e) });
    }
  };
  const w = window as HostWindow;
  w.webkit = { messageHandlers: { ovra: { postMessage } } };
  w.__ovraShell = { label };
  return host;
}

/** Takes the fake host away: the page is a browser tab again. */
export function removeFakeHost(): void {
  const w = window as HostWindow;
  delete w.webkit;
  delete w.__ovraShell;
}
