// Running probes from another PC of the fleet. The service this page is connected to queues a
// probe on the peer (`fleet_peer_action`) and the page polls for its outcome
// (`fleet_peer_command`). `makePeerApi` wraps that in a service client whose answers are read
// against the contract as this PC's are, so the tool runner runs unchanged from a peer.
import { isRecord, type FleetPeerActionName, type FleetPeerProbeParams } from '@ovra/protocol';
import { serviceClient } from '../../shell/service/client';
import { sleep as realSleep } from './cycles';
import { finite, records, text, type CallFn } from './types';

export const peerSlots = 4;
export const peerPollLimit = 150;

export const peerTexts = {
  notSent: 'Could not send that to the other PC',
  lost: 'Lost track of that request',
  noAnswer: 'No answer yet. Is that PC online?',
  udp: 'From another PC, port tests are TCP only',
  localOnly: ' runs from this PC only',
} as const;

export interface PeerDeps {
  /** This PC's service road (the transport); fleet methods are never tunnelled by it. */
  call: CallFn;
  sleep?: (ms: number) => Promise<void>;
}

const nonEmpty = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

/** Queues one probe on a peer and polls until it completes; rejects with one of the texts above. */
export async function runPeerAction(
  machine: string,
  action: FleetPeerActionName,
  params: FleetPeerProbeParams,
  deps: PeerDeps,
): Promise<unknown> {
  const wait = deps.sleep ?? realSleep;
  const a = await deps.call('fleet_peer_action', { target: machine, action, params });
  const id = a.id ?? '';
  if (!a.success || id === '') throw new Error(nonEmpty(a.error) || peerTexts.notSent);
  for (let n = 0; n < peerPollLimit; n++) {
    await wait(n < 3 ? 200 : 600);
    const c = await deps.call('fleet_peer_command', { target: machine, id });
    if (!c.success) throw new Error(nonEmpty(c.error) || peerTexts.lost);
    const state = c.state ?? '';
    if (state === 'completed') return c.data;
    if (state && state !== 'queued') {
      const inner = isRecord(c.data) ? nonEmpty(c.data.error) : '';
      throw new Error(inner || nonEmpty(c.result) || `Request ${state}`);
    }
  }
  throw new Error(peerTexts.noAnswer);
}

/** A number clamped to lo..hi; absent, 0 or not a number gives the fallback. */
function clampOr(v: unknown, lo: number, hi: number, fallback: number): number {
  const n = finite(v);
  if (n === undefined || n === 0) return fallback;
  return Math.min(hi, Math.max(lo, Math.trunc(n)));
}

/** First come, first served: at most `slots` holders at once. */
function limiter(slots: number) {
  let busy = 0;
  const queue: Array<() => void> = [];
  return async <T>(job: () => Promise<T>): Promise<T> => {
    if (busy >= slots) await new Promise<void>((wake) => queue.push(wake));
    else busy += 1;
    try {
      return await job();
    } finally {
      const next = queue.shift();
      // The slot passes straight to the first waiter, so a newcomer cannot take it first.
      if (next) next();
      else busy -= 1;
    }
  };
}

/**
 * A service client that runs ping, traceroute and port tests on the peer `machine`, and place
 * and WHOIS look-ups on this PC. The peer's answers are read against the contract like any other.
 */
export function makePeerApi(machine: string, deps: PeerDeps): CallFn {
  const inSlot = limiter(peerSlots);
  const probe = (action: FleetPeerActionName, params: FleetPeerProbeParams) =>
    inSlot(() => runPeerAction(machine, action, params, deps));

  return serviceClient(async (method, sent) => {
    const params: Record<string, unknown> = isRecord(sent) ? sent : {};
    switch (method) {
      case 'get_geoip':
        return deps.call('get_geoip', { ip: text(params.ip) });
      case 'whois':
        return deps.call('whois', { query: text(params.query) });
      case 'ping': {
        const hosts = Array.isArray(params.hosts) ? params.hosts.filter((h): h is string => typeof h === 'string') : [];
        const count = clampOr(params.count, 1, 4, 1);
        const timeout = clampOr(params.timeout_ms, 200, 2000, 1000);
        const outcomes = await Promise.allSettled(
          hosts.map((host) => probe('ping', { host, count, timeout_ms: timeout })),
        );
        const good = outcomes.filter((o): o is PromiseFulfilledResult<unknown> => o.status === 'fulfilled');
        if (hosts.length > 0 && good.length === 0) throw (outcomes[0] as PromiseRejectedResult).reason;
        return { results: good.flatMap((o) => records(isRecord(o.value) ? o.value.results : undefined)) };
      }
      case 'traceroute':
        return probe('traceroute', {
          host: text(params.host),
          max_hops: clampOr(params.max_hops, 1, 24, 24),
          timeout_ms: clampOr(params.timeout_ms, 200, 1000, 1000),
        });
      case 'test_port': {
        const protocol = params.protocol === undefined ? 'tcp' : params.protocol;
        if (protocol !== 'tcp') throw new Error(peerTexts.udp);
        return probe('test_port', {
          host: text(params.host),
          port: finite(params.port) ?? 0,
          timeout_ms: clampOr(params.timeout_ms, 200, 2000, 1000),
        });
      }
      default:
        throw new Error(method + peerTexts.localOnly);
    }
  });
}
