// The Apps lens's rules: builds of one program merged into one entry, the scopes with
// their counts, the search, the sort orders, the summary line and the bulk forget.
// Pure functions of their inputs (the caches only keep records' identity stable).
import type { App } from '../../../shell/live/records';
import { compareText } from '../../../shell/ui/format';

/** An app, or several builds of one program merged into one entry. */
export interface FamilyEntry extends App {
  /**
   * How many apps were merged into this entry. An app alone in its family is its own entry
   * and has none: it counts as 1 (so a list of thousands of apps makes no new records).
   */
  readonly builds?: number;
}

export type ScopeKey = 'apps' | 'system' | 'all' | 'talking' | 'idle' | 'blocked';
export type SortMode = 'volume' | 'name' | 'activity';
export type LensView = 'score' | 'reach';

type Entry = Pick<App, 'system' | 'verdict' | 'down' | 'up'>;

const talking = (a: Entry) => a.verdict === 'allowed' && a.down + a.up > 0;

export const appScopes: ReadonlyArray<{ key: ScopeKey; label: string; filter: (a: Entry) => boolean }> = [
  { key: 'apps', label: 'Apps', filter: (a) => !a.system },
  { key: 'system', label: 'Windows', filter: (a) => a.system },
  { key: 'all', label: 'All', filter: () => true },
  { key: 'talking', label: 'Talking', filter: talking },
  {
    key: 'idle',
    label: 'Idle',
    filter: (a) => (a.verdict === 'allowed' || a.verdict === 'quiet') && a.down + a.up === 0,
  },
  { key: 'blocked', label: 'Blocked', filter: (a) => a.verdict === 'blocked' },
];

/** The scope that a key stands for: any key that is not one of the six acts as "apps". */
export function scopeOf(key: string): (typeof appScopes)[number] {
  return appScopes.find((s) => s.key === key) ?? appScopes[0]!;
}

export const sortLabels: Readonly<Record<SortMode, string>> = {
  volume: 'total volume',
  name: 'name',
  activity: 'live activity',
};

/** The sort mode after a click on the sort control. */
export function nextSort(mode: SortMode): SortMode {
  return mode === 'volume' ? 'name' : mode === 'name' ? 'activity' : 'volume';
}

// ------------------------------------------------------------------------ families

/** Each family as the index of its one app, or the indices of its members; groups in the order of their first member. */
type Layout = (number | number[])[];

function familyLayout(apps: readonly App[]): Layout {
  const at = new Map<string, number>();
  const layout: Layout = [];
  for (let i = 0; i < apps.length; i++) {
    const f = apps[i]!.family;
    const g = at.get(f);
    if (g === undefined) {
      at.set(f, layout.length);
      layout.push(i);
    } else {
      const cur = layout[g]!;
      if (typeof cur === 'number') layout[g] = [cur, i];
      else cur.push(i);
    }
  }
  return layout;
}

/** One entry per family, groups in the order of their first member. */
export function groupAppFamilies(apps: readonly App[], cache?: FamilyCache): FamilyEntry[] {
  if (cache) return cache.entries(apps);
  return familyLayout(apps).map((g) =>
    typeof g === 'number' ? mergeFamily([apps[g]!]) : mergeFamily(g.map((i) => apps[i]!)),
  );
}

function joinOnce(lists: ReadonlyArray<readonly string[]>): string[] {
  const seen = new Set<string>();
  for (const l of lists) for (const x of l) seen.add(x);
  return [...seen];
}

/**
 * An entry made as one literal with its fields in one order, so that every entry has the
 * same shape and the sorts over thousands of them stay fast.
 */
