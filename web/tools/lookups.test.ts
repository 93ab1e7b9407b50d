import { beforeEach, describe, expect, it, vi } from 'vitest';

import { serviceClient } from '../shell/service/client';
import type { Transport } from '../shell/service/transports';
import { classifyAddress, fetchAppConnections, portServiceName } from './lookups';

// The service behind a client of the page's kind: answers read against the contract.
const call = vi.fn<Transport>();
const client = serviceClient(call);

describe('classifyAddress', () => {
  it.each([
    ['', '??'],
    ['::1', 'LO'],
    ['0:0:0:0:0:0:0:1', 'LO'],
    ['127.0.0.5', 'LO'],
    ['10.1.2.3', 'LAN'],
    ['192.168.0.9', 'LAN'],
    ['169.254.3.3', 'LAN'],
    ['172.15.0.1', '??'],
    ['172.16.0.1', 'LAN'],
    ['172.31.255.1', 'LAN'],
    ['172.32.0.1', '??'],
    ['172.2.0.1', '??'],
    ['fe80::1', 'LAN'],
    ['FD00::5', 'LAN'],
    ['Fc12::1', 'LAN'],
    ['fe90::1', '??'],
    ['8.8.8.8', '??'],
    ['1127.0.0.1', '??'],
    ['2001:db8::1', '??'],
  ])('%j is %s', (addr, place) => {
    expect(classifyAddress(addr)).toBe(place);
  });
});

describe('portServiceName', () => {
  it.each([
    [443, 'https'],
    [20, 'ftp-data'],
    [587, 'smtp'],
    [25, 'smtp'],
    [853, 'dns over tls'],
    [8443, 'https-alt'],
    [5353, 'mdns'],
    [8080, 'port 8080'],
    [0, 'port 0'],
  ])('%i is %s', (port, name) => {
    expect(portServiceName(port)).toBe(name);
  });
});

describe('fetchAppConnections', () => {
  beforeEach(() => {
    call.mockClear();
  });

  it('makes no call for an empty path', async () => {
    expect(await fetchAppConnections('', client)).toBeNull();
    expect(call).not.toHaveBeenCalled();
  });

  it('maps the answer to page form with defaults for missing members', async () => {
    call.mockResolvedValue({
      dests: [
        {
          ip: '1.2.3.4',
          port: 443,
          host: 'a.example',
          country: 'Germany',
          code: 'DE',
          bytes_in: 10,
          bytes_out: 5,
          blocked: 2,
        },
        { ip: '10.0.0.2', port: 53 },
      ],
      procs: [{ pid: 42, bytes_in: 7 }],
    });
    const got = await fetchAppConnections('C:\\app.exe', client);
    expect(call).toHaveBeenCalledWith('get_app_connections', { path: 'C:\\app.exe' });
    expect(got).toEqual({
      path: 'C:\\app.exe',
      dests: [
        {
          ip: '1.2.3.4',
          port: 443,
          host: 'a.example',
          country: 'Germany',
          code: 'DE',
          bytesIn: 10,
          bytesOut: 5,
          blocked: 2,
        },
        { ip: '10.0.0.2', port: 53, host: '', country: '', code: '', bytesIn: 0, bytesOut: 0, blocked: 0 },
      ],
      procs: [{ pid: 42, bytesIn: 7, bytesOut: 0 }],
    });
  });

  it('keeps the answer path and treats absent lists as empty', async () => {
    call.mockResolvedValue({ path: 'C:\\other.exe' });
    expect(await fetchAppConnections('C:\\app.exe', client)).toEqual({ path: 'C:\\other.exe', dests: [], procs: [] });
  });

  it.each([
    ['an error object', false, new Error('down')],
    ['a plain text failure', false, 'worker thread failed: x'],
    ['a null result', true, null],
  ])('gives null on %s', async (_label, ok, value) => {
    call.mockImplementation(() => (ok ? Promise.resolve(value) : Promise.reject(value)));
    expect(await fetchAppConnections('C:\\app.exe', client)).toBeNull();
  });
});
