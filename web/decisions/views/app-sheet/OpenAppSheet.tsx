// The app sheet as the main window shows it: the open app's destinations fetched again on
// every snapshot, its listening ports on every fifth, and the sheet's actions wired to the
// live data source. Answers that arrive for an app no longer open, or after a newer
// answer, are dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AppParent, IdentityChange, ListeningPort, PortRule, SetPortRuleParams } from '@ovra/protocol';
import type { App } from '../../../shell/live/records';
import type { Theme } from '../../../shell/ui/theme';
import { fetchAppConnections, type AppConnectionsView } from '../../../tools/lookups';
import { AppSheet } from './AppSheet';
import { appPortsOf, type AppPort } from './sheetRules';

/** What the sheet needs of the live data source. */
export interface SheetSource {
  setVerdict(path: string, verdict: string): Promise<void>;
  forget(id: string): Promise<void>;
  identityHistory(path: string): Promise<IdentityChange[]>;
  appParents(path: string): Promise<AppParent[]>;
  listeningPorts(): Promise<ListeningPort[]>;
  portRules(system?: boolean): Promise<PortRule[]>;
  setPortRule(rule: SetPortRuleParams): Promise<boolean>;
}

export const portsEveryTicks = 5;

/**
 * Keeps the newest answer for the current key: each request gets a number, and an answer
 * is taken only while its key is still current and no later request was answered first.
 */
function useNewest<K, V>(key: K) {
  const [held, setHeld] = useState<{ key: K; value: V } | null>(null);
  const state = useRef({ key, asked: 0, taken: 0, live: true });
  state.current.key = key;
  useEffect(() => {
    const s = state.current;
    s.live = true;
    return () => {
      s.live = false;
    };
  }, []);
  const ask = useCallback((load: () => Promise<V | null>) => {
    const s = state.current;
    const forKey = s.key;
    const n = ++s.asked;
    load().then(
      (value) => {
        if (value === null || !s.live || s.key !== forKey || n < s.taken) return;
        s.taken = n;
        setHeld({ key: forKey, value });
      },
      () => {},
    );
  }, []);
  return { value: held && held.key === key ? held.value : null, ask, setHeld };
}

/** The open app's destinations and processes: cleared for a new app, fetched on every tick. */
export function useSheetDetail(path: string, tick: number): AppConnectionsView | null {
  const { value, ask } = useNewest<string, AppConnectionsView>(path);
  useEffect(() => {
    if (path) ask(() => fetchAppConnections(path));
  }, [path, tick, ask]);
  return value;
}

/** The open app's listening ports, read when it opens and on every fifth tick. */
export function useAppPorts(source: SheetSource, path: string, tick: number) {
  const { value, ask, setHeld } = useNewest<string, AppPort[]>(path);
  const period = Math.floor(tick / portsEveryTicks);
  useEffect(() => {
    if (!path) return;
    ask(async () => {
      const [sockets, rules] = await Promise.all([
        source.listeningPorts().catch(() => [] as ListeningPort[]),
        source.portRules(false).catch(() => [] as PortRule[]),
      ]);
      return appPortsOf(sockets, rules, path);
    });
  }, [source, path, period, ask]);
  const mark = useCallback(
    (port: number, protocol: string, blocked: boolean) =>
      setHeld((h) =>
        h && h.key === path
          ? {
              key: h.key,
              value: h.value.map((p) => (p.port === port && p.protocol === protocol ? { ...p, blocked } : p)),
            }
          : h,
      ),
    [path, setHeld],
  );
  return { ports: value ?? [], mark };
}

export interface OpenAppSheetProps {
  source: SheetSource;
  app: App;
  theme: Theme;
  tick: number;
  blockedIps: readonly string[];
  /** Blocks or lifts an address for the whole PC and keeps the page's list in step. */
  blockIp: (ip: string, on: boolean, appPath?: string) => Promise<boolean>;
  /** The page's one-line note. */
  setNote: (text: string) => void;
  onClose: () => void;
}

export function OpenAppSheet({ source, app, theme, tick, blockedIps, blockIp, setNote, onClose }: OpenAppSheetProps) {
  const detail = useSheetDetail(app.path, tick);
  const { ports, mark } = useAppPorts(source, app.path, tick);
  const portRule = (port: number, protocol: string, action: 'block' | 'remove') => {
    const rule: SetPortRuleParams =
      action === 'block'
        ? { port, protocol: protocol as SetPortRuleParams['protocol'], inbound: true, action, label: app.name }
        : { port, protocol: protocol as SetPortRuleParams['protocol'], inbound: true, action };
    setNote(`${protocol}/${port} ${action === 'block' ? 'blocked' : 'unblocked'}`);
    void source
      .setPortRule(rule)
      .catch(() => false)
      .then(() => mark(port, protocol, action === 'block'));
  };
  return (
    <AppSheet
      app={app}
      theme={theme}
      detail={detail}
      blockedIps={blockedIps}
      ports={ports}
      onClose={onClose}
      onVerdict={(id, verdict) => source.setVerdict(id, verdict)}
      onForget={(id) => {
        void source.forget(id);
        onClose();
      }}
      onBlockIp={(ip, on) => blockIp(ip, on, app.path)}
      onBlockPort={(port, protocol) => portRule(port, protocol, 'block')}
      onAllowPort={(port, protocol) => portRule(port, protocol, 'remove')}
      onIdentityHistory={(path) => source.identityHistory(path)}
      onAppParents={(path) => source.appParents(path)}
    />
  );
}