function familyEntry(a: App, builds: number, sums?: Partial<App>): FamilyEntry {
  const s = sums ?? a;
  return {
    id: a.id,
    name: a.name,
    path: a.path,
    vendor: a.vendor,
    sig: a.sig,
    verdict: s.verdict ?? a.verdict,
    down: s.down ?? a.down,
    up: s.up ?? a.up,
    total: s.total ?? a.total,
    hosts: s.hosts ?? a.hosts,
    ccs: s.ccs ?? a.ccs,
    since: a.since,
    hist: a.hist,
    blockedHits: s.blockedHits ?? a.blockedHits,
    restrictedIps: s.restrictedIps ?? a.restrictedIps,
    restrictedIpAddresses: s.restrictedIpAddresses ?? a.restrictedIpAddresses,
    system: a.system,
    family: a.family,
    builds,
  };
}

/** The entry of one family: the busiest member, with the group's sums and joined lists. */
export function mergeFamily(members: readonly App[]): FamilyEntry {
  const first = members[0]!;
  if (members.length === 1) return first;
  let rep = first;
  let total = 0,
    down = 0,
    up = 0,
    hosts = 0,
    blockedHits = 0,
    restrictedIps = 0;
  let anyBlocked = false,
    anyAllowed = false;
  for (const m of members) {
    if (m.total > rep.total) rep = m;
    total += m.total;
    down += m.down;
    up += m.up;
    hosts += m.hosts;
    blockedHits += m.blockedHits;
    restrictedIps += m.restrictedIps || 0;
    if (m.verdict === 'blocked') anyBlocked = true;
    else if (m.verdict === 'allowed') anyAllowed = true;
  }
  return familyEntry(rep, members.length, {
    total,
    down,
    up,
    hosts,
    blockedHits,
    restrictedIps,
    restrictedIpAddresses: joinOnce(members.map((m) => m.restrictedIpAddresses)),
    ccs: joinOnce(members.map((m) => m.ccs)),
    verdict: anyBlocked ? 'blocked' : anyAllowed ? 'allowed' : rep.verdict,
  });
}

/**
 * Keeps the grouping and each family's entry from one draw to the next. The service keeps
 * its list in the same order from one poll to the next, so while every place holds the
 * same app id and family as before, the grouping is the one found last time and needs no
 * lookups; and an entry is kept while its members are the same records, so that views of
 * unchanged entries can skip drawing them again.
 */
export class FamilyCache {
  private ids: string[] = [];
  /** The records of the last call, place by place: an unchanged record needs no comparing. */
  private seen: readonly App[] = [];
  private families: string[] = [];
  private layout: Layout = [];
  /** Per group of several builds: the member records its entry was made from. */
  private made: (readonly App[] | undefined)[] = [];
  private kept: FamilyEntry[] = [];
  /** Per sort mode: the groups in the order of the last draw. */
  private readonly orders = new Map<SortMode, number[]>();
  private flags = new Uint8Array(0);

  private sameLayout(apps: readonly App[]): boolean {
    const { ids, families, seen } = this;
    if (ids.length !== apps.length) return false;
    for (let i = 0; i < apps.length; i++) {
      const a = apps[i]!;
      if (a === seen[i]) continue;
      if (a.id !== ids[i] || a.family !== families[i]) return false;
    }
    return true;
  }

  entries(apps: readonly App[]): FamilyEntry[] {
    if (!this.sameLayout(apps)) {
      this.layout = familyLayout(apps);
      this.ids = apps.map((a) => a.id);
      this.families = apps.map((a) => a.family);
      this.made = [];
      this.kept = [];
      this.orders.clear();
    }
    this.seen = apps;
    const { layout, made, kept } = this;
    const out = new Array<FamilyEntry>(layout.length);
    for (let g = 0; g < layout.length; g++) {
      const grp = layout[g]!;
      if (typeof grp === 'number') {
        kept[g] = apps[grp]!;
      } else {
        const before = made[g];
        if (!before || grp.some((i, k) => apps[i] !== before[k])) {
          const members = grp.map((i) => apps[i]!);
          made[g] = members;
          kept[g] = mergeFamily(members);
        }
      }
      out[g] = kept[g]!;
    }
    return out;
  }

