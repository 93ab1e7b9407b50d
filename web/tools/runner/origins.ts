// Where a run goes out from: "local" (this PC) or a fleet peer's machine id. The peers that
// may be chosen come from this PC's own service; their names follow what the user called
// them in the Fleet lens.
import { isRecord } from '@ovra/protocol';
import { useEffect, useState } from 'react';
import { getSetting } from '../../shell/host/store';
import { everyWhileShown } from '../../shell/ui/shown';
import { records, text, type CallFn } from './types';

export const localOrigin = 'local';
export const fleetPeersEveryMs = 30_000;
export const fleetNamesKey = 'ovra.fleetNames';

export interface FleetPeerOrigin {
  machine: string;
  hostname: string;
}

/** The peers a run may go out from: none unless this PC is the fleet's master. */
export function offeredPeers(answer: unknown): FleetPeerOrigin[] {
  const a = isRecord(answer) ? answer : {};
  if (!isRecord(a.fleet) || a.fleet.is_master !== true) return [];
  return records(a.members)
    .filter((m) => m.self !== true && m.online === true && m.remote_disabled !== true && text(m.machine) !== '')
    .map((m) => ({ machine: text(m.machine), hostname: text(m.hostname) || text(m.machine).slice(0, 8) }));
}

/** While `on`, the offered peers, asked at once and every 30 s while the page is shown; the last list stays when off. */
export function useFleetPeers(on: boolean, call: CallFn): FleetPeerOrigin[] {
  const [peers, setPeers] = useState<FleetPeerOrigin[]>([]);
  useEffect(() => {
    if (!on) return;
    let live = true;
    const ask = () => {
      call('fleet_peers', {}).then(
        (answer) => live && setPeers(offeredPeers(answer)),
        () => live && setPeers([]),
      );
    };
    ask();
    const stop = everyWhileShown(ask, fleetPeersEveryMs);
    return () => {
      live = false;
      stop();
    };
  }, [on, call]);
  return peers;
}

export function originLabel(origin: string, peers: readonly FleetPeerOrigin[]): string {
  if (origin === localOrigin) return 'This PC';
  const names = getSetting<unknown>(fleetNamesKey, {});
  const named = isRecord(names) ? text(names[origin]) : '';
  if (named) return named;
  return peers.find((p) => p.machine === origin)?.hostname || origin.slice(0, 8);
}

/** The stored choice as far as it is offered now, in stored order; "local" alone when none is. */
export function effectiveOrigins(
  stored: readonly string[],
  peers: readonly FleetPeerOrigin[],
  offersPeers: boolean,
): string[] {
  if (!offersPeers) return [localOrigin];
  const kept = stored.filter((o) => o === localOrigin || peers.some((p) => p.machine === o));
  return kept.length > 0 ? [...new Set(kept)] : [localOrigin];
}

/** A click on one origin's button: the new choice in button order; never empty. */
export function flipOrigin(selected: readonly string[], origin: string, peers: readonly FleetPeerOrigin[]): string[] {
  const order = [localOrigin, ...peers.map((p) => p.machine)];
  const on = new Set(selected);
  if (on.has(origin)) on.delete(origin);
  else on.add(origin);
  const next = order.filter((o) => on.has(o));
  return next.length > 0 ? next : [localOrigin];
}
