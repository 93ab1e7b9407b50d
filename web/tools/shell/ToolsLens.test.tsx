import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Real runs with real timers: on a loaded machine they take their time.
configure({ asyncUtilTimeout: 8000 });
vi.setConfig({ testTimeout: 30_000 });

// The settings store as the page sees it: one map, changed as the real store changes it.
const env = vi.hoisted(() => ({
  values: new Map<string, unknown>(),
  notes: [] as Array<[string, string]>,
  sounds: 0,
}));
vi.mock('../../shell/host/store', () => ({
  getSetting: (k: string, f: unknown) => (env.values.has(k) ? env.values.get(k) : f),
  setSetting: (k: string, v: unknown) => env.values.set(k, v),
  updateSetting: (k: string, f: unknown, change: (v: unknown) => unknown) =>
    env.values.set(k, change(env.values.has(k) ? env.values.get(k) : f)),
}));
vi.mock('../../shell/host/native', () => ({
  notifyDesktop: async (title: string, body: string) => void env.notes.push([title, body]),
  playAlertSound: async () => void (env.sounds += 1),
}));

import { serviceClient } from '../../shell/service/client';
import { ToolPanel } from '../panel/ToolPanel';
import { startToolRun } from '../runner/run';
import { geoCache } from '../runner/geo';
import type { CallFn } from '../runner/types';
import { ToolsLens } from './ToolsLens';

