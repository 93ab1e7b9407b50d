// @vitest-environment node
// Key files checked by independent tools: ssh-keygen reads every OpenSSH and PKCS#8
// private key back to the same public line and fingerprint, Node's crypto and
// openssl open every PEM with and without a passphrase.
import { execFileSync, spawnSync } from 'node:child_process';
import { createPrivateKey, createPublicKey } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { armour, base64, derInteger, derTlv, pemBlock, sshMpint, sshString } from './encoding';
import {
  authorizedKeysLine,
  generateKeypair,
  keyAlgorithm,
  keyAlgorithms,
  keyAlgorithmSupported,
  opensshPrivateKey,
  sshFingerprint,
  type KeyAlgorithmKey,
} from './keypair';

const dir = mkdtempSync(join(tmpdir(), 'ovra-keys-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

let fileNo = 0;
/** The text as a private file, with the final line feed a download adds. */
function keyFile(text: string): string {
  const path = join(dir, `key${++fileNo}`);
  writeFileSync(path, text + '\n', { mode: 0o600 });
  return path;
}

function sshKeygen(args: string[]): { ok: boolean; out: string } {
  const r = spawnSync('ssh-keygen', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  return { ok: r.status === 0, out: (r.stdout ?? '').trim() };
}

function opensslPublic(pem: string, passphrase: string): string {
  const args = ['pkey', '-in', keyFile(pem), '-pubout'];
  if (passphrase) args.push('-passin', 'env:KEY_PASS');
  return execFileSync('openssl', args, { encoding: 'utf8', env: { ...process.env, KEY_PASS: passphrase } }).trim();
}

/** The public line without its comment. */
const bare = (line: string) => line.split(' ').slice(0, 2).join(' ');

describe('key files read by the standard tools', () => {
  const cases: Array<[KeyAlgorithmKey, string]> = keyAlgorithms.flatMap((a) => [
    [a.key, ''],
    [a.key, 'pässphrase with spaces'],
  ]);

  it.each(cases)(
    '%s with passphrase %j',
    async (key, passphrase) => {
      expect(await keyAlgorithmSupported(key)).toBe(true);
      const r = await generateKeypair(key, 'ann@build-01', passphrase);
      const a = keyAlgorithm(key);
      expect(r.encrypted).toBe(passphrase !== '');

      // PEM: Node and openssl open the private key and derive the same public key.
      expect(
        r.privatePem.startsWith(passphrase ? '-----BEGIN ENCRYPTED PRIVATE KEY-----' : '-----BEGIN PRIVATE KEY-----'),
      ).toBe(true);
      const priv = createPrivateKey(passphrase ? { key: r.privatePem, passphrase } : r.privatePem);
      const spki = createPublicKey(priv).export({ type: 'spki', format: 'pem' }).toString().trim();
      expect(spki).toBe(r.publicPem);
      expect(opensslPublic(r.privatePem, passphrase)).toBe(r.publicPem);
      if (passphrase) expect(() => createPrivateKey({ key: r.privatePem, passphrase: 'wrong' })).toThrow();
      for (const line of [...r.publicPem.split('\n'), ...r.privatePem.split('\n')])
        expect(line.length).toBeLessThanOrEqual(64);

      if (!a.sshType) {
        expect([r.sshPublic, r.fingerprint, r.sshPrivate]).toEqual([undefined, undefined, undefined]);
        return;
      }
      expect(r.sshPublic?.startsWith(a.sshType + ' ')).toBe(true);
      expect(r.sshPublic?.endsWith(' ann@build-01')).toBe(true);
      expect(r.fingerprint).toMatch(/^SHA256:[A-Za-z0-9+/]{43}$/);

      // ssh-keygen reads the PKCS#8 key (with -P for an encrypted one) to the same public key;
      // this OpenSSH reads Ed25519 keys from its own format only (checked below).
      if (key !== 'ed25519') {
        const fromPem = sshKeygen(['-y', '-P', passphrase, '-f', keyFile(r.privatePem)]);
        expect(fromPem.ok).toBe(true);
        expect(bare(fromPem.out)).toBe(bare(r.sshPublic ?? ''));
      }
      // ... and agrees on the fingerprint.
      const listed = sshKeygen(['-l', '-E', 'sha256', '-f', keyFile(r.sshPublic ?? '')]);
      expect(listed.out.split(' ')[1]).toBe(r.fingerprint);

      if (key !== 'ed25519') {
        expect(r.sshPrivate).toBeUndefined();
        return;
      }
      const openssh = r.sshPrivate ?? '';
      const lines = openssh.split('\n');
      expect(lines[0]).toBe('-----BEGIN OPENSSH PRIVATE KEY-----');
      expect(lines.at(-1)).toBe('-----END OPENSSH PRIVATE KEY-----');
      expect(lines.slice(1, -2).every((l) => l.length === 70)).toBe(true);
      const path = keyFile(openssh);
      const fromOpenssh = sshKeygen(['-y', '-P', passphrase, '-f', path]);
      expect(fromOpenssh.ok).toBe(true);
      expect(fromOpenssh.out).toBe(r.sshPublic);
      if (passphrase) expect(sshKeygen(['-y', '-P', 'wrong', '-f', path]).ok).toBe(false);
      // Each encrypted key is derived several times over (600,000 PBKDF2 rounds each): a
      // loaded machine needs more than the default time.
    },
    120_000,
  );
});

/** The private section of an unencrypted openssh-key-v1 file. */
function privateSection(text: string): Uint8Array {
  const bytes = Buffer.from(text.split('\n').slice(1, -1).join(''), 'base64');
  let at = 15; // magic
  const str = () => {
    const n = bytes.readUInt32BE(at);
    const s = bytes.subarray(at + 4, at + 4 + n);
    at += 4 + n;
    return s;
  };
  str(); // cipher
  str(); // kdf
  str(); // kdf options
  at += 4; // number of keys
  str(); // public blob
  return new Uint8Array(str());
}

describe('OpenSSH private key layout', () => {
  const pub = new Uint8Array(32).fill(7);
  const seed = new Uint8Array(32).fill(9);

  it.each([
    ['', 8],
    ['a', 8],
    ['a comment of some length', 8],
  ])('comment %j pads the clear section to a multiple of %i with 1, 2, 3…', async (comment, block) => {
    const section = privateSection(await opensshPrivateKey(pub, seed, comment, 0x01020304, undefined));
    expect(section.length % block).toBe(0);
    expect([...section.subarray(0, 8)]).toEqual([1, 2, 3, 4, 1, 2, 3, 4]);
    const bodyLength = 8 + 15 + 36 + 68 + 4 + comment.length;
    expect([...section.subarray(bodyLength)]).toEqual(
      Array.from({ length: section.length - bodyLength }, (_, i) => i + 1),
    );
  });

  it('encrypts to a multiple of 16 bytes with the bcrypt options given', async () => {
    const salt = new Uint8Array(16).fill(3);
    const text = await opensshPrivateKey(pub, seed, 'x', 5, { passphrase: 'pw', salt, rounds: 2 });
    const bytes = Buffer.from(text.split('\n').slice(1, -1).join(''), 'base64');
    expect(bytes.includes(Buffer.from('aes256-ctr'))).toBe(true);
    expect(
      bytes.includes(Buffer.concat([Buffer.from([0, 0, 0, 16]), Buffer.from(salt), Buffer.from([0, 0, 0, 2])])),
    ).toBe(true);
    expect(privateSection(text).length % 16).toBe(0);
  });
});

describe('writers', () => {
  it('writes mpints and DER integers with a zero byte before a high bit', () => {
    expect([...sshMpint(new Uint8Array([1, 0, 1]))]).toEqual([0, 0, 0, 3, 1, 0, 1]);
    expect([...sshMpint(new Uint8Array([0, 0, 0x80, 1]))]).toEqual([0, 0, 0, 3, 0, 0x80, 1]);
    expect([...sshMpint(new Uint8Array([0, 0]))]).toEqual([0, 0, 0, 0]);
    expect([...derInteger(600000)]).toEqual([2, 3, 0x09, 0x27, 0xc0]);
    expect([...derInteger(128)]).toEqual([2, 2, 0, 128]);
    expect([...derInteger(0)]).toEqual([2, 1, 0]);
    expect([...sshString('ab')]).toEqual([0, 0, 0, 2, 97, 98]);
  });

  it.each([
    [127, [0x04, 127]],
    [128, [0x04, 0x81, 128]],
    [255, [0x04, 0x81, 255]],
    [256, [0x04, 0x82, 1, 0]],
    [65535, [0x04, 0x82, 255, 255]],
    [65536, [0x04, 0x83, 1, 0, 0]],
  ])('a DER element of %i bytes has the header %j', (n, head) => {
    const el = derTlv(0x04, new Uint8Array(n));
    expect([...el.subarray(0, head.length)]).toEqual(head);
    expect(el.length).toBe(head.length + n);
  });

  it('armours in lines of the given width with no final line feed', () => {
    const bytes = new Uint8Array(100).map((_, i) => i);
    const pem = pemBlock('PUBLIC KEY', bytes);
    expect(pem.split('\n').map((l) => l.length)).toEqual([26, 64, 64, 8, 24]);
    expect(
      armour('B', 'E', bytes, 70)
        .split('\n')
        .map((l) => l.length),
    ).toEqual([1, 70, 66, 1]);
    expect(pem.endsWith('-----END PUBLIC KEY-----')).toBe(true);
  });

  it('writes the authorized_keys line and an unpadded fingerprint', async () => {
    const blob = new Uint8Array([0, 0, 0, 1, 65]);
    expect(authorizedKeysLine('ssh-ed25519', blob, '')).toBe('ssh-ed25519 ' + base64(blob));
    expect(authorizedKeysLine('ssh-ed25519', blob, 'me@host')).toBe('ssh-ed25519 AAAAAUE= me@host');
    expect(await sshFingerprint(blob)).not.toMatch(/=/);
  });
});
