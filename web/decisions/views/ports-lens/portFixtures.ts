// Records for the Ports lens's tests: a listening socket and a port rule with every
// member set, changed by what a case gives.
import type { ListeningPort, PortRule } from '@ovra/protocol';

export const socketOf = (over: Partial<ListeningPort> = {}): ListeningPort => ({
  proto: 'tcp',
  port: 443,
  family: 4,
  address: '127.0.0.1',
  process: 'app.exe',
  pid: 100,
  path: 'C:\\Apps\\app.exe',
  system: false,
  ...over,
});

export const ruleOf = (over: Partial<PortRule> = {}): PortRule => ({
  name: 'Rule',
  label: '',
  protocol: 'tcp',
  port: 443,
  ports: '443',
  inbound: true,
  allow: true,
  enabled: true,
  ours: false,
  automatic: false,
  ...over,
});
