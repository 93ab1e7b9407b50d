import { describe, expect, it } from 'vitest';
import { pageApp as app } from '../../../shell/test-support/records';
import {
  FamilyCache,
  appScopes,
  forgetLabel,
  forgetTitle,
  groupAppFamilies,
  lensFigures,
  lensOrder,
  matchesSearch,
  nextSort,
  restrictToBlocked,
  scopeCounts,
  scopeOf,
  viewOrder,
  type FamilyEntry,
} from './lensRules';

describe('merging families', () => {
  const a1 = app('Tool 1.0', {
    family: 'tool',
    total: 100,
    down: 5,
    up: 1,
    hosts: 2,
    blockedHits: 1,
    restrictedIps: 1,
    restrictedIpAddresses: ['198.51.100.1'],
    ccs: ['US', 'LO'],
    verdict: 'quiet',
  });
  const other = app('Other', { total: 5 });
  const a2 = app('Tool 2.0', {
    family: 'tool',
    total: 300,
    down: 7,
    up: 2,
    hosts: 3,
    blockedHits: 4,
    restrictedIps: 2,
    restrictedIpAddresses: ['198.51.100.1', '203.0.113.9'],
    ccs: ['DE', 'US'],
    verdict: 'blocked',
  });

  it('makes one entry of two builds: the busier build, with the sums, the joined lists and "blocked" as soon as either is', () => {
    const [tool, alone] = groupAppFamilies([a1, other, a2]);
    expect(alone).toBe(other);
    expect(tool).toMatchObject({
      id: a2.id,
      name: 'Tool 2.0',
      builds: 2,
      total: 400,
      down: 12,
      up: 3,
      hosts: 5,
      blockedHits: 5,
      restrictedIps: 3,
      restrictedIpAddresses: ['198.51.100.1', '203.0.113.9'],
      ccs: ['US', 'LO', 'DE'],
      verdict: 'blocked',
    });
  });

  it.each([
    ['allowed beats quiet', ['quiet', 'allowed'], 'allowed'],
    ["all quiet stays the busiest build's", ['quiet', 'quiet'], 'quiet'],
    ['blocked beats allowed', ['allowed', 'blocked'], 'blocked'],
  ])('verdict: %s', (_n, verdicts, want) => {
    const [e] = groupAppFamilies(verdicts.map((v, i) => app(`B${i}`, { family: 'f', verdict: v, total: 10 - i })));
    expect(e!.verdict).toBe(want);
  });

  it('a tie in bytes takes the earlier build as the representative', () => {
    const [e] = groupAppFamilies([app('First', { family: 'f', total: 9 }), app('Second', { family: 'f', total: 9 })]);
    expect(e!.name).toBe('First');
  });

  it('the cache keeps an entry while its members are the same records', () => {
    const cache = new FamilyCache();
    const first = groupAppFamilies([a1, other, a2], cache);
    const again = groupAppFamilies([a1, other, a2], cache);
    expect(again[0]).toBe(first[0]);
    expect(again[1]).toBe(first[1]);
    const changed = groupAppFamilies([{ ...a1, down: 50 }, other, a2], cache);
    expect(changed[0]).not.toBe(first[0]);
    expect(changed[0]!.down).toBe(57);
    expect(changed[1]).toBe(first[1]);
    // another list (an app added, the order changed) is grouped anew
    const reordered = [other, a2, app('New'), a1];
    expect(groupAppFamilies(reordered, cache)).toEqual(groupAppFamilies(reordered));
    expect(groupAppFamilies(reordered, cache).map((e) => e.name)).toEqual(['Other', 'Tool 2.0', 'New']);
  });
});