  /**
   * The entries that `keep` takes, in the lens's order; `families` are the entries of the
   * last `entries`. The sort starts from the order of the last draw, which changes little
   * between polls, so the (stable) sort finds long ordered runs; ties fall back to the
   * family order, as the plain sort of the kept entries would have them.
   */
  ordered(families: readonly FamilyEntry[], keep: (e: FamilyEntry) => boolean, sort: SortMode): FamilyEntry[] {
    const n = families.length;
    // which groups the view takes, once each
    const kept = this.flags.length >= n ? this.flags : (this.flags = new Uint8Array(n));
    let count = 0;
    for (let g = 0; g < n; g++) {
      const k = keep(families[g]!) ? 1 : 0;
      kept[g] = k;
      count += k;
    }
    const seq: number[] = [];
    const prev = this.orders.get(sort);
    if (prev) {
      for (let i = 0; i < prev.length; i++) {
        const g = prev[i]!;
        if (g < n && kept[g] === 1) {
          kept[g] = 2;
          seq.push(g);
        }
      }
    }
    if (seq.length < count) for (let g = 0; g < n; g++) if (kept[g] === 1) seq.push(g);
    sortGroups(seq, families, sort);
    this.orders.set(sort, seq);
    return seq.map((g) => families[g]!);
  }
}

/** Group numbers in the lens's order of their entries; ties by group number (the family order). */
function sortGroups(seq: number[], families: readonly FamilyEntry[], sort: SortMode): void {
  if (sort === 'name') {
    seq.sort((x, y) => compareText(families[x]!.name, families[y]!.name) || x - y);
    return;
  }
  // keys read once into flat arrays: the comparisons touch no records
  const n = families.length;
  const first = new Float64Array(n);
  if (sort === 'volume') {
    for (const g of seq) first[g] = -families[g]!.total;
    seq.sort((x, y) => first[x]! - first[y]! || x - y);
    return;
  }
  const second = new Float64Array(n);
  for (const g of seq) {
    const e = families[g]!;
    first[g] = -(e.down + e.up);
    second[g] = -e.total;
  }
  seq.sort((x, y) => first[x]! - first[y]! || second[x]! - second[y]! || x - y);
}

// ------------------------------------------------------------------------ search and order

/** True when the lower-cased search text is empty or found in the name, vendor or place codes. */
export function matchesSearch(entry: Pick<App, 'name' | 'vendor' | 'ccs'>, lowerText: string): boolean {
  if (lowerText === '') return true;
  return (
    entry.name.toLowerCase().includes(lowerText) ||
    entry.vendor.toLowerCase().includes(lowerText) ||
    entry.ccs.join(' ').toLowerCase().includes(lowerText)
  );
}

type Sortable = Pick<App, 'name' | 'total' | 'down' | 'up' | 'verdict'>;

function bySort(sort: SortMode): (a: Sortable, b: Sortable) => number {
  switch (sort) {
    case 'name':
      return (a, b) => compareText(a.name, b.name);
    case 'activity':
      return (a, b) => b.down + b.up - (a.down + a.up) || b.total - a.total;
    default:
      return (a, b) => b.total - a.total;
  }
}

/** The lens's order of the matching entries; ties keep the given order. */
export function lensOrder<T extends Sortable>(entries: readonly T[], sort: SortMode): T[] {
  return [...entries].sort(bySort(sort));
}

/**
 * The views' order: blocked entries after the others, then the sort mode ("activity":
 * talking first, then silent, by larger rate, then larger total). Ties keep the given order.
 */
export function viewOrder<T extends Sortable>(entries: readonly T[], sort: SortMode): T[] {
  const cmp = bySort(sort);
  // Entries already in this order (as the lens hands them over) only need the blocked ones
  // moved behind the others, which keeps every other order as the stable sort would.
  let sorted = true;
  for (let i = 1; i < entries.length && sorted; i++) if (cmp(entries[i - 1]!, entries[i]!) > 0) sorted = false;
  if (sorted) {
    const open: T[] = [];
    const blocked: T[] = [];
    for (const e of entries) (e.verdict === 'blocked' ? blocked : open).push(e);
    return blocked.length ? open.concat(blocked) : open;
  }
  return [...entries].sort((a, b) => Number(a.verdict === 'blocked') - Number(b.verdict === 'blocked') || cmp(a, b));
}

