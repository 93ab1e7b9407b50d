// What the main window does with the callbacks of its app sheet and Posture
// sheet: address blocks that keep the page's blocked-address list in step, and
// the posture controls. Each result or failure ends up as the page's one-line
// note.

import { FirewallMode } from '@ovra/protocol';
import type { ModeName } from '../../../decisions/posture';
import type { FirewallSource } from '../../live/source';
import { setSetting } from '../../host/store';

/** Blocks or unblocks an address; on success the page's list gains it once or loses it. */
export async function blockIpTracked(
  source: Pick<FirewallSource, 'blockIp'>,
  setBlockedIps: (update: (ips: string[]) => string[]) => void,
  ip: string,
  on = true,
  appPath?: string,
): Promise<boolean> {
  const ok = await source.blockIp(ip, on, appPath);
  if (ok) setBlockedIps((ips) => (on ? (ips.includes(ip) ? ips : [...ips, ip]) : ips.filter((x) => x !== ip)));
  return ok;
}

export interface PostureState {
  mode: ModeName;
  modeExpiresMs: number;
  discoverable: boolean;
  icmp: boolean;
  retention: string;
}

export interface PostureDeps {
  source: Pick<FirewallSource, 'setNetFlag' | 'setMode' | 'resetFirewall' | 'forgetMissing'>;
  current: () => PostureState;
  setPosture: (p: PostureState) => void;
  setNote: (text: string) => void;
  blockIp: (ip: string) => Promise<boolean>;
  now?: () => number;
}

/** The Posture sheet's callbacks. */
export function postureHandlers({ source, current, setPosture, setNote, blockIp, now = Date.now }: PostureDeps) {
  return {
    setPosture(next: PostureState): void {
      const prev = current();
      setSetting('ovra.retention', next.retention);
      setPosture(next);
      if (next.discoverable !== prev.discoverable) void source.setNetFlag('discoverable', next.discoverable);
      if (next.icmp !== prev.icmp) void source.setNetFlag('icmp', next.icmp);
    },
    onMode(mode: ModeName, seconds: number): Promise<void> {
      setPosture({ ...current(), mode, modeExpiresMs: seconds ? now() + seconds * 1000 : 0 });
      return source.setMode(FirewallMode[mode], seconds);
    },
    async onReset(): Promise<void> {
      let ok = false;
      try {
        ok = await source.resetFirewall();
      } catch {
        ok = false;
      }
      setNote(ok ? 'firewall reset to default' : 'reset failed');
    },
    async onBlockIp(text: string): Promise<void> {
      // Blanks alone are no address: nothing is sent. Any other text goes as typed.
      if (!text.trim()) {
        setNote('enter an address first');
        return;
      }
      let ok = false;
      try {
        ok = await blockIp(text);
      } catch {
        ok = false;
      }
      setNote(ok ? text + ' blocked for all apps' : 'could not block ' + text);
    },
    onRotate(): void {
      setNote('history rotated · oldest rows dropped');
    },
    onForgetMissing(): Promise<void> {
      return source.forgetMissing();
    },
  };
}
