// The Signals lens's page record and how the live source builds it: the analytics over the
// chosen range, the week's hour-by-hour map, the busiest hosts and ports, the traffic per
// account. The answers come read against the contract: missing lists count as empty, and
// missing figures as 0.
import type { Analytics, AnalyticsBucket, AnalyticsRange, Breakdown, UserUsage } from '@ovra/protocol';
import { classifyAddress, portServiceName } from '../../tools/lookups';
import type { ServiceClient } from '../service/client';
import type { ActivityEvent } from './activity';

export interface SignalsBucket {
  /** Bucket start, seconds since the epoch. */
  readonly t: number;
  readonly down: number;
  readonly up: number;
}

export interface SignalsTopApp {
  readonly name: string;
  readonly bytes: number;
  readonly prior: number;
}

export interface SignalsHost {
  readonly ip: string;
  readonly code: string;
  readonly bytes: number;
}

export interface SignalsPort {
  readonly port: number;
  readonly svc: string;
  readonly bytes: number;
}

export interface SignalsUser {
  readonly name: string;
  readonly initial: string;
  readonly bytes: number;
}

export interface SignalsData {
  readonly range: AnalyticsRange;
  readonly buckets: readonly SignalsBucket[];
  readonly topApps: readonly SignalsTopApp[];
  readonly hosts: readonly SignalsHost[];
  readonly ports: readonly SignalsPort[];
  readonly users: readonly SignalsUser[];
  /** Seven rows, Monday first, of 24 local hours: bytes moved in that weekday hour. */
  readonly heat: readonly (readonly number[])[];
  readonly refused: number;
  readonly history: readonly ActivityEvent[];
}

export const signalsRanges: ReadonlyArray<readonly [AnalyticsRange, string]> = [
  ['24h', '24 hours'],
  ['7d', '7 days'],
  ['30d', '30 days'],
];

export const isSignalsRange = (v: unknown): v is AnalyticsRange => signalsRanges.some(([k]) => k === v);

const zeroHeat = (): number[][] => Array.from({ length: 7 }, () => new Array<number>(24).fill(0));

export const emptySignals: SignalsData = Object.freeze({
  range: '24h',
  buckets: [],
  topApps: [],
  hosts: [],
  ports: [],
  users: [],
  heat: zeroHeat(),
  refused: 0,
  history: [],
});

/** Raw analytics buckets to bytes per weekday (Monday first) and local hour. */
export function rhythmHeatMap(buckets: readonly AnalyticsBucket[]): number[][] {
  const heat = zeroHeat();
  for (const b of buckets) {
    const d = new Date(b.t * 1000);
    const row = heat[(d.getDay() + 6) % 7]!;
    row[d.getHours()]! += b.bytes_in + b.bytes_out;
  }
  return heat;
}

/** The account name after the last backslash of a domain account. */
function accountName(user: string): string {
  const i = user.lastIndexOf('\\');
  return i < 0 ? user : user.slice(i + 1);
}

export interface SignalsAnswers {
  /** `get_analytics` of the range asked for. */
  main: Analytics;
  /** `get_analytics` of "7d" (the same answer when the range is "7d"). */
  week: Analytics;
  breakdown: Breakdown;
  usage: UserUsage;
}

/** The page record from the four answers of one refresh. */
export function buildSignalsData(
  range: AnalyticsRange,
  a: SignalsAnswers,
  refused: number,
  history: readonly ActivityEvent[],
): SignalsData {
  return Object.freeze({
    range,
    buckets: (a.main.buckets ?? []).map((b) => ({ t: b.t, down: b.bytes_in, up: b.bytes_out })),
    topApps: (a.main.top_apps ?? []).map((x) => ({
      name: x.name,
      bytes: x.bytes_in + x.bytes_out,
      prior: x.bytes_prior ?? 0,
    })),
    hosts: (a.breakdown.hosts ?? [])
      .slice(0, 12)
      .map((h) => ({ ip: h.ip, code: h.code || classifyAddress(h.ip), bytes: h.bytes })),
    ports: (a.breakdown.services ?? [])
      .slice(0, 8)
      .map((s) => ({ port: s.port, svc: portServiceName(s.port), bytes: s.bytes })),
    users: (a.usage.users ?? []).map((u) => {
      const name = accountName(u.user);
      return { name, initial: name ? name.charAt(0).toUpperCase() : '?', bytes: u.bytes_in + u.bytes_out };
    }),
    heat: rhythmHeatMap(a.week.buckets ?? []),
    refused,
    history,
  });
}

/**
 * One refresh: the four calls at once; null when any of them fails, so that the caller
 * keeps what it had.
 */
export async function fetchSignalsData(
  call: ServiceClient,
  range: AnalyticsRange,
  refused: () => number,
  history: () => readonly ActivityEvent[],
): Promise<SignalsData | null> {
  const mainCall = call('get_analytics', { range });
  try {
    const [main, week, breakdown, usage] = await Promise.all([
      mainCall,
      range === '7d' ? mainCall : call('get_analytics', { range: '7d' }),
      call('get_breakdown', {}),
      call('get_user_usage', {}),
    ]);
    return buildSignalsData(range, { main, week, breakdown, usage }, refused(), history());
  } catch {
    return null;
  }
}
