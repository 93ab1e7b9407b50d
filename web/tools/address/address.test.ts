import { describe, expect, it } from 'vitest';
import {
  addressScope,
  binaryDotted,
  enclosingPrefix,
  expandHostLine,
  expandHostList,
  formatBigCount,
  formatIp,
  formatIpv6,
  formatIpv6Full,
  hexAddress,
  ipv4Class,
  ipv4MappedAddress,
  parseIp,
  parseIpv4,
  parseIpv6,
  prefixTable,
  reverseDnsName,
  siblingSubnets,
  sixToFourPrefix,
  subnetInfo,
} from '.';

const v4 = (t: string) => {
  const v = parseIpv4(t);
  if (v === null) throw new Error('bad ' + t);
  return v;
};
const v6 = (t: string) => {
  const v = parseIpv6(t);
  if (v === null) throw new Error('bad ' + t);
  return v;
};

describe('parsing and writing addresses', () => {
  it.each([
    ['192.168.001.010', '192.168.1.10'],
    [' 10.0.0.1 ', '10.0.0.1'],
    ['0.0.0.0', '0.0.0.0'],
    ['255.255.255.255', '255.255.255.255'],
  ])('IPv4 %j reads as %s', (text, written) => {
    expect(formatIp(v4(text), 4)).toBe(written);
  });

  it.each(['1.2.3', '1.2.3.256', '1.2.3.4.5', '1.2..4', '1.2.3.a', '1.2.3.0001', '', ' ', '+1.2.3.4', '1.2.3.-4'])(
    'IPv4 %j does not parse',
    (text) => {
      expect(parseIpv4(text)).toBeNull();
    },
  );

  it.each([
    ['fe80::1%eth0', 'fe80::1'],
    ['::', '::'],
    ['1:2:3:4:5:6:7::', '1:2:3:4:5:6:7:0'],
    ['::ffff:192.0.2.1', '::ffff:c000:201'],
    ['2001:DB8:0:0:1:0:0:1', '2001:db8::1:0:0:1'],
    ['2001:db8:0:1:1:1:1:1', '2001:db8:0:1:1:1:1:1'],
    ['2001:0db8:0000:0000:0000:0000:0000:0001', '2001:db8::1'],
    ['0:0:0:0:0:0:0:1', '::1'],
    ['1::', '1::'],
    ['1:0:0:2:0:0:0:3', '1:0:0:2::3'],
  ])('IPv6 %j is written %s', (text, written) => {
    expect(formatIpv6(v6(text))).toBe(written);
  });

  it.each([
    '1:2:3:4:5:6:7:8::',
    '1::2::3',
    ':1:2:3:4:5:6:7',
    '1:2:3:4:5:6:7:',
    '1:2:3:4:5:6:7',
    '12345::',
    '::g',
    ':::',
    '::1.2.3.256',
    '',
    '%eth0',
  ])('IPv6 %j does not parse', (text) => {
    expect(parseIpv6(text)).toBeNull();
  });

  it('tells the families apart by the colon and writes the full IPv6 form', () => {
    expect(parseIp('10.1.2.3')).toEqual({ family: 4, value: 0x0a010203n });
    expect(parseIp('::1')).toEqual({ family: 6, value: 1n });
    expect(parseIp('example.com')).toBeNull();
    expect(formatIpv6Full(v6('2001:db8::1'))).toBe('2001:0db8:0000:0000:0000:0000:0000:0001');
  });
});

