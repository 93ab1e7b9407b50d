import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ListeningPort, PortRule, SetPortRuleParams } from '@ovra/protocol';
import type { App } from '../../../shell/live/records';
import { ruleOf, socketOf } from './portFixtures';

const native = vi.hoisted(() => ({ openWindowsFirewall: vi.fn(async () => {}) }));
vi.mock('../../../shell/host/native', async (importOriginal) => ({ ...(await importOriginal<object>()), ...native }));

const { PortsLens, refreshEveryMs } = await import('./PortsLens');
const store = await import('../../../shell/host/store');

const sock = (over: Partial<ListeningPort>) =>
  socketOf({ address: '0.0.0.0', process: 'web.exe', path: 'C:\\Apps\\web.exe', ...over });
const rule = ruleOf;
const app = (over: Partial<App>): App =>
  ({
    id: 'C:\\Apps\\web.exe',
    name: 'Web',
    path: 'C:\\Apps\\web.exe',
    vendor: 'Maker',
    verdict: 'allowed',
    ...over,
  }) as App;

class FakeSource {
  sockets: ListeningPort[] = [];
  rules: PortRule[] = [];
  rulesFail = false;
  ruleOk = true;
  listeningPorts = vi.fn(async () => this.sockets);
  portRules = vi.fn(async (system?: boolean) => {
    if (system !== true) throw new Error('asked without the system rules');
    if (this.rulesFail) throw new Error('rules store busy');
    return this.rules;
  });
  setPortRule = vi.fn(async (_rule: SetPortRuleParams) => this.ruleOk);
}

let source: FakeSource;
const onOpenApp = vi.fn();

