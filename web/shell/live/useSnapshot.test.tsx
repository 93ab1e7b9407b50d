import { act, cleanup, render, screen } from '@testing-library/react';
import { memo } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { answer, resetFake, sourceDeps, useFakeClock } from '../test-support/fakeService';
import { advance, flush } from '../test-support/wait';
import type { ServiceApp } from '@ovra/protocol';
import type { App } from './records';

import { FirewallSource, useSnapshot } from './source';

let apps: ServiceApp[];
const rendered = new Map<string, number>();

const Row = memo(function Row({ app }: { app: App }) {
  rendered.set(app.id, (rendered.get(app.id) ?? 0) + 1);
  return <li>{`${app.name} ${app.verdict} ${app.down}`}</li>;
});

function List({ source }: { source: FirewallSource }) {
  const snap = useSnapshot(source);
  return (
    <div>
      <p>{snap.connected ? 'connected' : 'disconnected'}</p>
      <ul>
        {snap.apps.map((a) => (
          <Row key={a.id} app={a} />
        ))}
      </ul>
    </div>
  );
}

beforeEach(() => {
  resetFake();
  useFakeClock();
  rendered.clear();
  apps = [
    { path: 'idle', name: 'Idle', verdict: 1 },
    { path: 'busy', name: 'Busy', verdict: 1, rate_in: 7 },
  ];
  answer('get_firewall_apps', () => ({ apps }));
  answer('get_prompts', { prompts: [] });
  answer('get_live_traffic', {});
  answer('get_app_connections', { dests: [] });
});

afterEach(() => {
  cleanup();
  vi.clearAllTimers();
  vi.useRealTimers();
});

it('renders every publication, and rows of unchanged records only once', async () => {
  const source = new FirewallSource(sourceDeps());
  render(<List source={source} />);
  await act(async () => {
    await flush();
  });
  expect(screen.getByText('connected')).toBeTruthy();
  expect(screen.getByText('Busy allowed 7')).toBeTruthy();
  expect(rendered.get('idle')).toBe(1);
  await act(async () => {
    await advance(3000);
  });
  expect(rendered.get('idle')).toBe(1); // the same record each poll
  expect(rendered.get('busy')).toBeGreaterThan(1); // its history moves while it fills
  apps = [{ ...apps[0]!, rate_in: 3 }, apps[1]!];
  await act(async () => {
    await advance(1000);
  });
  expect(screen.getByText('Idle allowed 3')).toBeTruthy();
  answer('get_firewall_apps', () => {
    throw new Error('down');
  });
  await act(async () => {
    await advance(1000);
  });
  expect(screen.getByText('disconnected')).toBeTruthy();
  expect(screen.getByText('Idle allowed 3')).toBeTruthy();
});