// ------------------------------------------------------------------------ the lens's figures

export interface LensFigures {
  /** The entries the view gets: merged, searched, ordered, scoped. */
  entries: FamilyEntry[];
  /** Raw apps per scope key. */
  counts: Readonly<Record<ScopeKey, number>>;
  summary: string;
  /** Ids that the bulk forget would drop (the scope's entries that are not Windows components). */
  forgetIds: string[];
  /** Windows components in the scope, which the bulk forget holds back. */
  heldBack: number;
}

export function lensFigures(
  apps: readonly App[],
  search: string,
  sort: SortMode,
  scopeKey: string,
  cache?: FamilyCache,
): LensFigures {
  const families = groupAppFamilies(apps, cache);
  const lower = search.toLowerCase();
  const matching = lower === '' ? families : families.filter((e) => matchesSearch(e, lower));
  const scope = scopeOf(scopeKey);
  // the scope filter keeps the order, so it may run before the (stable) sort
  const entries = cache
    ? cache.ordered(families, (e) => (lower === '' || matchesSearch(e, lower)) && scope.filter(e), sort)
    : lensOrder(matching.filter(scope.filter), sort);

  const counts = scopeCounts(apps);
  const summary =
    search !== ''
      ? `${matching.length} of ${apps.length} match "${search}"`
      : `${counts.talking} of ${apps.length} talking`;

  const forgetIds: string[] = [];
  let heldBack = 0;
  for (const e of entries) {
    if (e.system) heldBack++;
    else forgetIds.push(e.id);
  }
  return { entries, counts, summary, forgetIds, heldBack };
}

/** Raw apps per scope, in one pass (the same rules as the scopes' filters). */
export function scopeCounts(apps: readonly Entry[]): Record<ScopeKey, number> {
  let system = 0,
    talk = 0,
    idle = 0,
    blocked = 0;
  for (const a of apps) {
    if (a.system) system++;
    const silent = a.down + a.up === 0;
    if (a.verdict === 'allowed') {
      if (silent) idle++;
      else talk++;
    } else if (a.verdict === 'quiet') {
      if (silent) idle++;
    } else if (a.verdict === 'blocked') blocked++;
  }
  return { apps: apps.length - system, system, all: apps.length, talking: talk, idle, blocked };
}

/** The bulk forget button's text, unarmed and armed. */
export function forgetLabel(scopeKey: string, n: number, armed: boolean): string {
  return armed ? `Forget ${n}? Click again` : `Clear ${scopeOf(scopeKey).key} (${n})`;
}

/** The bulk forget button's tooltip. */
export function forgetTitle(heldBack: number): string {
  if (heldBack === 0) return 'Drop every verdict and rule in this view';
  return `${heldBack} Windows component${heldBack === 1 ? '' : 's'} held back — forget those from the app card instead`;
}

// ------------------------------------------------------------------------ the main window's part

const restrictedCache = new WeakMap<App, { blocked: ReadonlySet<string>; out: App }>();

/**
 * The apps as the lens gets them: each app's restricted addresses cut down to those that
 * are blocked now, and their number as `restrictedIps`. An app that shows the same as
 * before keeps its record.
 */
export function restrictToBlocked(apps: readonly App[], blocked: ReadonlySet<string>): App[] {
  return apps.map((a) => {
    if (a.restrictedIpAddresses.length === 0 && a.restrictedIps === 0) return a;
    const kept = restrictedCache.get(a);
    if (kept && kept.blocked === blocked) return kept.out;
    const ips = a.restrictedIpAddresses.filter((ip) => blocked.has(ip));
    const out =
      ips.length === a.restrictedIpAddresses.length && ips.length === a.restrictedIps
        ? a
        : { ...a, restrictedIpAddresses: ips, restrictedIps: ips.length };
    restrictedCache.set(a, { blocked, out });
    return out;
  });
}
