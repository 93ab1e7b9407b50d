// Byte-level writers for key files: Base64, PEM armour, DER, and the SSH wire format.

const utf8 = new TextEncoder();

export function concatBytes(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function utf8Bytes(text: string): Uint8Array {
  return utf8.encode(text);
}

export function uint32(n: number): Uint8Array {
  const b = new Uint8Array(4);
  new DataView(b.buffer).setUint32(0, n >>> 0);
  return b;
}

/** Standard Base64 with padding. */
export function base64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

/** Bytes of a Base64url text (the form of JWK fields), padding optional. */
export function base64UrlBytes(text: string): Uint8Array {
  const std = text.replace(/-/g, '+').replace(/_/g, '/');
  const bin = atob(std + '='.repeat((4 - (std.length % 4)) % 4));
  return Uint8Array.from(bin, (c) => c.charCodeAt(0));
}

function wrap(text: string, width: number): string[] {
  const lines: string[] = [];
  for (let i = 0; i < text.length; i += width) lines.push(text.slice(i, i + width));
  return lines;
}

/** Text armour: begin line, Base64 in lines of `width`, end line; no line feed at the end. */
export function armour(begin: string, end: string, bytes: Uint8Array, width: number): string {
  return [begin, ...wrap(base64(bytes), width), end].join('\n');
}

export function pemBlock(label: string, bytes: Uint8Array): string {
  return armour(`-----BEGIN ${label}-----`, `-----END ${label}-----`, bytes, 64);
}

/** An SSH string: 32-bit big-endian length, then the bytes (a text as UTF-8). */
export function sshString(value: string | Uint8Array): Uint8Array {
  const bytes = typeof value === 'string' ? utf8Bytes(value) : value;
  return concatBytes(uint32(bytes.length), bytes);
}

/** An SSH mpint of a non-negative big-endian number: no leading zeros, a zero before a high bit. */
export function sshMpint(bytes: Uint8Array): Uint8Array {
  let i = 0;
  while (i < bytes.length && bytes[i] === 0) i++;
  let body = bytes.subarray(i);
  if (body.length > 0 && (body[0] ?? 0) & 0x80) body = concatBytes(new Uint8Array([0]), body);
  return sshString(body);
}

/** A DER element: tag, definite length, contents. */
export function derTlv(tag: number, ...contents: Uint8Array[]): Uint8Array {
  const body = concatBytes(...contents);
  const n = body.length;
  let length: number[];
  if (n < 0x80) length = [n];
  else if (n < 0x100) length = [0x81, n];
  else if (n < 0x10000) length = [0x82, n >> 8, n & 255];
  else length = [0x83, (n >> 16) & 255, (n >> 8) & 255, n & 255];
  return concatBytes(new Uint8Array([tag, ...length]), body);
}

/** A DER INTEGER of a non-negative number. */
export function derInteger(value: number): Uint8Array {
  const bytes: number[] = [];
  let v = Math.trunc(value);
  do {
    bytes.unshift(v % 256);
    v = Math.floor(v / 256);
  } while (v > 0);
  if ((bytes[0] ?? 0) & 0x80) bytes.unshift(0);
  return derTlv(0x02, new Uint8Array(bytes));
}

/** A DER OBJECT IDENTIFIER from its dotted text. */
export function derOid(dotted: string): Uint8Array {
  const arcs = dotted.split('.').map(Number);
  const bytes: number[] = [(arcs[0] ?? 0) * 40 + (arcs[1] ?? 0)];
  for (const arc of arcs.slice(2)) {
    const group: number[] = [];
    let v = arc;
    do {
      group.unshift(v & 0x7f);
      v = Math.floor(v / 128);
    } while (v > 0);
    for (let i = 0; i < group.length - 1; i++) group[i] = (group[i] ?? 0) | 0x80;
    bytes.push(...group);
  }
  return derTlv(0x06, new Uint8Array(bytes));
}

export const derSequence = (...items: Uint8Array[]) => derTlv(0x30, ...items);
export const derOctets = (bytes: Uint8Array) => derTlv(0x04, bytes);
export const derNull = () => new Uint8Array([0x05, 0x00]);