describe('subnet figures', () => {
  it('gives the block of 192.168.1.68/28', () => {
    const s = subnetInfo(v4('192.168.1.68'), 28, 4);
    expect([s.network, s.broadcast, s.firstHost, s.lastHost, s.mask, s.wildcard].map((x) => formatIp(x, 4))).toEqual([
      '192.168.1.64',
      '192.168.1.79',
      '192.168.1.65',
      '192.168.1.78',
      '255.255.255.240',
      '0.0.0.15',
    ]);
    expect([s.total, s.usable]).toEqual([16n, 14n]);
  });

  it.each([
    [31, 2n, 2n, '10.0.0.4', '10.0.0.5'],
    [32, 1n, 1n, '10.0.0.5', '10.0.0.5'],
    [0, 4294967296n, 4294967294n, '0.0.0.1', '255.255.255.254'],
  ])('IPv4 /%i: %i addresses, %i usable', (prefix, total, usable, first, last) => {
    const s = subnetInfo(v4('10.0.0.5'), prefix, 4);
    expect([s.total, s.usable, formatIp(s.firstHost, 4), formatIp(s.lastHost, 4)]).toEqual([
      total,
      usable,
      first,
      last,
    ]);
  });

  it('counts every IPv6 address of a block as usable', () => {
    const s = subnetInfo(v6('2001:db8:85a3::8a2e:370:7334'), 64, 6);
    expect(formatIpv6(s.network)).toBe('2001:db8:85a3::');
    expect(formatIpv6(s.broadcast)).toBe('2001:db8:85a3:0:ffff:ffff:ffff:ffff');
    expect(s.usable).toBe(s.total);
    expect(formatBigCount(s.total)).toBe('18,446,744,073,709,551,616');
    expect(formatBigCount(subnetInfo(0n, 0, 6).total)).toBe('340282…×10^38');
    expect(formatBigCount(4294967296n)).toBe('4,294,967,296');
    expect(formatBigCount(0n)).toBe('0');
  });

  it('lists sibling networks of the enclosing block', () => {
    const s = siblingSubnets(v4('192.168.1.68'), 28, 4);
    expect(s.total).toBe(16);
    expect(s.rows.map((r) => formatIp(r.network, 4)).slice(0, 5)).toEqual([
      '192.168.1.0',
      '192.168.1.16',
      '192.168.1.32',
      '192.168.1.48',
      '192.168.1.64',
    ]);
    expect(formatIp(s.rows[15]!.broadcast, 4)).toBe('192.168.1.255');
    expect(siblingSubnets(v4('10.1.2.3'), 24, 4).total).toBe(1);
    expect(siblingSubnets(v4('10.1.2.3'), 16, 4).total).toBe(256);
    expect(enclosingPrefix(30, 4)).toBe(24);
    expect(enclosingPrefix(4, 4)).toBe(0);
    expect(enclosingPrefix(128, 6)).toBe(120);
    const six = siblingSubnets(v6('2001:db8:85a3::8a2e:370:7334'), 64, 6);
    expect(six.total).toBe(256);
    expect(formatIpv6(six.rows[255]!.network)).toBe('2001:db8:85a3:ff::');
  });

  it('builds the prefix reference tables', () => {
    const four = prefixTable(4);
    expect(four).toHaveLength(33);
    expect(four[0]).toEqual({ prefix: 32, mask: '255.255.255.255', total: 1n, usable: 1n });
    expect(four[32]).toEqual({ prefix: 0, mask: '0.0.0.0', total: 4294967296n, usable: 4294967294n });
    const six = prefixTable(6);
    expect(six.map((r) => r.prefix)).toEqual([
      128, 127, 126, 124, 120, 116, 112, 96, 80, 72, 64, 60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 16,
    ]);
    expect(six[10]).toEqual({ prefix: 64, mask: '/64', total: 2n ** 64n, usable: 2n ** 64n });
  });
});

describe('classes, scopes and other forms', () => {
  it.each([
    ['10.0.0.1', 'A', 'private'],
    ['172.16.0.1', 'B', 'private'],
    ['172.32.0.1', 'B', 'public'],
    ['192.168.1.1', 'C', 'private'],
    ['127.0.0.1', 'A', 'loopback'],
    ['169.254.1.1', 'B', 'link-local'],
    ['224.0.0.251', 'D (multicast)', 'multicast'],
    ['100.64.0.1', 'A', 'carrier-grade NAT'],
    ['100.128.0.1', 'A', 'public'],
    ['0.1.2.3', 'A', 'this network'],
    ['255.255.255.255', 'E (reserved)', 'public'],
  ])('%s is class %s, scope %s', (text, cls, scope) => {
    expect(ipv4Class(v4(text))).toBe(cls);
    expect(addressScope(v4(text), 4)).toBe(scope);
  });

  it.each([
    ['::1', 'loopback'],
    ['::', 'unspecified'],
    ['fd12::1', 'unique local'],
    ['fe80::1', 'link-local'],
    ['ff02::1', 'multicast'],
    ['::ffff:1.2.3.4', 'IPv4-mapped'],
    ['2002:c000:204::1', '6to4'],
    ['2001:db8::1', 'global unicast'],
  ])('IPv6 %s has scope %s', (text, scope) => {
    expect(addressScope(v6(text), 6)).toBe(scope);
  });

  it('writes the other forms of one address', () => {
    const a = v4('192.0.2.1');
    expect(binaryDotted(a)).toBe('11000000.00000000.00000010.00000001');
    expect(hexAddress(a, 4)).toBe('0xc0000201');
    expect(hexAddress(1n, 6)).toBe('0x' + '0'.repeat(31) + '1');
    expect(reverseDnsName(a, 4)).toBe('1.2.0.192.in-addr.arpa');
    expect(reverseDnsName(v6('2001:db8::1'), 6)).toBe(
      '1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa',
    );
    expect(ipv4MappedAddress(a)).toBe('::ffff:192.0.2.1');
    expect(sixToFourPrefix(a)).toBe('2002:c000:201::/48');
  });
});

