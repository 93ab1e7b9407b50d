import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ListeningPort, PortRule } from '@ovra/protocol';
import type { AppConnectionsView } from '../../../tools/lookups';
import { pageApp as app } from '../../../shell/test-support/records';
import type { OpenAppSheetProps, SheetSource } from './OpenAppSheet';

const fetches = vi.hoisted(() => [] as { path: string; answer: (v: AppConnectionsView | null) => void }[]);
vi.mock('../../../tools/lookups', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../../tools/lookups')>()),
  fetchAppConnections: (path: string) => new Promise((answer) => fetches.push({ path, answer })),
}));

const { OpenAppSheet } = await import('./OpenAppSheet');

const flush = () => act(async () => {});
const viewOf = (path: string, ip: string): AppConnectionsView => ({
  path,
  dests: [{ ip, port: 443, host: '', country: '', code: '', bytesIn: 1, bytesOut: 0, blocked: 0 }],
  procs: [],
});
const shownIps = () => [...document.querySelectorAll('[data-dest]')].map((d) => d.getAttribute('data-dest'));

function fakeSource() {
  const s = {
    sockets: [] as ListeningPort[],
    rules: [] as PortRule[],
    setVerdict: vi.fn(async () => {}),
    forget: vi.fn(async () => {}),
    identityHistory: vi.fn(async () => []),
    appParents: vi.fn(async () => []),
    listeningPorts: vi.fn(async () => s.sockets),
    portRules: vi.fn(async (_system?: boolean) => s.rules),
    setPortRule: vi.fn(async (_rule: unknown) => true),
  };
  return s satisfies SheetSource;
}

const a = app('Courier', { path: '/usr/bin/courier' });
const b = app('Other', { path: '/usr/bin/other' });
let source: ReturnType<typeof fakeSource>;

function mount(over: Partial<OpenAppSheetProps> = {}) {
  const props: OpenAppSheetProps = {
    source,
    app: a,
    theme: 'dark',
    tick: 1,
    blockedIps: [],
    blockIp: vi.fn(async () => true),
    setNote: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  const view = render(<OpenAppSheet {...props} />);
  return {
    props,
    rerender: (more: Partial<OpenAppSheetProps>) => view.rerender(<OpenAppSheet {...props} {...more} />),
  };
}

beforeEach(() => {
  fetches.length = 0;
  source = fakeSource();
});
afterEach(cleanup);

describe("the open app's destinations", () => {
  it('are fetched on every tick, keep the newest answer, and drop older and failed ones', async () => {
    const { rerender } = mount();
    rerender({ tick: 2 });
    rerender({ tick: 3 });
    expect(fetches.map((f) => f.path)).toEqual([a.path, a.path, a.path]);
    await act(async () => fetches[1]!.answer(viewOf(a.path, '10.0.0.2')));
    expect(shownIps()).toEqual(['10.0.0.2']);
    // an answer to an earlier request, arriving late, does not undo a newer one
    await act(async () => fetches[0]!.answer(viewOf(a.path, '10.0.0.1')));
    expect(shownIps()).toEqual(['10.0.0.2']);
    // a failed fetch keeps what is shown
    await act(async () => fetches[2]!.answer(null));
    expect(shownIps()).toEqual(['10.0.0.2']);
  });

  it('start empty for a newly opened app, and an answer for the app no longer open is dropped', async () => {
    const { rerender } = mount();
    await act(async () => fetches[0]!.answer(viewOf(a.path, '10.0.0.1')));
    rerender({ app: b, tick: 2 });
    expect(screen.getByText('Loading from the service…')).toBeTruthy();
    const pending = fetches.length;
    rerender({ app: a, tick: 3 });
    rerender({ app: b, tick: 4 });
    await act(async () => fetches[pending]!.answer(viewOf(a.path, '10.9.9.9')));
    expect(shownIps()).toEqual([]);
    await act(async () => fetches.at(-1)!.answer(viewOf(b.path, '10.0.0.7')));
    expect(shownIps()).toEqual(['10.0.0.7']);
  });
});

describe("the open app's listening ports", () => {
  const sock = (port: number): ListeningPort => ({
    proto: 'tcp',
    port,
    family: 4,
    address: '0.0.0.0',
    process: 'courier',
    pid: 9,
    path: '/USR/bin/courier',
    system: false,
  });

  it('are read when it opens and on every fifth tick, with failures counted as empty lists', async () => {
    source.sockets = [sock(8080)];
    source.rules = [
      {
        name: 'r',
        label: '',
        protocol: 'tcp',
        port: 8080,
        ports: '8080',
        inbound: true,
        allow: false,
        enabled: true,
        ours: true,
        automatic: false,
      },
    ];
    const { rerender } = mount({ tick: 3 });
    await flush();
    expect(screen.getByText('TCP 8080 · blocked')).toBeTruthy();
    rerender({ tick: 4 });
    await flush();
    expect(source.listeningPorts).toHaveBeenCalledTimes(1);
    source.portRules.mockRejectedValue(new Error('no rules'));
    rerender({ tick: 5 });
    await flush();
    expect(source.listeningPorts).toHaveBeenCalledTimes(2);
    expect(source.portRules).toHaveBeenCalledWith(false);
    expect(screen.getByText('TCP 8080')).toBeTruthy();
  });

  it("Block sends the rule with the app's name, notes it at once and marks the port when the call completes", async () => {
    source.sockets = [sock(8080)];
    let done: (ok: boolean) => void = () => {};
    source.setPortRule.mockImplementation(() => new Promise<boolean>((r) => (done = r)));
    const { props } = mount();
    await flush();
    fireEvent.click(screen.getByText('Block'));
    expect(source.setPortRule).toHaveBeenCalledWith({
      port: 8080,
      protocol: 'tcp',
      inbound: true,
      action: 'block',
      label: 'Courier',
    });
    expect(props.setNote).toHaveBeenCalledWith('tcp/8080 blocked');
    expect(screen.queryByText('TCP 8080 · blocked')).toBeNull();
    await act(async () => done(false));
    expect(screen.getByText('TCP 8080 · blocked')).toBeTruthy();
    fireEvent.click(screen.getByText('Unblock'));
    expect(source.setPortRule).toHaveBeenLastCalledWith({
      port: 8080,
      protocol: 'tcp',
      inbound: true,
      action: 'remove',
    });
    expect(props.setNote).toHaveBeenLastCalledWith('tcp/8080 unblocked');
    await act(async () => done(true));
    expect(screen.getByText('TCP 8080')).toBeTruthy();
  });
});

describe("the sheet's actions", () => {
  it("block addresses with the app's path, forget and close, and set verdicts through the source", async () => {
    const { props } = mount();
    await act(async () => fetches[0]!.answer(viewOf(a.path, '203.0.113.9')));
    await act(async () => fireEvent.click(screen.getByText('Block IP')));
    expect(props.blockIp).toHaveBeenCalledWith('203.0.113.9', true, a.path);
    fireEvent.click(screen.getByText('Block Courier'));
    expect(source.setVerdict).toHaveBeenCalledWith(a.id, 'blocked');
    fireEvent.click(screen.getByText('Forget this app'));
    expect(source.forget).toHaveBeenCalledWith(a.id);
    expect(props.onClose).toHaveBeenCalled();
    expect(source.identityHistory).toHaveBeenCalledWith(a.path);
    expect(source.appParents).toHaveBeenCalledWith(a.path);
  });
});
