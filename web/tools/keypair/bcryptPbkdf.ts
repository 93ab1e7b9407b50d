// bcrypt_pbkdf, the key derivation of encrypted OpenSSH private keys: SHA-512 of the
// passphrase and of the salt with a block counter, EksBlowfish hashes of 64 expansion
// rounds each, and the derived bytes spread across blocks by a stride.
//
// Blowfish's initial state (the 18-word P-array, then the four 256-word S-boxes) is
// the fractional part of pi in hexadecimal. It is computed once with big integers
// (Machin's formula) rather than stored as a table, checked against pi's well-known
// words, and copied for each use.

const stateWords = 18 + 4 * 256;
const fractionBits = stateWords * 32;
const guardBits = 64;

/** Pi's fractional part as published in the Blowfish tables: where they start and end. */
const knownHead = [
  0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344, 0xa4093822, 0x299f31d0, 0x082efa98, 0xec4e6c89, 0x452821e6,
  0x38d01377, 0xbe5466cf, 0x34e90c6c, 0xc0ac29b7, 0xc97c50dd, 0x3f84d5b5, 0xb5470917, 0x9216d5d9, 0x8979fb1b,
  0xd1310ba6, 0x98dfb5ac, 0x2ffd72db, 0xd01adfb7,
];
const knownTail = [0x578fdfe3, 0x3ac372e6];

/** atan(1/x) scaled by 2^bits, as its alternating series. */
function arctanInverse(x: bigint, bits: number): bigint {
  const x2 = x * x;
  let term = (1n << BigInt(bits)) / x;
  let sum = term;
  let positive = false;
  for (let k = 3n; term > 0n; k += 2n) {
    term /= x2;
    sum += positive ? term / k : -(term / k);
    positive = !positive;
  }
  return sum;
}

/** The 1,042 words of pi's fractional hexadecimal digits. */
export function piFractionWords(): Uint32Array {
  const bits = fractionBits + guardBits;
  const pi = (16n * arctanInverse(5n, bits) - 4n * arctanInverse(239n, bits)) >> BigInt(guardBits);
  const fraction = pi - (3n << BigInt(fractionBits));
  const words = new Uint32Array(stateWords);
  for (let i = 0; i < stateWords; i++) {
    words[i] = Number((fraction >> BigInt(fractionBits - 32 * (i + 1))) & 0xffffffffn);
  }
  return words;
}

/** Whether a computed state starts and ends with pi's published words. */
export function blowfishStateMatches(words: Uint32Array): boolean {
  return (
    words.length === stateWords &&
    knownHead.every((w, i) => words[i] === w) &&
    knownTail.every((w, i) => words[stateWords - knownTail.length + i] === w)
  );
}

let initialState: Uint32Array | null = null;
let initialStateOk = false;

/** A fresh copy of Blowfish's initial state; the digits are computed on first use. */
export function blowfishInitialState(): Uint32Array {
  if (!initialState) {
    initialState = piFractionWords();
    initialStateOk = blowfishStateMatches(initialState);
  }
  return initialState.slice();
}

export class BlowfishSelfCheckError extends Error {
  constructor() {
    super('The bcrypt key derivation failed its self-check, so no encrypted OpenSSH key was made');
  }
}

/** EksBlowfish over one state: P-array at 0..17, S-boxes from 18 on. */
class Eks {
  readonly st: Uint32Array;
  private l = 0;
  private r = 0;

  constructor(state: Uint32Array) {
    this.st = state;
  }

  private encipher(): void {
    const st = this.st;
    let l = this.l ^ (st[0] ?? 0);
    let r = this.r;
    for (let i = 1; i <= 16; i += 2) {
      r ^=
        (((st[18 + (l >>> 24)]! + st[274 + ((l >>> 16) & 255)]!) ^ st[530 + ((l >>> 8) & 255)]!) +
          st[786 + (l & 255)]!) ^
        st[i]!;
      l ^=
        (((st[18 + (r >>> 24)]! + st[274 + ((r >>> 16) & 255)]!) ^ st[530 + ((r >>> 8) & 255)]!) +
          st[786 + (r & 255)]!) ^
        st[i + 1]!;
    }
    this.l = (r ^ st[17]!) >>> 0;
    this.r = l >>> 0;
  }