describe('target line expansion', () => {
  const range = (first: string, count: number) => {
    const r = expandHostLine(first);
    return [r.hosts.length, r.hosts[0], r.hosts[count - 1], r.error];
  };

  it.each([
    ['10.0.0.0/24', 254, '10.0.0.1', '10.0.0.254'],
    ['10.0.0.0/31', 2, '10.0.0.0', '10.0.0.1'],
    ['10.0.0.7/32', 1, '10.0.0.7', '10.0.0.7'],
    ['10.0.0.5/30', 2, '10.0.0.5', '10.0.0.6'],
    ['10.0.0.0/22', 1022, '10.0.0.1', '10.0.3.254'],
    ['10.0.0.0/ 24 ', 254, '10.0.0.1', '10.0.0.254'],
    ['2001:db8::/120', 256, '2001:db8::', '2001:db8::ff'],
    ['2001:db8::/118', 1024, '2001:db8::', '2001:db8::3ff'],
    ['10.0.0.10-12', 3, '10.0.0.10', '10.0.0.12'],
    ['10.0.0.10 - 10.0.0.12', 3, '10.0.0.10', '10.0.0.12'],
    ['10.0.0.250-10.0.1.3', 10, '10.0.0.250', '10.0.1.3'],
    ['2001:db8::1-ff', 255, '2001:db8::1', '2001:db8::ff'],
  ])('%j expands to %i hosts from %s to %s', (line, count, first, last) => {
    expect(range(line, count)).toEqual([count, first, last, undefined]);
  });

  it.each([
    ['10.0.0.0/21', '10.0.0.0/21 covers 2046 hosts — narrow it to 1024 or fewer'],
    ['2001:db8::/117', '2001:db8::/117 covers 2048 hosts — narrow it to 1024 or fewer'],
    ['10.0.0.0/33', '10.0.0.0/33 is not a subnet'],
    ['10.0.0.0/2.5', '10.0.0.0/2.5 is not a subnet'],
    ['host/24', 'host/24 is not a subnet'],
    ['10.0.0.10-10.0.0.9', '10.0.0.10-10.0.0.9 ends before it starts'],
    ['10.0.0.0-10.0.8.0', '10.0.0.0-10.0.8.0 covers 2049 hosts — narrow it to 1024 or fewer'],
  ])('%j is refused', (line, error) => {
    expect(expandHostLine(line)).toEqual({ hosts: [], error });
  });

  it.each([
    '/24',
    '10.0.0.1-ff',
    'db-backup-02',
    '10.0.0.1-300',
    '10.0.0.1-::5',
    '2001:db8::1-10.0.0.9',
    'example.com',
    '-5',
  ])('%j is one host of that name', (line) => {
    expect(expandHostLine(` ${line} `)).toEqual({ hosts: [line] });
  });

  it('drops repeats across lines and reports the first refused line only', () => {
    expect(expandHostList('10.0.0.1\n10.0.0.0/30')).toEqual({ hosts: ['10.0.0.1', '10.0.0.2'] });
    expect(expandHostList('a\n10.0.0.0/33\n\nb\r\nhost/8\nc')).toEqual({
      hosts: ['a', 'b', 'c'],
      error: '10.0.0.0/33 is not a subnet',
    });
    expect(expandHostList('')).toEqual({ hosts: [] });
  });
});