describe('scopes', () => {
  const talking = app('Talking', { down: 3 });
  const idle = app('Idle', { verdict: 'quiet' });
  const idleAllowed = app('Idle allowed');
  const blocked = app('Blocked', { verdict: 'blocked' });
  const win = app('svchost.exe', { system: true, up: 1 });
  const pendingLocal = app('Local', { verdict: 'pending', down: 1 });
  const all = [talking, idle, idleAllowed, blocked, win, pendingLocal];

  it.each([
    ['apps', 'Apps', [talking, idle, idleAllowed, blocked, pendingLocal]],
    ['system', 'Windows', [win]],
    ['all', 'All', all],
    ['talking', 'Talking', [talking, win]],
    ['idle', 'Idle', [idle, idleAllowed]],
    ['blocked', 'Blocked', [blocked]],
  ])('%s (%s)', (key, label, want) => {
    const s = appScopes.find((x) => x.key === key)!;
    expect(s.label).toBe(label);
    expect(all.filter(s.filter)).toEqual(want);
  });

  it('counts each scope in one pass as its filter does', () => {
    const want = Object.fromEntries(appScopes.map((s) => [s.key, all.filter(s.filter).length]));
    expect(scopeCounts(all)).toEqual(want);
  });

  it('an unknown scope key acts as "apps"', () => {
    expect(scopeOf('nonsense').key).toBe('apps');
  });

  it('counts raw apps, both builds of one program included, while the view shows one entry', () => {
    const apps = [app('Tool 1', { family: 't', down: 1 }), app('Tool 2', { family: 't' }), win];
    const f = lensFigures(apps, '', 'volume', 'apps');
    expect(f.counts).toEqual({ apps: 2, system: 1, all: 3, talking: 2, idle: 1, blocked: 0 });
    expect(f.entries.map((e) => [e.name, e.builds])).toEqual([['Tool 1', 2]]);
    expect(f.summary).toBe('2 of 3 talking');
  });
});

describe('search and order', () => {
  it('"us" finds an app that talks to the United States; addresses are not searched', () => {
    const e = app('Mailer', { vendor: 'Post', ccs: ['DE', 'US'], restrictedIpAddresses: ['10.0.0.1'] });
    expect(matchesSearch(e, 'us')).toBe(true);
    expect(matchesSearch(e, 'mail')).toBe(true);
    expect(matchesSearch(e, 'post')).toBe(true);
    expect(matchesSearch(e, '10.0')).toBe(false);
    expect(matchesSearch(e, '')).toBe(true);
  });

  it('while a search is set, the summary counts matching entries over all scopes against all raw apps', () => {
    const apps = [
      app('Alpha 1', { family: 'a' }),
      app('Alpha 2', { family: 'a' }),
      app('alphabet', { system: true }),
      app('Beta'),
    ];
    const f = lensFigures(apps, 'ALPHA', 'volume', 'blocked');
    expect(f.summary).toBe('2 of 4 match "ALPHA"');
    expect(f.entries).toEqual([]);
  });

  const big = app('Big', { total: 900, down: 1 });
  const loud = app('loud', { total: 10, down: 50, up: 5 });
  const mid = app('Mid', { total: 500 });
  const tieA = app('Tie A', { total: 500 });
  const off = app('Aardvark', { total: 9999, verdict: 'blocked' });

  it.each([
    ['volume', [off, big, mid, tieA, loud]],
    ['name', [off, big, loud, mid, tieA]],
    ['activity', [loud, big, off, mid, tieA]],
  ] as const)('lens order by %s; ties keep the given order', (sort, want) => {
    expect(lensOrder([big, loud, mid, tieA, off], sort).map((a) => a.name)).toEqual(want.map((a) => a.name));
  });

  it.each([
    ['volume', [big, mid, tieA, loud, off]],
    ['name', [big, loud, mid, tieA, off]],
    ['activity', [loud, big, mid, tieA, off]],
  ] as const)('view order by %s puts blocked apps last', (sort, want) => {
    expect(viewOrder([off, big, loud, mid, tieA], sort).map((a) => a.name)).toEqual(want.map((a) => a.name));
  });

  it('the sort control steps volume, name, activity and back', () => {
    expect([nextSort('volume'), nextSort('name'), nextSort('activity')]).toEqual(['name', 'activity', 'volume']);
  });
});

