import { beforeEach, describe, expect, it, vi } from 'vitest';

const store = vi.hoisted(() => ({ values: new Map<string, unknown>() }));
vi.mock('../../shell/host/store', () => ({
  getSetting: (k: string, f: unknown) => (store.values.has(k) ? store.values.get(k) : f),
}));

import { toolKeys } from '../runner/catalogue';
import {
  defaultTabState,
  loadToolTabs,
  tabKeyTarget,
  withName,
  withNewTab,
  withoutTab,
  type ToolTabState,
} from './tabs';

beforeEach(() => store.values.clear());

const tabs = (...ids: string[]) => ids.map((id, i) => ({ id, name: `T${i}` }));

describe('loadToolTabs', () => {
  const good: ToolTabState = { tabs: tabs('ping', 'ping:3'), active: 'ping:3', next: 4 };
  it.each<[string, unknown, ToolTabState]>([
    ['a valid entry is kept', good, good],
    ['a tab of another tool falls back', { ...good, tabs: tabs('ping', 'trace:3') }, defaultTabState('ping')],
    ['next equal to the largest tab number falls back', { ...good, next: 3 }, defaultTabState('ping')],
    ['next of 1 falls back', { tabs: tabs('ping'), active: 'ping', next: 1 }, defaultTabState('ping')],
    ['next beyond safe integers falls back', { ...good, next: 2 ** 53 }, defaultTabState('ping')],
    [
      'a name of 61 characters falls back',
      { ...good, tabs: [{ id: 'ping', name: 'x'.repeat(61) }] },
      defaultTabState('ping'),
    ],
    [
      'a name of 60 characters is kept',
      { tabs: [{ id: 'ping', name: 'x'.repeat(60) }], active: 'ping', next: 2 },
      { tabs: [{ id: 'ping', name: 'x'.repeat(60) }], active: 'ping', next: 2 },
    ],
    ['a blank name falls back', { ...good, tabs: [{ id: 'ping', name: '   ' }] }, defaultTabState('ping')],
    ['a repeated id falls back', { ...good, tabs: tabs('ping:3', 'ping:3') }, defaultTabState('ping')],
    ['an empty tab list falls back', { tabs: [], active: 'ping', next: 2 }, defaultTabState('ping')],
    [
      'ping:0 counts as 1',
      { tabs: tabs('ping:0'), active: 'ping:0', next: 2 },
      { tabs: tabs('ping:0'), active: 'ping:0', next: 2 },
    ],
    ['an unknown active selects the first tab', { ...good, active: 'ping:9' }, { ...good, active: 'ping' }],
    ['a number for an id falls back', { ...good, tabs: [{ id: 1, name: 'a' }] }, defaultTabState('ping')],
  ])('%s', (_what, stored, want) => {
    store.values.set('ovra.toolTabs', {
      ping: stored,
      trace: { tabs: tabs('trace', 'trace:2'), active: 'trace', next: 3 },
      bogus: {},
    });
    const loaded = loadToolTabs();
    expect(loaded.ping).toEqual(want);
    // The other tools keep theirs; every catalogue tool has an entry, in catalogue order.
    expect(loaded.trace.tabs).toHaveLength(2);
    expect(Object.keys(loaded)).toEqual(toolKeys);
  });

  it('gives every tool its default without a stored value', () => {
    store.values.set('ovra.toolTabs', 'nonsense');
    expect(loadToolTabs().mac).toEqual({ tabs: [{ id: 'mac', name: 'Tab 1' }], active: 'mac', next: 2 });
  });
});

describe('tab changes', () => {
  const three: ToolTabState = { tabs: tabs('ping', 'ping:2', 'ping:3'), active: 'ping', next: 4 };
  it('closing the active first tab selects the new first; closing the active third selects the second', () => {
    expect(withoutTab(three, 'ping').active).toBe('ping:2');
    expect(withoutTab({ ...three, active: 'ping:3' }, 'ping:3').active).toBe('ping:2');
    expect(withoutTab({ ...three, active: 'ping:3' }, 'ping').active).toBe('ping:3');
    expect(withoutTab(defaultTabState('ping'), 'ping')).toEqual(defaultTabState('ping'));
  });

  it('a new tab takes the number in next, never one freed by a close', () => {
    const closed = withoutTab(three, 'ping:3');
    expect(withNewTab(closed, 'ping')).toEqual({
      tabs: [...closed.tabs, { id: 'ping:4', name: 'Tab 4' }],
      active: 'ping:4',
      next: 5,
    });
  });

  it('renames to the trimmed text and refuses a blank name', () => {
    expect(withName(three, 'ping:2', '  lab  ').tabs[1]!.name).toBe('lab');
    expect(withName(three, 'ping:2', '   ')).toBe(three);
  });

  it.each([
    ['ArrowRight', 2, 0],
    ['ArrowLeft', 0, 2],
    ['Home', 2, 0],
    ['End', 0, 2],
    ['Enter', 1, null],
  ])('%s on tab %i goes to %s', (key, from, to) => {
    expect(tabKeyTarget(key, from, 3)).toBe(to);
  });
});
