// Port texts of the port tools: the test's list of single ports (UDP with a "u" prefix), the
// scan's list of ports and ranges, and the names of the listening ports a scan finds.

/** Names of the listening ports that a scan reports; a port not listed shows "—". */
export const scanPortNames: Readonly<Record<number, string>> = {
  21: 'ftp',
  22: 'ssh',
  23: 'telnet',
  25: 'smtp',
  53: 'domain',
  80: 'http',
  110: 'pop3',
  135: 'msrpc',
  139: 'netbios-ssn',
  143: 'imap',
  389: 'ldap',
  443: 'https',
  445: 'microsoft-ds',
  465: 'smtps',
  587: 'submission',
  993: 'imaps',
  995: 'pop3s',
  1433: 'ms-sql',
  1521: 'oracle',
  2049: 'nfs',
  2375: 'docker',
  2376: 'docker-tls',
  3306: 'mysql',
  3389: 'rdp',
  5432: 'postgres',
  5900: 'vnc',
  5985: 'winrm',
  5986: 'winrm-tls',
  6000: 'x11',
  6379: 'redis',
  8080: 'http-alt',
  8443: 'https-alt',
  9200: 'elasticsearch',
  27017: 'mongodb',
};

const clampPort = (n: number) => Math.min(65535, Math.max(1, n));

/**
 * The ports of a scan text: numbers and "low-high" ranges separated by blanks or commas,
 * clamped to 1..65535, each port once, in order of first occurrence. Other pieces (a "u"
 * prefix among them) are skipped.
 */
export function parsePortList(textIn: string): number[] {
  const seen = new Set<number>();
  const out: number[] = [];
  for (const piece of textIn.split(/[\s,]+/)) {
    const m = /^(\d+)(?:-(\d+))?$/.exec(piece);
    if (!m) continue;
    let lo = clampPort(Number(m[1]));
    let hi = m[2] === undefined ? lo : clampPort(Number(m[2]));
    if (lo > hi) [lo, hi] = [hi, lo];
    for (let p = lo; p <= hi; p++) {
      if (seen.has(p)) continue;
      seen.add(p);
      out.push(p);
    }
  }
  return out;
}

export interface PortProbe {
  port: number;
  protocol: 'tcp' | 'udp';
}

/**
 * The ports of a port test: single numbers from 1 to 65535, "u" or "U" in front for UDP.
 * Zero, numbers above 65535, ranges and anything else are skipped.
 */
export function parsePortTest(textIn: string): PortProbe[] {
  const out: PortProbe[] = [];
  for (const token of textIn.split(/[\s,]+/)) {
    if (!token) continue;
    const udp = token[0] === 'u' || token[0] === 'U';
    const digits = udp ? token.slice(1) : token;
    if (!/^\d+$/.test(digits)) continue;
    const port = Number(digits);
    if (port < 1 || port > 65535) continue;
    out.push({ port, protocol: udp ? 'udp' : 'tcp' });
  }
  return out;
}

/** The runs of consecutive ports in a list, in list order: [first, last] each. */
export function contiguousRuns(ports: readonly number[]): Array<[number, number]> {
  const runs: Array<[number, number]> = [];
  for (const p of ports) {
    const last = runs.at(-1);
    if (last && p === last[1] + 1) last[1] = p;
    else runs.push([p, p]);
  }
  return runs;
}
