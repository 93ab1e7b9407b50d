// @vitest-environment node
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { bcryptPbkdf, blowfishInitialState, blowfishStateMatches, piFractionWords } from './bcryptPbkdf';

// An independent implementation of bcrypt_pbkdf, used as the oracle.
const require = createRequire(import.meta.url);
const oracle = require('bcrypt-pbkdf') as {
  pbkdf(
    pass: Uint8Array,
    passlen: number,
    salt: Uint8Array,
    saltlen: number,
    key: Uint8Array,
    keylen: number,
    rounds: number,
  ): number;
};

function expected(pass: Uint8Array, salt: Uint8Array, length: number, rounds: number): Uint8Array {
  const key = new Uint8Array(length);
  expect(oracle.pbkdf(pass, pass.length, salt, salt.length, key, length, rounds)).toBe(0);
  return key;
}

const text = (t: string) => new TextEncoder().encode(t);
const bytes = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * 37 + seed) & 255);

describe('Blowfish initial state', () => {
  it('is pi in hexadecimal, checked at both ends, and handed out as a fresh copy', () => {
    const words = piFractionWords();
    expect(words).toHaveLength(1042);
    expect(words[0]).toBe(0x243f6a88);
    expect(blowfishStateMatches(words)).toBe(true);
    const tampered = words.slice();
    tampered[1041] = tampered[1041]! ^ 1;
    expect(blowfishStateMatches(tampered)).toBe(false);
    const a = blowfishInitialState();
    a[0] = 0;
    expect(blowfishInitialState()[0]).toBe(0x243f6a88);
  });
});

describe('bcryptPbkdf against an independent implementation', () => {
  it.each([
    ['password', 16, 48, 16],
    ['correct horse battery staple', 16, 48, 1],
    ['pässwörd ✓', 8, 32, 4],
    ['x', 1, 1, 2],
    ['a longer passphrase, well past one SHA-512 block in length: '.repeat(4), 32, 65, 3],
    ['p', 16, 100, 2],
  ])(
    '%j, %i-byte salt, %i bytes, %i rounds',
    async (pass, saltLength, length, rounds) => {
      const salt = bytes(saltLength, length + rounds);
      const ours = await bcryptPbkdf(text(pass), salt, length, rounds);
      expect(Buffer.from(ours).toString('hex')).toBe(
        Buffer.from(expected(text(pass), salt, length, rounds)).toString('hex'),
      );
    },
    60_000,
  );

  it('refuses parameters bcrypt_pbkdf does not define', async () => {
    await expect(bcryptPbkdf(text(''), bytes(16, 1), 48, 16)).rejects.toThrow('bad parameters');
    await expect(bcryptPbkdf(text('p'), bytes(16, 1), 48, 0)).rejects.toThrow('bad parameters');
  });
});