  /** XORs the key stream into the P-array, then re-keys the whole state, mixing in `data` when given. */
  expand(key: Uint8Array, data: Uint8Array | null): void {
    const st = this.st;
    const keyStream = wordStream(key);
    for (let i = 0; i < 18; i++) st[i] = st[i]! ^ keyStream();
    const dataStream = data ? wordStream(data) : null;
    this.l = 0;
    this.r = 0;
    for (let i = 0; i < stateWords; i += 2) {
      if (dataStream) {
        this.l ^= dataStream();
        this.r ^= dataStream();
      }
      this.encipher();
      st[i] = this.l;
      st[i + 1] = this.r;
    }
  }

  /** Encrypts the words in place, two at a time. */
  encryptWords(words: Uint32Array): void {
    for (let i = 0; i < words.length; i += 2) {
      this.l = words[i]!;
      this.r = words[i + 1]!;
      this.encipher();
      words[i] = this.l;
      words[i + 1] = this.r;
    }
  }
}

/** 32-bit big-endian words read from the bytes, cycling. */
function wordStream(bytes: Uint8Array): () => number {
  let j = 0;
  return () => {
    let w = 0;
    for (let k = 0; k < 4; k++) {
      w = (w << 8) | bytes[j]!;
      j = (j + 1) % bytes.length;
    }
    return w >>> 0;
  };
}

const magic = new TextEncoder().encode('OxychromaticBlowfishSwatDynamite');

/** One bcrypt hash of the SHA-512 digests of passphrase and salt: 32 bytes, words little-endian. */
export function bcryptHash(sha2pass: Uint8Array, sha2salt: Uint8Array): Uint8Array {
  const eks = new Eks(blowfishInitialState());
  eks.expand(sha2pass, sha2salt);
  for (let i = 0; i < 64; i++) {
    eks.expand(sha2salt, null);
    eks.expand(sha2pass, null);
  }
  const text = new Uint32Array(8);
  const words = wordStream(magic);
  for (let i = 0; i < 8; i++) text[i] = words();
  for (let i = 0; i < 64; i++) eks.encryptWords(text);
  const out = new Uint8Array(32);
  const view = new DataView(out.buffer);
  for (let i = 0; i < 8; i++) view.setUint32(4 * i, text[i]!, true);
  return out;
}

async function sha512(bytes: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await crypto.subtle.digest('SHA-512', bytes as BufferSource));
}

/** bcrypt_pbkdf: `length` bytes derived from passphrase and salt over `rounds` rounds. */
export async function bcryptPbkdf(
  passphrase: Uint8Array,
  salt: Uint8Array,
  length: number,
  rounds: number,
): Promise<Uint8Array> {
  if (rounds < 1 || passphrase.length === 0 || salt.length === 0 || length < 1 || length > 1024) {
    throw new Error('bcrypt_pbkdf: bad parameters');
  }
  blowfishInitialState();
  if (!initialStateOk) throw new BlowfishSelfCheckError();

  const key = new Uint8Array(length);
  const stride = Math.ceil(length / 32);
  const amount = Math.ceil(length / stride);
  const sha2pass = await sha512(passphrase);
  const countSalt = new Uint8Array(salt.length + 4);
  countSalt.set(salt);
  for (let block = 1; block <= stride; block++) {
    new DataView(countSalt.buffer).setUint32(salt.length, block);
    let tmp = bcryptHash(sha2pass, await sha512(countSalt));
    const out = tmp.slice();
    for (let r = 1; r < rounds; r++) {
      tmp = bcryptHash(sha2pass, await sha512(tmp));
      for (let i = 0; i < 32; i++) out[i] = out[i]! ^ tmp[i]!;
    }
    for (let i = 0; i < amount; i++) {
      const dest = i * stride + (block - 1);
      if (dest >= length) break;
      key[dest] = out[i]!;
    }
  }
  return key;
}