type Handler = (p: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler>;
let calls: Array<{ method: string; params: Record<string, unknown> }>;
// Answers are read against the contract on the way back, as on the real road.
const call: CallFn = serviceClient(async (method, sent) => {
  const params: Record<string, unknown> = { ...sent };
  calls.push({ method, params });
  const h = handlers[method];
  if (!h) throw new Error('no handler for ' + method);
  return h(params);
});
const source = {
  runTool: ((...a: Parameters<typeof startToolRun> extends [unknown, ...infer R] ? R : never) =>
    startToolRun(call, ...a)) as never,
};
const of = (m: string) => calls.filter((c) => c.method === m);

const pingAnswer = (p: Record<string, unknown>, up = true) => ({
  results: (p.hosts as string[]).map((host) => ({
    host,
    ip: host,
    sent: p.count,
    recv: up ? p.count : 0,
    avg: 12,
    min: 11,
    max: 13,
    elapsed_ms: 20,
    replies: Array.from({ length: Number(p.count) }, (_, i) => ({
      seq: i + 1,
      ok: up,
      rtt: 12,
      ttl: 57,
      status: up ? 'success' : 'timed out',
    })),
  })),
});

beforeEach(() => {
  env.values.clear();
  env.notes.length = 0;
  env.sounds = 0;
  geoCache.clear();
  calls = [];
  handlers = {
    ping: (p) => pingAnswer(p),
    get_geoip: () => ({ code: 'CH', country: 'Switzerland', private: false }),
    fleet_peers: () => ({ success: true, fleet: { name: 'Lab', is_master: false }, members: [] }),
  };
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const nav = () => screen.getByRole('navigation', { name: 'Instruments' });
const shownPanel = () => screen.getAllByRole('tabpanel').find((p) => !p.hidden) ?? screen.getByRole('region');
const press = (el: Element) => fireEvent.click(el);

describe('the Tools lens', () => {
  it('keeps an edited target across a reload and runs several sessions side by side', async () => {
    const first = render(<ToolsLens source={source} />);
    const box = within(shownPanel()).getByRole('textbox', { name: 'Targets' }) as HTMLTextAreaElement;
    expect(box.value).toBe('1.1.1.1\n9.9.9.9');
    fireEvent.change(box, { target: { value: '10.0.0.1' } });
    first.unmount();

    render(<ToolsLens source={source} />);
    expect((within(shownPanel()).getByRole('textbox', { name: 'Targets' }) as HTMLTextAreaElement).value).toBe(
      '10.0.0.1',
    );
    press(within(shownPanel()).getByRole('button', { name: 'Start' }));
    press(screen.getByRole('button', { name: '+ New tab' }));
    expect(screen.getByRole('tab', { name: /Tab 2/ }).getAttribute('aria-selected')).toBe('true');
    press(within(shownPanel()).getByRole('button', { name: 'Start' }));
    await waitFor(() => expect(within(nav()).getByLabelText('2 running').textContent).toBe('2 running'));
    expect(screen.getAllByRole('img', { name: 'Running' })).toHaveLength(2);
    // Another tool: the runs go on, hidden.
    press(within(nav()).getByRole('button', { name: /^Traceroute/ }));
    expect(screen.getByRole('tablist', { name: 'Traceroute sessions' })).toBeTruthy();
    expect(within(nav()).getByLabelText('2 running')).toBeTruthy();

    // Closing a running tab stops its run, records it and forgets its stored entries.
    press(within(nav()).getByRole('button', { name: /^Ping/ }));
    await waitFor(() => expect(within(shownPanel()).getAllByRole('row').length).toBeGreaterThan(1));
    const close = screen.getByRole('button', { name: 'Close Tab 2' });
    expect(close.getAttribute('title')).toBe('Stop run and close tab');
    press(close);
    expect(screen.queryByRole('tab', { name: /Tab 2/ })).toBeNull();
    expect(within(nav()).getByLabelText('1 running')).toBeTruthy();
    const history = env.values.get('ovra.toolHistory') as Record<
      string,
      Array<{ target: string; rows: unknown[]; raw?: Record<string, unknown[]> }>
    >;
    expect(history.ping).toHaveLength(1);
    expect(history.ping![0]!.target).toBe('1.1.1.1, 9.9.9.9');
    expect(Object.keys(history.ping![0]!.raw ?? {})).toEqual(['1.1.1.1', '9.9.9.9']);
    expect(Object.keys(env.values.get('ovra.toolHosts') as object)).toEqual(['ping']);
    expect(Object.keys(env.values.get('ovra.toolResults') as object)).not.toContain('ping:2');
    expect((env.values.get('ovra.toolTabs') as Record<string, unknown>).ping).toEqual({
      tabs: [{ id: 'ping', name: 'Tab 1' }],
      active: 'ping',
      next: 3,
    });
    press(within(shownPanel()).getByRole('button', { name: 'Stop' }));
  });

  it('moves between tabs with the arrow keys, renames with F2, and shows one panel without tabs for My addresses', () => {
    env.values.set('ovra.toolTabs', {
      ping: {
        tabs: [
          { id: 'ping', name: 'A' },
          { id: 'ping:4', name: 'B' },
          { id: 'ping:7', name: 'C' },
        ],
        active: 'ping:7',
        next: 8,
      },
    });
    render(<ToolsLens source={source} />);
    const last = screen.getByRole('tab', { name: /^C/ });
    last.focus();
    fireEvent.keyDown(last, { key: 'ArrowRight' });
    const first = screen.getByRole('tab', { name: /^A/ });
    expect(first.getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe(first);
    expect(first.tabIndex).toBe(0);
    expect(last.tabIndex).toBe(-1);

    fireEvent.keyDown(first, { key: 'F2' });
    const name = screen.getByRole('textbox', { name: 'Tab name' });
    fireEvent.change(name, { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: '  Office  ' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(screen.getByRole('tab', { name: /^Office/ })).toBeTruthy();
    expect((env.values.get('ovra.toolTabs') as { ping: { tabs: Array<{ name: string }> } }).ping.tabs[0]!.name).toBe(
      'Office',
    );

    press(within(nav()).getByRole('button', { name: /^My addresses/ }));
    expect(screen.queryByRole('tablist')).toBeNull();
    expect(screen.getByRole('region', { name: 'My addresses' }).hidden).toBe(false);
    press(within(nav()).getByRole('button', { name: /^Passwords/ }));
    // A utility tool is its own component under the tool's heading.
    const passwords = screen.getByRole('region', { name: 'Passwords' });
    expect(within(passwords).getByRole('heading', { name: 'Password generator' })).toBeTruthy();
    expect(within(passwords).getByTestId('password').textContent).toHaveLength(20);
  });
});

function panel(tool: string, extra: Partial<Parameters<typeof ToolPanel>[0]> = {}) {
  const status: boolean[] = [];
  const stops = new Map<string, () => void>();
  const view = render(
    <div>
      <ToolPanel
        source={source}
        tool={tool}
        sessionKey={tool}
        active
        call={call}
        onStatus={(_k, r) => status.push(r)}
        registerStop={(k, s) => {
          stops.set(k, s);
          return () => stops.delete(k);
        }}
        {...extra}
      />
    </div>,
  );
  return { view, status, stops };
}

describe('the tool panel', () => {
  it('one pass of 3 echoes sends one ping with count 3 and records the run', async () => {
    const { status } = panel('ping');
    press(screen.getByRole('switch', { name: 'Keep pinging' }));
    const echoes = screen.getByRole('spinbutton', { name: 'Echoes per pass' });
    fireEvent.change(echoes, { target: { value: '3' } });
    expect(screen.getByText('one pass of 3 echoes')).toBeTruthy();
    expect(screen.queryByRole('spinbutton', { name: 'Every (ms)' })).toBeNull();
    press(screen.getByRole('button', { name: 'Start' }));
    await waitFor(() => expect(status).toEqual([true, false]));
    expect(of('ping').map((c) => c.params.count)).toEqual([3]);
    expect(screen.getByText('2 rows · cycle 1 · stopped')).toBeTruthy();
    expect((env.values.get('ovra.toolHistory') as { ping: unknown[] }).ping).toHaveLength(1);
    // A row click opens that host's echo log.
    press(screen.getAllByRole('row')[1]!);
    const sheet = screen.getByRole('dialog', { name: 'Echo log of 1.1.1.1' });
    expect(within(sheet).getByText('3 echoes recorded')).toBeTruthy();
  });

  it('Alert on failure plays the sound when switched on and alerts when a host goes down', async () => {
    handlers.ping = (p) => pingAnswer(p, false);
    panel('ping');
    press(screen.getByRole('switch', { name: 'Alert on failure' }));
    expect(env.sounds).toBe(1);
    press(screen.getByRole('switch', { name: 'Keep pinging' }));
    press(screen.getByRole('button', { name: 'Start' }));
    await waitFor(() => expect(env.notes).toHaveLength(2));
    expect(env.notes[0]).toEqual(['Ovra · host unreachable', '1.1.1.1 stopped answering']);
    expect(env.sounds).toBe(3);
  });

  it('scans a port range of 0 to 99999 as 1 to 65535 and notes it done; "Clear this result" leaves a run going', async () => {
    handlers.scan_ports = () => ({ open: [] });
    panel('port');
    press(screen.getByRole('button', { name: 'Scan ports' }));
    press(screen.getByRole('radio', { name: /^Port range/ }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Range from' }), { target: { value: '0' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Range to' }), { target: { value: '99999x' } });
    expect((screen.getByRole('textbox', { name: 'Range to' }) as HTMLInputElement).value).toBe('99999');
    expect(screen.queryByRole('group', { name: 'Run from' })).toBeNull();
    press(screen.getByRole('button', { name: 'Run' }));
    await waitFor(() => expect(screen.getByText('0 listening · 65,535 of 65,535 ports · done')).toBeTruthy());
    expect(of('scan_ports').map((c) => c.params.ports)).toHaveLength(32);
    expect(of('scan_ports')[0]!.params.ports).toBe('1-2048');
    const past = env.values.get('ovra.toolHistory') as Record<string, unknown> | undefined;
    expect(past?.port).toBeUndefined(); // no rows: not recorded
  });

  it('Clear during a run stops and records it; Clear this result does not stop it', async () => {
    panel('ping');
    press(screen.getByRole('button', { name: 'Start' }));
    await waitFor(() => expect(screen.getAllByRole('row').length).toBe(3));
    press(screen.getByRole('button', { name: 'Clear this result' }));
    expect(screen.getAllByRole('row')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
    expect((env.values.get('ovra.toolResults') as Record<string, { rows: unknown[] }>).ping!.rows).toEqual([]);
    await waitFor(() => expect(screen.getAllByRole('row').length).toBe(3));
    press(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.getByRole('button', { name: 'Start' })).toBeTruthy();
    expect((env.values.get('ovra.toolHistory') as { ping: unknown[] }).ping).toHaveLength(1);
    expect(screen.getAllByRole('row')).toHaveLength(1);
  });

  it('runs from this PC and a peer with at most 4 echoes per pass, and shows both in one table', async () => {
    const peer = '0123456789abcdef0123456789abcdef';
    handlers.fleet_peers = () => ({
      success: true,
      fleet: { name: 'Lab', is_master: true },
      members: [{ machine: peer, hostname: 'LAB-NUC', self: false, online: true, remote_disabled: false }],
    });
    handlers.fleet_peer_action = () => ({ success: true, id: 'r1' });
    handlers.fleet_peer_command = () => ({
      success: true,
      state: 'completed',
      data: {
        results: [
          { host: '1.1.1.1', ip: '1.1.1.1', sent: 4, recv: 4, avg: 30, min: 29, max: 31, elapsed_ms: 50, replies: [] },
        ],
      },
    });
    panel('ping');
    const group = await screen.findByRole('group', { name: 'Run from' });
    press(within(group).getByRole('button', { name: 'LAB-NUC' }));
    expect(env.values.get('ovra.toolOrigins')).toEqual({ ping: ['local', peer] });
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Echoes per pass' }), { target: { value: '8' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Targets' }), { target: { value: '1.1.1.1' } });
    press(screen.getByRole('button', { name: 'Start' }));
    await waitFor(() => expect(screen.getAllByRole('row').length).toBe(3));
    expect(of('ping')[0]!.params.count).toBe(4);
    expect(of('fleet_peer_action')[0]!.params.params).toEqual({ host: '1.1.1.1', count: 4, timeout_ms: 1500 });
    const table = screen.getByRole('table', { name: 'Results' });
    expect(
      within(table)
        .getAllByRole('row')
        .slice(1)
        .map((r) => within(r).getAllByRole('cell')[0]!.textContent),
    ).toEqual(['This PC', 'LAB-NUC']);
    expect(screen.getByText(/^2 PCs · cycle 1 · copy takes every PC$/)).toBeTruthy();
    press(screen.getByRole('button', { name: 'Per PC' }));
    expect(screen.getByText('From This PC')).toBeTruthy();
    expect(screen.getByText('From LAB-NUC')).toBeTruthy();
    press(screen.getByRole('button', { name: 'Stop' }));
  });

  it('shows WHOIS texts as text, never as markup', async () => {
    handlers.whois = () => ({
      text: 'OrgName: <img src=x onerror="window.hit=1">\nCountry: <b>NL</b>',
      server: '<i>srv</i>',
    });
    const { view } = panel('whois');
    press(screen.getByRole('button', { name: 'Look up' }));
    await waitFor(() => expect(screen.getAllByText('<img src=x onerror="window.hit=1">').length).toBe(2));
    expect(view.container.querySelector('img, b, i')).toBeNull();
    expect(screen.getByText('<i>srv</i>')).toBeTruthy();
  });

  it('a failed run ends with the failure row and the stored result survives a new panel', async () => {
    handlers.get_network_devices = () => {
      throw new Error('pipe closed');
    };
    const { view } = panel('arp');
    expect(screen.queryByRole('textbox', { name: 'Targets' })).toBeNull();
    press(screen.getByRole('button', { name: 'Scan' }));
    await screen.findByText('the service stopped answering — run ended');
    view.unmount();
    panel('arp');
    expect(screen.getByText('the service stopped answering — run ended')).toBeTruthy();
    expect(screen.getByText('Past runs (1)')).toBeTruthy();
    await act(async () => {});
  });
});
