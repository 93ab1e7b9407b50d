// Root view of the main window (desktop main window, and a browser tab once
// signed in). It runs the page's live data source, lays out the header, the
// banners, the live band, the rail and the chosen lens, draws the in-window
// connection-request card over them, and puts each new application to the
// user through the prompt scheduler.

import {
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { applyDecision, computeAdvice, isTextEntryTarget, lookupReputation } from '../../../decisions/advice';
import { modeOfNumber, modeOptions } from '../../../decisions/posture';
import { PromptCard, usePageVisible } from '../../../decisions/views/prompt-card/PromptCard';
import { MemoAppsLens, type AppsLensProps } from '../../../decisions/views/apps-lens/AppsLens';
import { restrictToBlocked } from '../../../decisions/views/apps-lens/lensRules';
import { fetchAppConnections, type AppConnectionsView } from '../../../tools/lookups';
import { startAlarmCheck } from '../../../tools/time/alarms';
import type { UpdateStatus } from '@ovra/protocol';
import { HeaderBar, LiveBand, type JumpTarget } from '../header/header';
import { blockIpTracked, postureHandlers, type PostureState } from './mainWiring';
import {
  closePrompt,
  fetchSessionId,
  isRemoteSession,
  listenPromptDecision,
  notifyDesktop,
  openPrompt,
} from '../../host/native';
import { feedViews } from './viewFeed';
import { PromptScheduler, askedPromptsKey, autoDecideKey, remoteSessionOf, storedAsked } from './promptScheduling';
import { Rail, lensList, type Lens } from '../rail/rail';
import { PartBoundary } from '../../ui/PartBoundary';
import type { App, PendingItem } from '../../live/records';
import { getSource, type FirewallSource, type Snapshot } from '../../live/source';
import { getSetting, setSetting } from '../../host/store';
import { textFont } from '../../ui/format';
import { Button, applyTheme, defaultAccent, type Theme } from '../../ui/theme';
import { afterNextFrame, deferredPart } from '../../ui/deferred';
import { remoteServiceCall } from '../../service/client';
import { remoteMachine } from '../../service/remote';

export const emptySnapshot: Snapshot = Object.freeze({
  connected: false,
  lastSuccess: 0,
  apps: Object.freeze([]),
  pending: Object.freeze([]),
  pulse: Object.freeze({ down: 0, up: 0, conns: 0, blockedCount: 0, today: 0, peak: 0 }),
  events: Object.freeze([]),
  sessions: Object.freeze([]),
  tick: 0,
});

export const blockedIpsEveryMs = 5000;
export const updateEveryMs = 30000;
export const announcementDismissedKey = 'ovra.announcementDismissed';

// What the first frame does not show (it shows the Apps lens) comes as chunks of its own,
// fetched once that frame is drawn.
const PortsLens = deferredPart(() => import('../../../decisions/views/ports-lens/PortsLens').then((m) => m.PortsLens));
const PostureSheet = deferredPart(() =>
  import('../../../decisions/views/posture-sheet/PostureSheet').then((m) => m.PostureSheet),
);
const OpenAppSheet = deferredPart(() =>
  import('../../../decisions/views/app-sheet/OpenAppSheet').then((m) => m.OpenAppSheet),
);
const ToolsLens = deferredPart(() => import('../../../tools/shell/ToolsLens').then((m) => m.ToolsLens));
const TimeLens = deferredPart(() => import('../../../tools/time/TimeLens').then((m) => m.TimeLens));
const FleetPage = deferredPart(() => import('../../lenses/fleet/FleetLens').then((m) => m.FleetPage));
const OrbitLens = deferredPart(() => import('../../lenses/orbit/OrbitLens').then((m) => m.OrbitLens));
const SignalsLens = deferredPart(() => import('../../lenses/signals/SignalsLens').then((m) => m.SignalsLens));
const WebAccessLens = deferredPart(() => import('../../lenses/web-access/WebAccessLens').then((m) => m.WebAccessLens));
const laterParts = [
  ToolsLens,
  PortsLens,
  SignalsLens,
  OpenAppSheet,
  PostureSheet,
  TimeLens,
  OrbitLens,
  WebAccessLens,
  FleetPage,
];

/** Fetches the code of every part the first frame does not show; settles once all is in. */
export async function preloadMainWindowParts(): Promise<void> {
  await Promise.allSettled(laterParts.map((part) => part.preload()));
}

/**
 * The Tools lens, hidden while another lens shows. It is mounted once its code is in after the
 * window's first frame (at once when it is chosen before that) and stays mounted from then on,
 * so that tool runs go on whatever lens is shown.
 */
const ToolsSlot = memo(function ToolsSlot({ source, shown }: { source: FirewallSource; shown: boolean }) {
  const [mounted, setMounted] = useState(shown);
  if (shown && !mounted) setMounted(true);
  useEffect(() => {
    let live = true;
    const cancel = afterNextFrame(() => {
      ToolsLens.preload().then(
        () => live && setMounted(true),
        () => {},
      );
    });
    return () => {
      live = false;
      cancel();
    };
  }, []);
  return mounted ? <ToolsLens source={source} shown={shown} /> : null;
});

/** The lenses the rail shows: all of them, or in remote mode all but Fleet and Web access. */
export function shownLenses(remote: boolean): readonly Lens[] {
  return remote ? lensList.filter((l) => l.key !== 'fleet' && l.key !== 'web') : lensList;
}

/** The header's mode label: the label of the posture's row, else of the first row. */
export function modeLabelOf(mode: string): string {
  return (modeOptions.find(([key]) => key === mode) ?? modeOptions[0])?.[1] ?? '';
}

/**
 * The id under which an announcement is dismissed: its `updated_at` as text, else its
 * title. An empty `updated_at` counts as absent: the id "" is what "nothing dismissed"
 * reads as, so such an announcement would never show.
 */
export function announcementId(a: { updated_at?: unknown; title: string }): string {
  const at = a.updated_at;
  if (typeof at === 'number' && Number.isFinite(at)) return String(at);
  return typeof at === 'string' && at !== '' ? at : a.title;
}

/**
 * An announcement's link as the banner may open it: only web addresses. The
 * text comes from the service's update feed, and a "javascript:" or "data:"
 * address in a link would run or show whatever it carries in this page.
 */
export function safeLink(url: unknown): string | null {
  if (typeof url !== 'string' || !url) return null;
  try {
    const u = new URL(url);
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : null;
  } catch {
    return null;
  }
}

/**
 * Reads now and every `everyMs` while mounted and `on`, handing each answer over; a failed
 * read keeps the last one. Turned on again, it reads at once.
 */
function useEvery<T>(read: () => Promise<T>, take: (value: T) => void, everyMs: number, on: boolean): void {
  useEffect(() => {
    if (!on) return;
    let live = true;
    const once = () =>
      read().then(
        (value) => live && take(value),
        () => {},
      );
    void once();
    const timer = setInterval(once, everyMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [read, take, everyMs, on]);
}

const jumpScopes: Readonly<Record<JumpTarget, string>> = { blocked: 'blocked', conns: 'talking', waiting: 'all' };

export function MainWindow() {
  const [source] = useState(getSource);
  const [snapshot, setSnapshot] = useState<Snapshot>(emptySnapshot);
  const [sessionId, setSessionId] = useState<number | null>(null);
  const [lens, setLens] = useState<string>('apps');
  const [theme, setTheme] = useState<Theme>('dark');
  const [accent, setAccent] = useState(defaultAccent);
  const [scope, setScope] = useState('apps');
  const [open, setOpen] = useState<string | null>(null);
  const [postureOpen, setPostureOpen] = useState(false);
  const [blockNote, setBlockNote] = useState('');
  const [blockedIps, setBlockedIps] = useState<string[]>([]);
  const [update, setUpdate] = useState<UpdateStatus | null>(null);
  const [dismissed, setDismissed] = useState(() => {
    const v = getSetting<unknown>(announcementDismissedKey, '');
    return typeof v === 'string' ? v : '';
  });
  const [installing, setInstalling] = useState(false);
  const [posture, setPosture] = useState<PostureState>(() => {
    const r = getSetting<unknown>('ovra.retention', '30d');
    return {
      mode: 'ask',
      modeExpiresMs: 0,
      discoverable: false,
      icmp: true,
      retention: typeof r === 'string' ? r : '30d',
    };
  });
  const [cardDetail, setCardDetail] = useState<AppConnectionsView | null>(null);
  // Taken together with the posture's mode, so that the scheduler never sees the
  // page's default mode as the service's.
  const [modeKnown, setModeKnown] = useState(false);
  const visible = usePageVisible();

  const [scheduler] = useState(
    () =>
      new PromptScheduler({
        remote: remoteMachine !== '',
        stillWaiting: (path) => source.stillWaiting(path),
        autoDecide: () => getSetting<unknown>(autoDecideKey, false) === true,
        adviceFor: async (item) => computeAdvice(item, await lookupReputation(item.path)),
        applyDecision: (path, action) => applyDecision(path, action, remoteServiceCall),
        openPrompt,
        closePrompt,
        notify: notifyDesktop,
        storeAsked: (ids) => setSetting(askedPromptsKey, ids),
        setNote: setBlockNote,
        initialAsked: storedAsked(getSetting<unknown>(askedPromptsKey, [])),
      }),
  );
  const prompt = useSyncExternalStore(scheduler.subscribe, scheduler.getState);
  const lenses = shownLenses(remoteMachine !== '');

  // ---- live data and the reads that follow it

  // The views draw from the snapshots while the page is shown; while it is hidden the
  // scheduler alone takes them, and the views get the latest at once when it is shown.
  // The service's mode is taken as it stood at each poll, not at the traffic pulses in
  // between: a request is first put to the user with a poll's list, so that a failed
  // "still waiting?" read is offered again at the poll after it, not at the one already
  // under way.
  useEffect(() => {
    let polled = Number.NaN;
    let shownTick = Number.NaN;
    let mode = modeOfNumber(source.mode);
    let expires = source.modeExpiresMs;
    let known = source.modeKnown;
    const takeMode = (s: Snapshot) => {
      if (s.tick === polled) return;
      polled = s.tick;
      mode = modeOfNumber(source.mode);
      expires = source.modeExpiresMs;
      known = source.modeKnown;
    };
    return feedViews(source, {
      show: (s) => {
        takeMode(s);
        setSnapshot(s);
        // once per poll, as a mode the user just picked is shown until the next poll reads it
        if (s.tick === shownTick) return;
        shownTick = s.tick;
        setPosture((p) =>
          p.mode === mode && p.modeExpiresMs === expires ? p : { ...p, mode, modeExpiresMs: expires },
        );
        setModeKnown(known);
      },
      hidden: (s) => {
        takeMode(s);
        scheduler.update({
          pending: s.pending,
          tick: s.tick,
          connected: s.connected,
          mode,
          modeKnown: known,
          visible: false,
        });
      },
    });
  }, [source, scheduler]);

  useEffect(() => afterNextFrame(() => void preloadMainWindowParts()), []);

  // Alarms ring whichever lens is shown.
  useEffect(() => startAlarmCheck(), []);

  useEffect(() => {
    let live = true;
    void fetchSessionId().then((id) => live && setSessionId(id));
    void isRemoteSession().then((remote) => {
      if (live && remote) document.documentElement.dataset.motion = 'still';
    });
    return () => {
      live = false;
    };
  }, []);

  // The blocked addresses and the update line are only drawn: not read while the page is hidden.
  useEvery(
    useCallback(() => source.blockedIps(), [source]),
    setBlockedIps,
    blockedIpsEveryMs,
    visible,
  );
  useEvery(
    useCallback(() => source.updateStatus(), [source]),
    setUpdate,
    updateEveryMs,
    visible,
  );

  const { connected, tick, pending } = snapshot;

  useEffect(() => {
    let live = true;
    source.netFlags().then(
      (f) => live && setPosture((p) => ({ ...p, discoverable: f.discoverable, icmp: f.icmp })),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [source, connected]);

  useEffect(() => {
    applyTheme(theme, accent);
  }, [theme, accent]);

  // ---- prompt scheduling

  useEffect(() => {
    let live = true;
    let undo: (() => void) | null = null;
    listenPromptDecision((note) => scheduler.promptDecided(note)).then(
      (u) => {
        if (live) undo = u;
        else u();
      },
      () => {},
    );
    return () => {
      live = false;
      undo?.();
    };
  }, [scheduler]);

  useEffect(() => () => scheduler.dispose(), [scheduler]);

  useEffect(() => {
    scheduler.update({ pending, tick, mode: posture.mode, modeKnown, connected, theme, accent, visible });
  }, [scheduler, pending, tick, posture.mode, modeKnown, connected, theme, accent, visible]);

  const cardItem = prompt.cardItemId === null ? undefined : pending.find((p) => p.id === prompt.cardItemId);
  const cardPath = cardItem?.path;
  useEffect(() => {
    setCardDetail(null);
    if (!cardPath) return;
    let live = true;
    fetchAppConnections(cardPath).then(
      (d) => live && setCardDetail(d),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [cardPath]);

  // ---- keys

  const keyState = useRef({ lenses });
  keyState.current = { lenses };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTextEntryTarget(e.target)) return;
      if (e.key === 'Escape') {
        // The sheets only. The in-window card takes its own Escape once it is armed,
        // and a request in the prompt window stays there.
        setPostureOpen(false);
        setOpen(null);
        return;
      }
      // Ctrl, Alt and Meta digits belong to the browser and the desktop.
      if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
      if (!/^[1-9]$/.test(e.key)) return;
      const target = keyState.current.lenses[Number(e.key) - 1];
      if (target) setLens(target.key);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // ---- callbacks

  const onJump = useCallback((tile: JumpTarget) => {
    setLens('apps');
    setScope(jumpScopes[tile] ?? 'all');
  }, []);
  const openSettings = useCallback(() => setPostureOpen(true), []);
  const closeSettings = useCallback(() => setPostureOpen(false), []);
  const onOpenApp = useCallback((id: string) => {
    setLens('apps');
    setOpen(id);
  }, []);
  const postureRef = useRef(posture);
  postureRef.current = posture;
  const posturing = useMemo(
    () =>
      postureHandlers({
        source,
        current: () => postureRef.current,
        setPosture: (p) => {
          postureRef.current = p;
          setPosture(p);
        },
        setNote: setBlockNote,
        blockIp: (ip) => blockIpTracked(source, setBlockedIps, ip),
      }),
    [source],
  );
  const toggleTheme = useCallback(() => setTheme((t) => (t === 'dark' ? 'light' : 'dark')), []);

  const dismissAnnouncement = (id: string) => {
    setSetting(announcementDismissedKey, id);
    setDismissed(id);
  };
  const installUpdate = () => {
    setInstalling(true);
    source.applyUpdate().then(
      (ok) => {
        if (!ok) setInstalling(false);
      },
      () => setInstalling(false),
    );
  };

  // ---- the Apps lens and the app sheet

  const blockIpOnce = useCallback(
    (ip: string, on = true, appPath?: string) => blockIpTracked(source, setBlockedIps, ip, on, appPath),
    [source],
  );
  const onDecide = useCallback(
    (id: string, verdict: 'allowed' | 'blocked' | null) =>
      source
        .decide(id, verdict)
        .catch((e: unknown) => setBlockNote((e instanceof Error && e.message) || 'Could not apply permission')),
    [source],
  );
  const onPrompt = useCallback((item: PendingItem) => scheduler.openPromptFor(item), [scheduler]);
  const onForget = useCallback((id: string) => source.forget(id), [source]);
  const onForgetMany = useCallback((ids: string[]) => source.forgetMany(ids), [source]);
  const onUnblockIp = useCallback((ip: string) => blockIpOnce(ip, false), [blockIpOnce]);
  const closeSheet = useCallback(() => setOpen(null), []);
  const openApp = open === null ? undefined : snapshot.apps.find((a) => a.id === open);

  const health = source.enforcementHealth;
  const alertText = health.error || health.warning;

  return (
    <div
      data-view="main"
      style={{
        // whole pixels: "100vh" came out a fraction of a pixel short of the window, and
        // the window's last row of pixels was then repainted with every relayout
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        overflow: 'hidden',
        background: 'var(--bg)',
        color: 'var(--tx)',
        fontFamily: textFont,
        fontSize: 13,
      }}
    >
      <PartBoundary part="header" resetKey={tick}>
        <HeaderBar
          appCount={snapshot.apps.length}
          version={update?.running ?? ''}
          modeLabel={modeLabelOf(posture.mode)}
          live={connected}
          lastSuccess={snapshot.lastSuccess}
          remote={remoteSessionOf(snapshot.sessions, sessionId)}
          onSettings={openSettings}
        />
      </PartBoundary>
      <Banners
        update={update}
        dismissed={dismissed}
        installing={installing}
        onDismiss={dismissAnnouncement}
        onInstall={installUpdate}
      />
      <PartBoundary part="live band" resetKey={tick}>
        <LiveBand
          pulse={snapshot.pulse}
          samples={source.samples}
          accent={accent}
          theme={theme}
          pendingCount={pending.length}
          onJump={onJump}
        />
      </PartBoundary>
      <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <PartBoundary part="rail">
          <Rail lens={lens} lenses={lenses} onLens={setLens} onTheme={toggleTheme} onSettings={openSettings} />
        </PartBoundary>
        <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
          {alertText ? (
            <div role="alert" style={{ padding: '8px 18px', color: 'var(--warnDeep)', fontSize: 12 }}>
              {alertText}
            </div>
          ) : null}
          <div style={{ flex: 1, minHeight: 0, position: 'relative', overflow: 'auto' }}>
            <PartBoundary part={`${lens} lens`} resetKey={`${lens} ${tick}`}>
              <LensContent
                lens={lens}
                apps={
                  <AppsLensOf
                    apps={snapshot.apps}
                    blockedIps={blockedIps}
                    pending={pending}
                    tick={tick}
                    theme={theme}
                    accent={accent}
                    open={open}
                    startView="score"
                    scope={scope}
                    onScope={setScope}
                    onOpen={setOpen}
                    onDecide={onDecide}
                    onPrompt={onPrompt}
                    onForget={onForget}
                    onForgetMany={onForgetMany}
                    onUnblockIp={onUnblockIp}
                  />
                }
                ports={<PortsLens source={source} apps={snapshot.apps} theme={theme} onOpenApp={onOpenApp} />}
                source={source}
                snapshot={snapshot}
                accent={accent}
                retention={posture.retention}
                onSettings={openSettings}
              />
            </PartBoundary>
            <div hidden={lens !== 'tools'} style={{ height: '100%' }}>
              <PartBoundary part="tools lens">
                <ToolsSlot source={source} shown={lens === 'tools'} />
              </PartBoundary>
            </div>
          </div>
        </div>
      </div>
      {openApp ? (
        <PartBoundary part="app sheet" resetKey={`${openApp.id} ${tick}`} fallbackStyle={overlayFallback}>
          <OpenAppSheet
            source={source}
            app={openApp}
            theme={theme}
            tick={tick}
            blockedIps={blockedIps}
            blockIp={blockIpOnce}
            setNote={setBlockNote}
            onClose={closeSheet}
          />
        </PartBoundary>
      ) : null}
      {cardItem ? (
        <PartBoundary part="request card" resetKey={cardItem.id} fallbackStyle={overlayFallback}>
          <PromptCard
            item={cardItem}
            theme={theme}
            detail={cardDetail}
            busy={prompt.busy}
            error={prompt.error}
            onDecide={(action, note) => void scheduler.decideFromCard(action, note)}
            onClose={() => scheduler.closeCard()}
          />
        </PartBoundary>
      ) : null}
      {postureOpen ? (
        <PartBoundary part="posture sheet" fallbackStyle={overlayFallback}>
          <PostureSheet
            posture={posture}
            setPosture={posturing.setPosture}
            onMode={(mode, seconds) => void posturing.onMode(mode, seconds)}
            accent={accent}
            setAccent={setAccent}
            blockNote={blockNote}
            missingCount={source.missingPaths.length}
            onForgetMissing={() => void posturing.onForgetMissing()}
            onReset={() => void posturing.onReset()}
            onBlockIp={(text) => void posturing.onBlockIp(text)}
            onRotate={posturing.onRotate}
            onClose={closeSettings}
          />
        </PartBoundary>
      ) : null}
    </div>
  );
}

/** The failure line of a part drawn over the window: a small panel at the bottom right. */
const overlayFallback: CSSProperties = {
  position: 'fixed',
  right: 22,
  bottom: 22,
  zIndex: 60,
  padding: '10px 14px',
  background: 'var(--bg2)',
  border: '1px solid var(--line2)',
  borderRadius: 10,
};

/**
 * The Apps lens over the snapshot's apps, each keeping only the restricted addresses that are
 * blocked now. Worked out inside the lens's part boundary, so that an odd record stays there.
 */
function AppsLensOf({
  apps,
  blockedIps,
  ...rest
}: Omit<AppsLensProps, 'apps'> & { apps: readonly App[]; blockedIps: readonly string[] }) {
  const blocked = useMemo(() => new Set(blockedIps), [blockedIps]);
  const lensApps = useMemo(() => restrictToBlocked(apps, blocked), [apps, blocked]);
  return <MemoAppsLens apps={lensApps} {...rest} />;
}

function labelOf(key: string): string {
  return lensList.find((l) => l.key === key)?.label ?? key;
}

interface LensContentProps {
  lens: string;
  apps: ReactNode;
  ports: ReactNode;
  source: FirewallSource;
  snapshot: Snapshot;
  accent: string;
  retention: string;
  onSettings: () => void;
}

/** The lens by key; any key that is not one of the others shows the Fleet page. */
function LensContent({ lens, apps, ports, source, snapshot, accent, retention, onSettings }: LensContentProps) {
  switch (lens) {
    case 'tools':
      return null;
    case 'ports':
      return ports;
    case 'clock':
      return <TimeLens />;
    case 'apps':
      return apps;
    case 'signals':
      return (
        <SignalsLens
          apps={snapshot.apps}
          pulse={snapshot.pulse}
          events={snapshot.events}
          data={source.signals()}
          accent={accent}
          retention={retention}
          onRange={(r) => void source.setSignalsRange(r)}
          onSettings={onSettings}
        />
      );
    case 'orbit':
      return <OrbitLens data={source.geo} accent={accent} />;
    case 'web':
      return <WebAccessLens source={source} />;
    default:
      return <FleetPage />;
  }
}

const emptyState: CSSProperties = {
  height: '100%',
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 6,
  color: 'var(--tx3)',
};

/** A lens whose view this build does not have yet: says so, shows nothing made up. */
function LensNotBuilt({ lensKey, label }: { lensKey: string; label: string }) {
  return (
    <section data-lens={lensKey} aria-label={label} style={emptyState}>
      <div style={{ color: 'var(--tx2)', fontSize: 15, fontWeight: 500 }}>{label}</div>
      <div>This view is not part of this build yet.</div>
    </section>
  );
}

interface BannersProps {
  update: UpdateStatus | null;
  dismissed: string;
  installing: boolean;
  onDismiss: (id: string) => void;
  onInstall: () => void;
}

const bannerStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 10,
  padding: '8px 18px',
  borderBottom: '1px solid var(--line)',
  background: 'var(--bg2)',
  fontSize: 12.5,
  flexShrink: 0,
};

/** The announcement, pre-release and update lines under the header, each kept apart. */
export function Banners({ update, dismissed, installing, onDismiss, onInstall }: BannersProps) {
  if (!update) return null;
  return (
    <>
      <PartBoundary part="announcement banner" resetKey={update}>
        <AnnouncementLine update={update} dismissed={dismissed} onDismiss={onDismiss} />
      </PartBoundary>
      <PartBoundary part="pre-release banner" resetKey={update}>
        <PreReleaseLine update={update} />
      </PartBoundary>
      <PartBoundary part="update banner" resetKey={update}>
        <UpdateLine update={update} installing={installing} onInstall={onInstall} />
      </PartBoundary>
    </>
  );
}

function AnnouncementLine({
  update,
  dismissed,
  onDismiss,
}: Pick<BannersProps, 'dismissed' | 'onDismiss'> & { update: UpdateStatus }) {
  const a = update.announcement;
  if (!a || a.enabled !== true || !a.title || !a.message) return null;
  const id = announcementId(a);
  if (id === dismissed) return null;
  const link = safeLink(a.link_url);
  return (
    <div role="status" data-banner="announcement" style={bannerStyle}>
      <span style={{ flex: 1, minWidth: 0 }}>
        <b>{a.title}</b> {a.message}
        {link ? (
          <>
            {' '}
            <a href={link} target="_blank" rel="noreferrer noopener" style={{ color: 'var(--accText)' }}>
              {a.link_text || 'Learn more'}
            </a>
          </>
        ) : null}
      </span>
      <button
        type="button"
        aria-label="Dismiss announcement"
        onClick={() => onDismiss(id)}
        className="hov-bg3"
        style={{ border: 'none', background: 'transparent', color: 'var(--tx3)', cursor: 'pointer', fontSize: 15 }}
      >
        ×
      </button>
    </div>
  );
}

function PreReleaseLine({ update }: { update: UpdateStatus }) {
  if (update.ahead !== true || update.update_available === true) return null;
  return (
    <div data-banner="prerelease" style={bannerStyle}>
      <span style={{ width: 7, height: 7, borderRadius: 99, background: 'var(--warnDeep)', flexShrink: 0 }} />
      <span>
        {'Pre-release build — you are on ' + update.running + ', newer than the published ' + update.available + '.'}
      </span>
    </div>
  );
}

function UpdateLine({
  update,
  installing,
  onInstall,
}: Pick<BannersProps, 'installing' | 'onInstall'> & { update: UpdateStatus }) {
  if (update.update_available !== true) return null;
  return (
    <div data-banner="update" style={bannerStyle}>
      <span style={{ flex: 1 }}>
        {'Version ' + update.available + ' is ready to install.'}
        <span style={{ color: 'var(--tx3)' }}>{' You are on ' + update.running + '.'}</span>
      </span>
      {installing ? (
        <span style={{ color: 'var(--tx2)' }}>Verifying and installing…</span>
      ) : (
        <Button tone="accent" small onClick={onInstall}>
          Update and restart
        </Button>
      )}
    </div>
  );
}
