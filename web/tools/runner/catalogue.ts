// The fixed vocabulary of the Tools lens: every tool's texts, run button and result columns,
// in navigation order; the default targets; the scan's common ports.

export interface ToolEntry {
  label: string;
  hint: string;
  title: string;
  desc: string;
  run: string;
  cols: readonly string[];
  grid: string;
}

const utility = (label: string, hint: string, title: string, desc: string): ToolEntry => ({
  label,
  hint,
  title,
  desc,
  run: '',
  cols: [],
  grid: '1fr',
});

export const toolCatalogue = {
  ping: {
    label: 'Ping',
    hint: 'many hosts, continuously',
    title: 'Ping · multi-host monitor',
    desc:
      'One host or IP per line, or a range like 192.168.1.68-75. Keeps accumulating loss and latency so you can ' +
      'leave it running while you work — including while you are on another lens. Click a row for that host’s raw echo log.',
    run: 'Start',
    cols: ['Host', 'IP', 'Registered', 'Sent', 'Loss', 'Last', 'Avg', 'Best', 'Worst'],
    grid: '1.4fr 1.1fr 1.3fr .5fr .6fr .7fr .7fr .7fr .7fr',
  },
  trace: {
    label: 'Traceroute',
    hint: 'one-shot path to a host',
    title: 'Traceroute',
    desc: 'A single pass along the route, with the responding address and round trip for each hop.',
    run: 'Trace',
    cols: ['Hop', 'Host', 'Registered', 'RTT'],
    grid: '.4fr 2.6fr 1.3fr .8fr',
  },
  mtr: {
    label: 'MTR',
    hint: 'per-hop loss and latency',
    title: 'MTR · continuous path quality',
    desc:
      'Traceroute and ping in one: every hop on the way to the host, with rolling loss and latency. Runs until you ' +
      'stop it. Country is where the address is registered — exchange and anycast routers often sit somewhere else.',
    run: 'Start',
    cols: ['Hop', 'Host', 'Registered', 'Sent', 'Loss', 'Last', 'Avg', 'Worst'],
    grid: '.4fr 2fr 1.2fr .5fr .6fr .7fr .7fr .7fr',
  },
  geo: {
    label: 'IP lookup',
    hint: 'offline GeoIP',
    title: 'IP lookup',
    desc:
      'Country of registration for an address, from the bundled DB-IP Lite database — nothing leaves this machine. ' +
      'Country-level only: an anycast address such as 1.1.1.1 reports its registered country, not the datacentre ' +
      'actually answering you.',
    run: 'Look up',
    cols: ['Field', 'Value'],
    grid: '1fr 2.4fr',
  },
  port: {
    label: 'Port Tools',
    hint: 'test a port, or scan a range',
    title: 'Port Tools',
    desc:
      'Two tools. Test probes each port on its own and speaks UDP as well as TCP. Scan sweeps a whole TCP range ' +
      'from inside the service, fast enough for all 65535.',
    run: 'Run',
    cols: ['Host', 'Port', 'Proto', 'State', 'Detail'],
    grid: '1.8fr .7fr .7fr 1fr .8fr',
  },
  whois: {
    label: 'WHOIS',
    hint: 'domain and IP registration',
    title: 'WHOIS',
    desc: 'Registration record for a domain or address block.',
    run: 'Look up',
    cols: ['Field', 'Value'],
    grid: '1fr 2.4fr',
  },
  arp: {
    label: 'ARP scan',
    hint: 'devices on your LAN',
    title: 'ARP scan',
    desc: 'Everything answering on the local subnet. Vendor lookup needs an OUI database the service does not carry.',
    run: 'Scan',
    cols: ['Address', 'MAC', 'Vendor', 'Entry'],
    grid: '1fr 1.4fr 1.2fr 1.2fr',
  },
  self: {
    label: 'My addresses',
    hint: 'every IPv4 / IPv6 here',
    title: 'My addresses',
    desc:
      'The public address of this machine, then every address bound to it. Click an address to copy it. ' +
      'Listening ports moved to the Ports lens, which can act on them.',
    run: 'Refresh',
    cols: ['Interface', 'Family', 'Address', 'Source'],
    grid: '1.3fr .6fr 2.1fr .8fr',
  },
  subnet: utility(
    'Subnet calc',
    'IPv4 and IPv6',
    'IP subnet calculator',
    'Network, broadcast, usable range and host counts, with the prefix reference table.',
  ),
  pass: utility(
    'Passwords',
    'generate and copy',
    'Password generator',
    'Drawn from the system CSPRNG, with the alphabet you choose.',
  ),
  case: utility(
    'Text case',
    'convert and copy',
    'Text case converter',
    'Every common casing at once, so you can pick the one that reads right rather than guessing.',
  ),
  size: utility(
    'Size & speed',
    'GB, GiB, Mbps',
    'Size and speed converter',
    'Disk and file sizes across decimal and binary units, and link speed between bits and bytes.',
  ),
  keys: utility(
    'Keypairs',
    'generate a keypair',
    'Keypair generator',
    'Ed25519, ECDSA, X25519 and RSA, generated locally with OpenSSH and PEM output. Nothing leaves the process.',
  ),
  rport: utility(
    'Random port',
    'pick a port',
    'Random port generator',
    'Unbiased random ports from the range you choose. The dynamic range is the one meant for your own services.',
  ),
  mac: utility(
    'Random MAC',
    'generate an address',
    'Random MAC address generator',
    'Locally administered unicast by default, so it never clashes with a real network card. Optional vendor prefix.',
  ),
} as const satisfies Record<string, ToolEntry>;

export type CatalogueKey = keyof typeof toolCatalogue;
export const toolKeys = Object.keys(toolCatalogue) as CatalogueKey[];

export function isToolKey(key: string): key is CatalogueKey {
  return Object.prototype.hasOwnProperty.call(toolCatalogue, key);
}

/** The target text a session starts with when nothing is stored. */
export const defaultTargets: Readonly<Record<string, string>> = {
  ping: '1.1.1.1\n9.9.9.9',
  trace: '1.1.1.1',
  mtr: '1.1.1.1',
  geo: '1.1.1.1',
  port: 'example.com',
  whois: 'example.com',
};
/** The target text of a tool without its own default. */
export const fallbackTarget = '1.1.1.1';

export function defaultTargetOf(tool: string): string {
  return defaultTargets[tool] ?? fallbackTarget;
}

export const commonPortsText =
  '21, 22, 23, 25, 53, 80, 110, 135, 139, 143, 389, 443, 445, 465, 587, 993, 995, 1433, 1521, 2049, 2375, ' +
  '2376, 3306, 3389, 5432, 5900, 5985, 5986, 6379, 8080, 8443, 9200, 27017, u53, u123, u161';