async function mount(apps: App[] = []) {
  const view = render(<PortsLens source={source} apps={apps} theme="dark" onOpenApp={onOpenApp} />);
  await tick();
  return view;
}
const tick = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const tab = (name: string) => screen.getByRole('tab', { name: new RegExp(`^${name} ?\\d+$`) });
const row = (key: string) => document.querySelector<HTMLElement>(`[data-row="${key}"]`);
const message = () => document.querySelector('[data-message]')!.textContent;
const warning = () => screen.queryByText('Could not read the firewall rules just now — showing the last good list.');

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  source = new FakeSource();
  store.setSetting('ovra.portNotes', {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('refresh', () => {
  it('reads on mount and every 5 s; a failed rules read keeps the last rules and warns until a read succeeds', async () => {
    source.sockets = [sock({ port: 8080 })];
    source.rules = [rule({ port: 8080, ports: '8080', name: 'dev', ours: true })];
    await mount();
    expect(row('socket:tcp/8080')?.textContent).toMatch(/allowed · yours$/);

    source.rulesFail = true;
    source.sockets = [sock({ port: 8080 }), sock({ port: 9090, path: 'C:\\b.exe' })];
    await tick(refreshEveryMs);
    expect(warning()).not.toBeNull();
    expect(row('socket:tcp/8080')?.textContent).toMatch(/allowed · yours$/);
    expect(row('socket:tcp/9090')).not.toBeNull();

    // a failed sockets read counts as none: their rows go until the next good read
    source.listeningPorts.mockRejectedValueOnce(new Error('down'));
    await tick(refreshEveryMs);
    expect(row('socket:tcp/8080')).toBeNull();

    source.rulesFail = false;
    source.rules = [];
    await tick(refreshEveryMs);
    expect(warning()).toBeNull();
    expect(row('socket:tcp/8080')?.textContent).toMatch(/Open.*Block$/);
    expect(source.listeningPorts).toHaveBeenCalledTimes(4);
  });

  it('runs one refresh at a time: a slow answer is followed by one more read, not a pile', async () => {
    let answer: (v: ListeningPort[]) => void = () => {};
    source.listeningPorts.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const view = await mount();
    await tick(refreshEveryMs * 4);
    expect(source.listeningPorts).toHaveBeenCalledTimes(1);
    await act(async () => answer([sock({})]));
    await tick();
    expect(source.listeningPorts).toHaveBeenCalledTimes(2);
    view.unmount();
    await tick(refreshEveryMs * 3);
    expect(source.listeningPorts).toHaveBeenCalledTimes(2);
  });
});

describe('rows and their buttons', () => {
  it('with no rule: "via" an allowed app and Block, else Open and Block; the buttons do not open the sheet', async () => {
    source.sockets = [sock({ port: 443 }), sock({ port: 3000, process: 'dev.exe', path: 'C:\\dev.exe' })];
    await mount([app({}), app({ id: 'C:\\dev.exe', path: 'C:\\DEV.exe', name: 'Dev', verdict: 'blocked' })]);
    const web = row('socket:tcp/443')!;
    expect(web.textContent).toMatch(/via WebBlock$/);
    expect(within(web).queryByRole('button', { name: 'Open' })).toBeNull();
    fireEvent.click(within(web).getByRole('button', { name: 'Block' }));
    await tick();
    const dev = row('socket:tcp/3000')!;
    fireEvent.click(within(dev).getByRole('button', { name: 'Open' }));
    await tick();
    expect(source.setPortRule.mock.calls.map(([r]) => r)).toEqual([
      { port: 443, protocol: 'tcp', inbound: true, action: 'block', label: 'web.exe' },
      { port: 3000, protocol: 'tcp', inbound: true, action: 'allow', label: 'dev.exe' },
    ]);
    expect(message()).toBe('allowed tcp/3000');
    expect(screen.queryByRole('dialog')).toBeNull();
    // every change refreshes at once
    expect(source.listeningPorts).toHaveBeenCalledTimes(3);
  });

  it('shows the address bound to every interface, families, binds, further rules and the note', async () => {
    store.setSetting('ovra.portNotes', { 'udp/5353': 'printer discovery' });
    source.sockets = [
      sock({ proto: 'udp', port: 5353, family: 4, address: '10.0.0.2', process: 'mdns.exe', path: 'C:\\mdns.exe' }),
      sock({ proto: 'udp', port: 5353, family: 6, address: '::', process: 'mdns.exe', path: 'C:\\mdns.exe' }),
    ];
    source.rules = [
      rule({ protocol: 'tcp', port: 7000, ports: '7000', name: 'A' }),
      rule({ protocol: 'tcp', port: 7000, ports: '7000', name: 'B', allow: false }),
      rule({ protocol: 'tcp', port: 7000, ports: '7000', name: 'C' }),
    ];
    await mount();
    fireEvent.click(tab('All'));
    const mdns = row('socket:udp/5353')!;
    expect(mdns.textContent).toContain('UDP 5353v4/v6mdns.exe · 2 binds · printer discovery');
    expect(within(mdns).getByTitle('UDP 5353').style.color).toBe('var(--warnDeep)');
    expect(row('rule:tcp/7000')!.textContent).toMatch(/^A?TCP 7000v4Asystem · \+2 more rules.*blocked · Windows$/);
  });
});

describe('the tabs', () => {
  it('"Your rules" flips and removes the user’s own rules; with none it says so', async () => {
    source.rules = [
      rule({ port: 5000, ports: '5000', name: 'out', label: 'game', inbound: false, allow: false, ours: true }),
      rule({ port: 22, ports: '22', name: 'ssh', ours: true }),
    ];
    await mount();
    fireEvent.click(tab('Your rules'));
    const lines = screen.getAllByRole('listitem');
    expect(lines.map((l) => l.textContent)).toEqual([
      'TCP 5000outboundblockgameAllowRemove',
      'TCP 22inboundallowsshBlockRemove',
    ]);
    fireEvent.click(within(lines[0]!).getByRole('button', { name: 'Allow' }));
    await tick();
    fireEvent.click(within(lines[1]!).getByRole('button', { name: 'Remove' }));
    await tick();
    expect(source.setPortRule.mock.calls.map(([r]) => r)).toEqual([
      { port: 5000, protocol: 'tcp', inbound: false, action: 'allow', label: 'game' },
      { port: 22, protocol: 'tcp', inbound: true, action: 'remove', label: '' },
    ]);
    source.rules = [];
    await tick(refreshEveryMs);
    expect(screen.getByText('No rules of your own yet.')).toBeTruthy();
  });

  it('"In Windows" shows 60 rules at a time, and its link reports a console that cannot open', async () => {
    source.rules = Array.from({ length: 130 }, (_, i) =>
      rule({ port: 1000 + i, ports: String(1000 + i), name: `Windows rule ${i}` }),
    );
    await mount();
    fireEvent.click(tab('In Windows'));
    expect(tab('In Windows').textContent).toBe('In Windows130');
    expect(screen.getAllByRole('listitem')).toHaveLength(60);
    fireEvent.click(screen.getByRole('button', { name: 'Show 60 more · 70 left' }));
    expect(screen.getAllByRole('listitem')).toHaveLength(120);
    fireEvent.click(screen.getByRole('button', { name: 'Show 60 more · 10 left' }));
    expect(screen.getAllByRole('listitem')).toHaveLength(130);
    expect(screen.queryByRole('button', { name: /^Show 60 more/ })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Open Windows Firewall' }));
    await tick();
    expect(native.openWindowsFirewall).toHaveBeenCalledTimes(1);
    expect(message()).toBe('');
    native.openWindowsFirewall.mockRejectedValueOnce(
      'could not open Windows Firewall: no firewall settings tool is installed',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Open Windows Firewall' }));
    await tick();
    expect(message()).toBe('could not open Windows Firewall: no firewall settings tool is installed');
  });
});

describe('the add form', () => {
  it('keeps digits only, refuses ports outside 1-65535, and closes after a refused rule with the message shown', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Add a rule' }));
    const form = screen.getByRole('group', { name: 'Add a rule' });
    const port = within(form).getByRole('textbox', { name: 'Port' }) as HTMLInputElement;
    fireEvent.change(port, { target: { value: '0' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Block' }));
    expect(message()).toBe('Port must be a number from 1 to 65535');
    fireEvent.change(port, { target: { value: ' 8-0a80' } });
    expect(port.value).toBe('8080');
    fireEvent.click(within(form).getByRole('radio', { name: 'Outbound' }));
    expect(within(form).queryByRole('button', { name: 'Open' })).toBeNull();
    fireEvent.change(within(form).getByRole('textbox', { name: 'Note' }), { target: { value: 'proxy' } });
    source.ruleOk = false;
    fireEvent.click(within(form).getByRole('button', { name: 'Allow' }));
    await tick();
    expect(source.setPortRule).toHaveBeenCalledWith({
      port: 8080,
      protocol: 'tcp',
      inbound: false,
      action: 'allow',
      label: 'proxy',
    });
    expect(message()).toBe('Ovra could not apply that rule');
    expect(screen.queryByRole('group', { name: 'Add a rule' })).toBeNull();
    // opened again: the port and note are empty
    fireEvent.click(screen.getByRole('button', { name: 'Add a rule' }));
    expect((screen.getByRole('textbox', { name: 'Port' }) as HTMLInputElement).value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('group', { name: 'Add a rule' })).toBeNull();
  });
});

describe('the port sheet', () => {
  it('a socket with the user’s rule: the rule, the linked app, and Block and Remove on inbound', async () => {
    source.sockets = [sock({ port: 8080 })];
    source.rules = [rule({ port: 8080, ports: '8080', name: 'Ovra allow tcp 8080 in', ours: true })];
    await mount([app({ id: 'web-id' })]);
    fireEvent.click(row('socket:tcp/8080')!);
    const sheet = screen.getByRole('dialog', { name: 'TCP 8080' });
    expect(sheet.textContent).toContain('Bound to every interface');
    expect(sheet.textContent).toContain('Sourcea rule you added');
    expect(within(sheet).queryByRole('button', { name: 'Open this port' })).toBeNull();
    fireEvent.click(within(sheet).getByRole('button', { name: 'Remove rule' }));
    await tick();
    expect(source.setPortRule).toHaveBeenLastCalledWith({
      port: 8080,
      protocol: 'tcp',
      inbound: true,
      action: 'remove',
      label: 'web.exe',
    });
    fireEvent.click(within(sheet).getByRole('button', { name: 'Open Web in Apps' }));
    expect(onOpenApp).toHaveBeenCalledWith('web-id');
  });

  it.each<[string, Partial<PortRule>, string, string[]]>([
    [
      'the service’s own rule',
      { ours: true, automatic: true, name: 'fleet' },
      'kept open by Ovra',
      ['Block this port'],
    ],
    ['a Windows rule that blocks', { allow: false, name: 'deny' }, 'Windows', ['Open this port']],
  ])('%s: source "%s" and its actions', async (_name, over, sourceText, buttons) => {
    source.sockets = [sock({ port: 7443, path: '', process: 'svc' })];
    source.rules = [rule({ port: 7443, ports: '7443', ...over })];
    await mount();
    fireEvent.click(tab('All'));
    fireEvent.click(row('socket:tcp/7443')!);
    const sheet = screen.getByRole('dialog', { name: 'TCP 7443' });
    expect(sheet.textContent).toContain('Source' + sourceText);
    const actions = within(sheet)
      .getAllByRole('button')
      .map((b) => b.textContent)
      .filter((t) => /port|rule/.test(t ?? ''));
    expect(actions).toEqual(buttons);
    expect(sheet.textContent?.includes('This port is covered by a Windows rule.')).toBe(!over.ours);
  });

  it('an outbound rule row: its further names, "Nothing covers", and actions that send inbound false', async () => {
    source.rules = [
      rule({ protocol: 'udp', port: 5000, ports: '5000-5010', inbound: false, name: 'Game A' }),
      rule({ protocol: 'udp', port: 5000, ports: '5000-5010', inbound: false, name: 'Game B', allow: false }),
    ];
    await mount();
    fireEvent.click(tab('All'));
    fireEvent.click(row('rule:udp/5000-5010')!);
    const sheet = screen.getByRole('dialog', { name: 'UDP 5000-5010' });
    expect(sheet.textContent).toContain('Addressany remote');
    expect(sheet.querySelector('[data-also]')?.textContent).toBe('Game B');
    fireEvent.click(within(sheet).getByRole('button', { name: 'Open this port' }));
    await tick();
    expect(source.setPortRule).toHaveBeenLastCalledWith({
      port: 5000,
      protocol: 'udp',
      inbound: false,
      action: 'allow',
      label: 'Game A',
    });
  });

  it('says an allowed app already reaches the port when no rule covers it', async () => {
    source.sockets = [sock({ port: 443 })];
    await mount([app({})]);
    fireEvent.click(row('socket:tcp/443')!);
    expect(screen.getByRole('dialog').textContent).toContain(
      'No port rule. The program holding it is already allowed as an app',
    );
  });

  it('keeps the trimmed note on blur in the settings store; an empty note removes it', async () => {
    store.setSetting('ovra.portNotes', { 'udp/53': 'dns' });
    source.sockets = [sock({ port: 443 })];
    await mount();
    fireEvent.click(row('socket:tcp/443')!);
    const box = screen.getByRole('textbox', { name: 'Note' });
    fireEvent.change(box, { target: { value: '  the web server ' } });
    fireEvent.blur(box);
    expect(store.getSetting('ovra.portNotes', null)).toEqual({ 'udp/53': 'dns', 'tcp/443': 'the web server' });
    expect(row('socket:tcp/443')!.textContent).toContain('· the web server');
    fireEvent.change(box, { target: { value: '   ' } });
    fireEvent.blur(box);
    expect(store.getSetting('ovra.portNotes', null)).toEqual({ 'udp/53': 'dns' });
  });

  it('a stored notes map that is not all texts reads as no notes', async () => {
    store.setSetting('ovra.portNotes', { 'tcp/443': 'web', 'tcp/80': { text: 'x' } });
    source.sockets = [sock({ port: 443 })];
    await mount();
    expect(row('socket:tcp/443')!.textContent).not.toContain('web ·');
    expect(row('socket:tcp/443')!.textContent).not.toContain('· web');
  });
});
