// The rows of the subnet calculator's result card and its "Copy all" text.
import {
  addressScope,
  binaryDotted,
  cidrText,
  formatBigCount,
  formatIp,
  formatIpv4,
  formatIpv6Full,
  hexAddress,
  ipv4Class,
  ipv4MappedAddress,
  reverseDnsName,
  sixToFourPrefix,
  subnetInfo,
  type Family,
} from '../address';

export interface CardRow {
  label: string;
  value: string;
  wide?: boolean;
}

export interface CardSection {
  title: string;
  rows: CardRow[];
}

/** The three sections of the card for one address and prefix. */
export function subnetCard(value: bigint, prefix: number, family: Family): CardSection[] {
  const s = subnetInfo(value, prefix, family);
  const ip = (v: bigint) => formatIp(v, family);
  const v4 = family === 4;
  const rows = (list: Array<CardRow | false>): CardRow[] => list.filter((r): r is CardRow => r !== false);
  return [
    {
      title: 'This address',
      rows: rows([
        { label: 'Address', value: ip(value) + ' /' + prefix },
        v4 && { label: 'Network class', value: ipv4Class(value) },
        { label: 'Scope', value: addressScope(value, family) },
        !v4 && { label: 'Full form', value: formatIpv6Full(value), wide: true },
      ]),
    },
    {
      title: 'Network',
      rows: rows([
        { label: 'Network address', value: ip(s.network) },
        v4 && { label: 'Subnet mask', value: formatIpv4(s.mask) },
        v4 && { label: 'Wildcard mask', value: formatIpv4(s.wildcard) },
        { label: v4 ? 'Broadcast address' : 'Last address', value: ip(s.broadcast) },
        { label: 'Usable host range', value: ip(s.firstHost) + '  —  ' + ip(s.lastHost), wide: !v4 },
        { label: 'Total addresses', value: formatBigCount(s.total) },
        { label: 'Usable hosts', value: formatBigCount(s.usable) },
        { label: 'CIDR notation', value: cidrText(s.network, prefix, family) },
      ]),
    },
    {
      title: 'Identifiers',
      rows: rows([
        v4 && { label: 'Binary subnet mask', value: binaryDotted(s.mask), wide: true },
        v4 && { label: 'Binary ID', value: binaryDotted(value).replaceAll('.', ''), wide: true },
        { label: 'Integer ID', value: value.toString() },
        { label: 'Hex ID', value: hexAddress(value, family), wide: true },
        { label: 'Reverse DNS', value: reverseDnsName(value, family), wide: true },
        v4 && { label: 'IPv4-mapped', value: ipv4MappedAddress(value) },
        v4 && { label: '6to4 prefix', value: sixToFourPrefix(value) },
      ]),
    },
  ];
}

/**
 * The card as one text: each section's title on a line, then a line per row of two
 * spaces, the label padded to the longest label of the card, two spaces and the
 * value; sections are separated by a blank line.
 */
export function cardText(sections: readonly CardSection[]): string {
  const width = Math.max(0, ...sections.flatMap((s) => s.rows.map((r) => r.label.length)));
  return sections
    .map((s) => [s.title, ...s.rows.map((r) => '  ' + r.label.padEnd(width) + '  ' + r.value)].join('\n'))
    .join('\n\n');
}