describe('the cached figures', () => {
  it('give the same entries, in the same order, as the plain rules, poll after poll', () => {
    let seed = 7;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n);
    // ties in bytes and rates, a few builds of one program, some blocked and system apps
    let apps = Array.from({ length: 300 }, (_, i) =>
      app(`App ${rnd(40)}`, {
        path: `/p/${i}`,
        family: i % 50 === 0 ? 'shared' : `/p/${i}`,
        total: rnd(20) * 100,
        down: rnd(3) === 0 ? rnd(5) : 0,
        verdict: rnd(9) === 0 ? 'blocked' : 'allowed',
        system: rnd(15) === 0,
        ccs: rnd(4) === 0 ? ['US'] : [],
      }),
    );
    const cache = new FamilyCache();
    const views: [string, 'volume' | 'name' | 'activity', string][] = [
      ['', 'volume', 'apps'],
      ['', 'activity', 'all'],
      ['app 1', 'name', 'all'],
      ['us', 'volume', 'talking'],
      ['', 'volume', 'blocked'],
    ];
    for (let round = 0; round < 30; round++) {
      apps = apps.map((a) => (rnd(4) === 0 ? { ...a, total: a.total + rnd(3) * 100, down: rnd(2) ? 0 : rnd(6) } : a));
      if (round === 12) apps = [app('Arrived', { total: 500 }), ...apps.slice(0, 100), ...apps.slice(101)];
      const [search, sort, scope] = views[round % views.length]!;
      const cached = lensFigures(apps, search, sort, scope, cache).entries;
      const plain = lensFigures(apps, search, sort, scope).entries;
      expect(cached.map((e) => e.id)).toEqual(plain.map((e) => e.id));
      // the views' order of entries handed over in lens order, against the rule itself
      const collator = new Intl.Collator();
      const rule = (x: FamilyEntry, y: FamilyEntry) =>
        Number(x.verdict === 'blocked') - Number(y.verdict === 'blocked') ||
        (sort === 'name'
          ? collator.compare(x.name, y.name)
          : sort === 'activity'
            ? y.down + y.up - (x.down + x.up) || y.total - x.total
            : y.total - x.total);
      expect(viewOrder(cached, sort).map((e) => e.id)).toEqual([...cached].sort(rule).map((e) => e.id));
    }
  });
});

describe('bulk forget', () => {
  const apps = [
    app('One', { down: 1 }),
    app('Two', { up: 2 }),
    app('Three', { down: 3 }),
    app('svchost.exe', { system: true, down: 1 }),
  ];

  it("takes the scope's entries that are not Windows components, and says how many it holds back", () => {
    const f = lensFigures(apps, '', 'volume', 'talking');
    expect(f.forgetIds).toEqual(['C:\\Apps\\One.exe', 'C:\\Apps\\Two.exe', 'C:\\Apps\\Three.exe']);
    expect(f.heldBack).toBe(1);
    expect(forgetLabel('talking', 3, false)).toBe('Clear talking (3)');
    expect(forgetLabel('talking', 3, true)).toBe('Forget 3? Click again');
    expect(forgetTitle(1)).toBe('1 Windows component held back — forget those from the app card instead');
    expect(forgetTitle(2)).toBe('2 Windows components held back — forget those from the app card instead');
    expect(forgetTitle(0)).toBe('Drop every verdict and rule in this view');
    expect(lensFigures(apps, '', 'volume', 'system').forgetIds).toEqual([]);
  });
});

describe('restricted addresses as the lens gets them', () => {
  it('keeps only the addresses blocked now, counts them, and keeps unchanged records', () => {
    const plain = app('Plain');
    const some = app('Some', { restrictedIps: 2, restrictedIpAddresses: ['198.51.100.1', '203.0.113.9'] });
    const blocked = new Set(['203.0.113.9']);
    const out = restrictToBlocked([plain, some], blocked);
    expect(out[0]).toBe(plain);
    expect(out[1]).toMatchObject({ restrictedIps: 1, restrictedIpAddresses: ['203.0.113.9'] });
    expect(restrictToBlocked([plain, some], blocked)[1]).toBe(out[1]);
    expect(restrictToBlocked([some], new Set())[0]).toMatchObject({ restrictedIps: 0, restrictedIpAddresses: [] });
  });
});
