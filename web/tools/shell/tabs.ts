// The tool sessions (tabs) of every tool, as stored under `ovra.toolTabs`, and the pure
// changes the shell makes to them.
import { getSetting } from '../../shell/host/store';
import { toolKeys, type CatalogueKey } from '../runner/catalogue';

export const toolTabsKey = 'ovra.toolTabs';
export const tabNameMax = 60;

/** Tools that may have several independent sessions, shown as tabs. */
export const multiSessionTools: ReadonlySet<string> = new Set([
  'ping',
  'trace',
  'mtr',
  'geo',
  'port',
  'whois',
  'arp',
  'subnet',
]);

export interface ToolTab {
  id: string;
  name: string;
}

export interface ToolTabState {
  tabs: ToolTab[];
  active: string;
  next: number;
}

export type ToolTabs = Record<CatalogueKey, ToolTabState>;

export function defaultTabState(tool: string): ToolTabState {
  return { tabs: [{ id: tool, name: 'Tab 1' }], active: tool, next: 2 };
}

/** The number of a session key: the digits after ":", the plain tool key (and a 0) counting as 1. */
export function tabNumber(tool: string, id: string): number | null {
  if (id === tool) return 1;
  const m = new RegExp(`^${tool}:(\\d+)$`).exec(id);
  if (!m) return null;
  const n = Number(m[1]);
  return n === 0 ? 1 : n;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A stored entry of one tool when it passes every test, else null. */
export function validTabState(tool: string, v: unknown): ToolTabState | null {
  if (!isRecord(v) || !Array.isArray(v.tabs) || v.tabs.length === 0) return null;
  const tabs: ToolTab[] = [];
  const ids = new Set<string>();
  let highest = 1;
  for (const t of v.tabs) {
    if (!isRecord(t) || typeof t.id !== 'string' || typeof t.name !== 'string') return null;
    const n = tabNumber(tool, t.id);
    if (n === null || ids.has(t.id)) return null;
    if (t.name.trim() === '' || t.name.length > tabNameMax) return null;
    ids.add(t.id);
    highest = Math.max(highest, n);
    tabs.push({ id: t.id, name: t.name });
  }
  const next = v.next;
  if (typeof next !== 'number' || !Number.isSafeInteger(next) || next <= 1 || next <= highest) return null;
  const active = typeof v.active === 'string' && ids.has(v.active) ? v.active : (tabs[0] as ToolTab).id;
  return { tabs, active, next };
}

/** A valid tab state for every tool of the catalogue, in catalogue order. */
export function loadToolTabs(): ToolTabs {
  const stored = getSetting<unknown>(toolTabsKey, {});
  const out = {} as ToolTabs;
  for (const tool of toolKeys) {
    out[tool] = validTabState(tool, isRecord(stored) ? stored[tool] : undefined) ?? defaultTabState(tool);
  }
  return out;
}

export function withNewTab(s: ToolTabState, tool: string): ToolTabState {
  const id = `${tool}:${s.next}`;
  return { tabs: [...s.tabs, { id, name: `Tab ${s.next}` }], active: id, next: s.next + 1 };
}

/** Without the tab; when it was active, the tab to its left (or the new first) becomes active. */
export function withoutTab(s: ToolTabState, id: string): ToolTabState {
  const i = s.tabs.findIndex((t) => t.id === id);
  if (i < 0 || s.tabs.length < 2) return s;
  const tabs = s.tabs.filter((t) => t.id !== id);
  const active = s.active === id ? (tabs[Math.max(0, i - 1)] as ToolTab).id : s.active;
  return { ...s, tabs, active };
}

export function withName(s: ToolTabState, id: string, name: string): ToolTabState {
  const trimmed = name.trim().slice(0, tabNameMax);
  if (!trimmed) return s;
  return { ...s, tabs: s.tabs.map((t) => (t.id === id ? { ...t, name: trimmed } : t)) };
}

/** The tab a key press on tab `index` moves to, or null for other keys. */
export function tabKeyTarget(key: string, index: number, count: number): number | null {
  switch (key) {
    case 'ArrowRight':
      return (index + 1) % count;
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
