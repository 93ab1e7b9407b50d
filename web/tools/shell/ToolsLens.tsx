// The Tools lens: the list of instruments on the left, the chosen tool's page on the right.
// Tools useful side by side have several sessions, shown as tabs. Panels stay mounted once
// opened (hidden when not shown), so runs go on in other tabs, other tools and other lenses.
import { isRecord } from '@ovra/protocol';
import { Fragment, useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { updateSetting } from '../../shell/host/store';
import { ToolPanel, type ToolSource } from '../panel/ToolPanel';
import { OverlayHost } from '../results/overlayHost';
import { toolCatalogue, toolKeys, type CatalogueKey } from '../runner/catalogue';
import { forgetSession } from '../runner/stored';
import {
  loadToolTabs,
  multiSessionTools,
  tabKeyTarget,
  tabNameMax,
  toolTabsKey,
  withName,
  withNewTab,
  withoutTab,
  type ToolTabState,
  type ToolTabs,
} from './tabs';

interface Renaming {
  tool: CatalogueKey;
  id: string;
  text: string;
}

/**
 * `shown` is false while another lens is in front: the panels keep running but draw nothing
 * and poll nothing for the view until the lens shows again.
 */
export function ToolsLens({ source, shown = true }: { source: ToolSource; shown?: boolean }) {
  const [tabs, setTabs] = useState<ToolTabs>(loadToolTabs);
  const [current, setCurrent] = useState<CatalogueKey>('ping');
  const [opened, setOpened] = useState<CatalogueKey[]>(['ping']);
  const [renaming, setRenaming] = useState<Renaming | null>(null);
  const [running, setRunning] = useState<Record<string, boolean>>({});
  const stops = useRef(new Map<string, () => void>());
  const [focusTab, setFocusTab] = useState<string | null>(null);
  const [overlayHost, setOverlayHost] = useState<HTMLElement | null>(null);

  useEffect(() => {
    if (focusTab === null) return;
    document.getElementById(`tab-${focusTab}`)?.focus();
    setFocusTab(null);
  }, [focusTab]);

  const change = (tool: CatalogueKey, next: ToolTabState) => {
    setTabs((t) => ({ ...t, [tool]: next }));
    updateSetting<unknown>(toolTabsKey, {}, (cur) => ({ ...(isRecord(cur) ? cur : {}), [tool]: next }));
  };

  const onStatus = useCallback((key: string, flag: boolean) => {
    setRunning((m) => (!!m[key] === flag ? m : { ...m, [key]: flag }));
  }, []);
  const registerStop = useCallback((key: string, stop: () => void) => {
    stops.current.set(key, stop);
    return () => {
      if (stops.current.get(key) === stop) stops.current.delete(key);
    };
  }, []);

  const open = (tool: CatalogueKey) => {
    setCurrent(tool);
    setOpened((o) => (o.includes(tool) ? o : [...o, tool]));
    setRenaming(null);
  };

  const select = (tool: CatalogueKey, id: string, focus = false) => {
    change(tool, { ...tabs[tool], active: id });
    setRenaming(null);
    if (focus) setFocusTab(id);
  };

  const close = (tool: CatalogueKey, id: string) => {
    stops.current.get(id)?.();
    change(tool, withoutTab(tabs[tool], id));
    forgetSession(id);
    setRunning((m) => {
      const { [id]: _gone, ...rest } = m;
      return rest;
    });
    setRenaming(null);
  };

  const startRename = (tool: CatalogueKey, id: string) => {
    const tab = tabs[tool].tabs.find((t) => t.id === id);
    if (tab) setRenaming({ tool, id, text: tab.name });
  };
  const saveRename = () => {
    if (!renaming || renaming.text.trim() === '') return;
    change(renaming.tool, withName(tabs[renaming.tool], renaming.id, renaming.text));
    setRenaming(null);
  };

  const onTabKey = (e: KeyboardEvent, tool: CatalogueKey, index: number) => {
    const list = tabs[tool].tabs;
    if (e.key === 'F2') {
      e.preventDefault();
      const tab = list[index];
      if (tab) startRename(tool, tab.id);
      return;
    }
    const to = tabKeyTarget(e.key, index, list.length);
    if (to === null) return;
    e.preventDefault();
    const tab = list[to];
    if (tab) select(tool, tab.id, true);
  };

  const runningCount = (tool: CatalogueKey) => tabs[tool].tabs.filter((t) => running[t.id]).length;
  const entry = toolCatalogue[current];
  const state = tabs[current];
  const multi = multiSessionTools.has(current);

  return (
    <section data-lens="tools" aria-label="Tools" style={{ height: '100%', display: 'flex', minHeight: 0 }}>
      <nav
        aria-label="Instruments"
        style={{
          width: 236,
          flexShrink: 0,
          borderRight: '1px solid var(--line)',
          padding: '18px 12px',
          overflowY: 'auto',
        }}
      >
        <div
          style={{
            fontSize: 10,
            letterSpacing: '.08em',
            textTransform: 'uppercase',
            color: 'var(--tx3)',
            padding: '0 11px 8px',
          }}
        >
          Instruments
        </div>
        {toolKeys.map((tool) => {
          const t = toolCatalogue[tool];
          const here = tool === current;
          const n = runningCount(tool);
          return (
            <button
              key={tool}
              type="button"
              className="tool-instrument"
              aria-current={here ? 'page' : undefined}
              onClick={() => open(tool)}
              style={{ background: here ? 'var(--accSoft)' : 'transparent' }}
            >
              <span style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                <span style={{ color: here ? 'var(--accText)' : undefined }}>{t.label}</span>
                {n > 0 ? (
                  <span className="tool-run-count" aria-label={`${n} running`}>
                    {`${n} running`}
                  </span>
                ) : null}
              </span>
              <span style={{ display: 'block', marginTop: 2, color: 'var(--tx3)', fontSize: 11, fontWeight: 400 }}>
                {t.hint}
              </span>
            </button>
          );
        })}
      </nav>
      <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
        {multi ? (
          <div className="tool-tab-bar">
            <div className="tool-tab-list" role="tablist" aria-label={`${entry.label} sessions`}>
              {state.tabs.map((tab, i) => {
                const selected = tab.id === state.active;
                const busy = !!running[tab.id];
                return (
                  <div key={tab.id} className={selected ? 'tool-tab selected' : 'tool-tab'}>
                    <button
                      type="button"
                      role="tab"
                      id={`tab-${tab.id}`}
                      aria-controls={`panel-${tab.id}`}
                      aria-selected={selected}
                      tabIndex={selected ? 0 : -1}
                      title={`${tab.name} — double-click to rename`}
                      onClick={() => select(current, tab.id)}
                      onDoubleClick={() => startRename(current, tab.id)}
                      onKeyDown={(e) => onTabKey(e, current, i)}
                    >
                      <span className="tool-tab-name">{tab.name}</span>
                      {busy ? <span className="tool-running-dot" role="img" aria-label="Running" /> : null}
                    </button>
                    {state.tabs.length > 1 ? (
                      <button
                        type="button"
                        className="tool-tab-close"
                        aria-label={`Close ${tab.name}`}
                        title={busy ? 'Stop run and close tab' : 'Close tab'}
                        onClick={() => close(current, tab.id)}
                      >
                        ×
                      </button>
                    ) : null}
                  </div>
                );
              })}
            </div>
            <button
              type="button"
              className="tool-tab-action"
              title="Open another independent tool tab"
              onClick={() => {
                change(current, withNewTab(state, current));
                setRenaming(null);
              }}
            >
              + New tab
            </button>
          </div>
        ) : null}
        {renaming && renaming.tool === current ? (
          <div className="tool-tab-rename">
            <label>
              Tab name
              <input
                autoFocus
                aria-label="Tab name"
                maxLength={tabNameMax}
                value={renaming.text}
                onChange={(e) => setRenaming({ ...renaming, text: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') saveRename();
                  else if (e.key === 'Escape') setRenaming(null);
                }}
              />
            </label>
            <button type="button" disabled={renaming.text.trim() === ''} onClick={saveRename}>
              Save
            </button>
            <button type="button" onClick={() => setRenaming(null)}>
              Cancel
            </button>
          </div>
        ) : null}
        <div style={{ flex: 1, minHeight: 0, position: 'relative' }}>
          <div style={{ position: 'absolute', inset: 0, overflow: 'auto' }}>
            <OverlayHost.Provider value={overlayHost}>
              {opened.map((tool) => {
                const s = tabs[tool];
                const many = multiSessionTools.has(tool);
                const panels = many ? s.tabs : s.tabs.filter((t) => t.id === s.active);
                return (
                  <Fragment key={tool}>
                    {panels.map((tab) => {
                      const visible = tool === current && tab.id === s.active;
                      return (
                        <div
                          key={tab.id}
                          id={`panel-${tab.id}`}
                          role={many ? 'tabpanel' : 'region'}
                          aria-labelledby={many ? `tab-${tab.id}` : undefined}
                          aria-label={many ? undefined : toolCatalogue[tool].label}
                          hidden={!visible}
                          style={{ minHeight: '100%' }}
                        >
                          <ToolPanel
                            source={source}
                            tool={tool}
                            sessionKey={tab.id}
                            active={visible && shown}
                            onStatus={onStatus}
                            registerStop={registerStop}
                          />
                        </div>
                      );
                    })}
                  </Fragment>
                );
              })}
            </OverlayHost.Provider>
          </div>
          {/* Sheets and dialogs of the shown panel go here; the layer lets clicks through where empty. */}
          <div
            ref={setOverlayHost}
            data-overlays=""
            style={{ position: 'absolute', inset: 0, pointerEvents: 'none' }}
          />
        </div>
      </div>
    </section>
  );
}
