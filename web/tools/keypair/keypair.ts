// Key pairs made with the engine's WebCrypto and written in the usual text forms:
// SPKI and PKCS#8 PEM (PBES2-encrypted with a passphrase), the OpenSSH public key
// line with its SHA256 fingerprint, and for Ed25519 the OpenSSH private key file
// (bcrypt_pbkdf and AES-256-CTR with a passphrase). Only key generation, export,
// hashing and the ciphers come from WebCrypto; every encoding is built here.
import { bcryptPbkdf } from './bcryptPbkdf';
import {
  armour,
  base64,
  base64UrlBytes,
  concatBytes,
  derInteger,
  derNull,
  derOctets,
  derOid,
  derSequence,
  pemBlock,
  sshMpint,
  sshString,
  uint32,
  utf8Bytes,
} from './encoding';

export type KeyAlgorithmKey = 'ed25519' | 'p256' | 'p384' | 'p521' | 'x25519' | 'rsa2048' | 'rsa3072' | 'rsa4096';

export interface KeyAlgorithm {
  key: KeyAlgorithmKey;
  label: string;
  note: string;
  params: AlgorithmIdentifier | RsaHashedKeyGenParams | EcKeyGenParams;
  usages: KeyUsage[];
  /** SSH key type; empty for an algorithm without an SSH form. */
  sshType: string;
  /** SSH curve name of the ECDSA keys; empty for the others. */
  sshCurve: string;
}

export function rsaKeyParams(bits: number): RsaHashedKeyGenParams {
  return { name: 'RSASSA-PKCS1-v1_5', modulusLength: bits, publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-256' };
}

const sign: KeyUsage[] = ['sign', 'verify'];

export const keyAlgorithms: readonly KeyAlgorithm[] = [
  {
    key: 'ed25519',
    label: 'Ed25519',
    note: 'Signing · recommended: small, fast, no parameter choices to get wrong',
    params: { name: 'Ed25519' },
    usages: sign,
    sshType: 'ssh-ed25519',
    sshCurve: '',
  },
  {
    key: 'p256',
    label: 'ECDSA P-256',
    note: 'Signing · NIST curve, widest compatibility after RSA',
    params: { name: 'ECDSA', namedCurve: 'P-256' },
    usages: sign,
    sshType: 'ecdsa-sha2-nistp256',
    sshCurve: 'nistp256',
  },
  {
    key: 'p384',
    label: 'ECDSA P-384',
    note: 'Signing · NIST curve, larger margin',
    params: { name: 'ECDSA', namedCurve: 'P-384' },
    usages: sign,
    sshType: 'ecdsa-sha2-nistp384',
    sshCurve: 'nistp384',
  },
  {
    key: 'p521',
    label: 'ECDSA P-521',
    note: 'Signing · NIST curve, largest',
    params: { name: 'ECDSA', namedCurve: 'P-521' },
    usages: sign,
    sshType: 'ecdsa-sha2-nistp521',
    sshCurve: 'nistp521',
  },
  {
    key: 'x25519',
    label: 'X25519',
    note: 'Key agreement (ECDH) only, cannot sign · no SSH form',
    params: { name: 'X25519' },
    usages: ['deriveBits'],
    sshType: '',
    sshCurve: '',
  },
  {
    key: 'rsa2048',
    label: 'RSA 2048',
    note: 'RSA · SHA-256 · e=65537 · the minimum still considered safe',
    params: rsaKeyParams(2048),
    usages: sign,
    sshType: 'ssh-rsa',
    sshCurve: '',
  },
  {
    key: 'rsa3072',
    label: 'RSA 3072',
    note: 'RSA · SHA-256 · e=65537',
    params: rsaKeyParams(3072),
    usages: sign,
    sshType: 'ssh-rsa',
    sshCurve: '',
  },
  {
    key: 'rsa4096',
    label: 'RSA 4096',
    note: 'RSA · 4096 can take a while, that is the work being real',
    params: rsaKeyParams(4096),
    usages: sign,
    sshType: 'ssh-rsa',
    sshCurve: '',
  },
];

export function keyAlgorithm(key: KeyAlgorithmKey): KeyAlgorithm {
  const a = keyAlgorithms.find((x) => x.key === key);
  if (!a) throw new Error('Unknown key algorithm ' + String(key));
  return a;
}

export interface KeypairResult {
  publicPem: string;
  privatePem: string;
  encrypted: boolean;
  sshPublic?: string;
  fingerprint?: string;
  sshPrivate?: string;
}

/** RSA is taken as supported (a trial key is slow); the others by a throw-away key. */
export async function keyAlgorithmSupported(key: KeyAlgorithmKey): Promise<boolean> {
  const a = keyAlgorithm(key);
  if (a.key.startsWith('rsa')) return true;
  try {
    await crypto.subtle.generateKey(a.params, false, a.usages);
    return true;
  } catch {
    return false;
  }
}

function randomBytes(n: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(n));
}

/** The SSH public key blob of a key of the algorithm. */
export async function sshPublicBlob(key: KeyAlgorithmKey, publicKey: CryptoKey): Promise<Uint8Array> {
  const a = keyAlgorithm(key);
  if (!a.sshType) throw new Error(a.label + ' has no SSH form');
  if (a.sshType === 'ssh-rsa') {
    const jwk = await crypto.subtle.exportKey('jwk', publicKey);
    return concatBytes(
      sshString('ssh-rsa'),
      sshMpint(base64UrlBytes(jwk.e ?? '')),
      sshMpint(base64UrlBytes(jwk.n ?? '')),
    );
  }
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', publicKey));
  if (a.sshCurve) return concatBytes(sshString(a.sshType), sshString(a.sshCurve), sshString(raw));
  return concatBytes(sshString(a.sshType), sshString(raw));
}

/** "SHA256:" and the unpadded Base64 of the blob's SHA-256 (the OpenSSH fingerprint form). */
export async function sshFingerprint(blob: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', blob as BufferSource));
  return 'SHA256:' + base64(digest).replace(/=+$/, '');
}

export function authorizedKeysLine(type: string, blob: Uint8Array, comment: string): string {
  return type + ' ' + base64(blob) + (comment ? ' ' + comment : '');
}

export interface OpensshPassphraseOptions {
  passphrase: string;
  /** 16 random bytes unless given. */
  salt?: Uint8Array;
  /** 16 unless given. */
  rounds?: number;
}

/** The openssh-key-v1 file of an Ed25519 key, in the clear or encrypted with a passphrase. */
export async function opensshPrivateKey(
  publicKey: Uint8Array,
  seed: Uint8Array,
  comment: string,
  checkNumber: number,
  options?: OpensshPassphraseOptions,
): Promise<string> {
  const publicBlob = concatBytes(sshString('ssh-ed25519'), sshString(publicKey));
  const encrypted = !!options && options.passphrase !== '';
  const blockSize = encrypted ? 16 : 8;
  const body = concatBytes(
    uint32(checkNumber),
    uint32(checkNumber),
    sshString('ssh-ed25519'),
    sshString(publicKey),
    sshString(concatBytes(seed, publicKey)),
    sshString(comment),
  );
  const padding = (blockSize - (body.length % blockSize)) % blockSize;
  let section: Uint8Array = concatBytes(
    body,
    Uint8Array.from({ length: padding }, (_, i) => i + 1),
  );

  let cipher = 'none';
  let kdf = 'none';
  let kdfOptions: Uint8Array = new Uint8Array(0);
  if (encrypted && options) {
    const salt = options.salt ?? randomBytes(16);
    const rounds = options.rounds ?? 16;
    const derived = await bcryptPbkdf(utf8Bytes(options.passphrase), salt, 48, rounds);
    const aes = await crypto.subtle.importKey('raw', derived.subarray(0, 32) as BufferSource, 'AES-CTR', false, [
      'encrypt',
    ]);
    section = new Uint8Array(
      await crypto.subtle.encrypt(
        { name: 'AES-CTR', counter: derived.slice(32, 48) as BufferSource, length: 128 },
        aes,
        section as BufferSource,
      ),
    );
    cipher = 'aes256-ctr';
    kdf = 'bcrypt';
    kdfOptions = concatBytes(sshString(salt), uint32(rounds));
  }

  const file = concatBytes(
    utf8Bytes('openssh-key-v1\0'),
    sshString(cipher),
    sshString(kdf),
    sshString(kdfOptions),
    uint32(1),
    sshString(publicBlob),
    sshString(section),
  );
  return armour('-----BEGIN OPENSSH PRIVATE KEY-----', '-----END OPENSSH PRIVATE KEY-----', file, 70);
}

const oidPbes2 = '1.2.840.113549.1.5.13';
const oidPbkdf2 = '1.2.840.113549.1.5.12';
const oidHmacSha256 = '1.2.840.113549.2.9';
const oidAes256Cbc = '2.16.840.1.101.3.4.1.42';

/** PKCS#8 bytes as an encrypted private key PEM: PBES2 with PBKDF2-HMAC-SHA-256 and AES-256-CBC. */
export async function encryptPkcs8(
  pkcs8: Uint8Array,
  passphrase: string,
  iterations = 600000,
  salt: Uint8Array = randomBytes(16),
  iv: Uint8Array = randomBytes(16),
): Promise<string> {
  const base = await crypto.subtle.importKey('raw', utf8Bytes(passphrase) as BufferSource, 'PBKDF2', false, [
    'deriveKey',
  ]);
  const key = await crypto.subtle.deriveKey(
    { name: 'PBKDF2', salt: salt as BufferSource, iterations, hash: 'SHA-256' },
    base,
    { name: 'AES-CBC', length: 256 },
    false,
    ['encrypt'],
  );
  const ciphertext = new Uint8Array(
    await crypto.subtle.encrypt({ name: 'AES-CBC', iv: iv as BufferSource }, key, pkcs8 as BufferSource),
  );
  const algorithm = derSequence(
    derOid(oidPbes2),
    derSequence(
      derSequence(
        derOid(oidPbkdf2),
        derSequence(derOctets(salt), derInteger(iterations), derSequence(derOid(oidHmacSha256), derNull())),
      ),
      derSequence(derOid(oidAes256Cbc), derOctets(iv)),
    ),
  );
  return pemBlock('ENCRYPTED PRIVATE KEY', derSequence(algorithm, derOctets(ciphertext)));
}

export async function generateKeypair(key: KeyAlgorithmKey, comment = '', passphrase = ''): Promise<KeypairResult> {
  const a = keyAlgorithm(key);
  const pair = (await crypto.subtle.generateKey(a.params, true, a.usages)) as CryptoKeyPair;
  const [spki, pkcs8] = await Promise.all([
    crypto.subtle.exportKey('spki', pair.publicKey),
    crypto.subtle.exportKey('pkcs8', pair.privateKey),
  ]);
  const encrypted = passphrase !== '';
  const result: KeypairResult = {
    publicPem: pemBlock('PUBLIC KEY', new Uint8Array(spki)),
    privatePem: encrypted
      ? await encryptPkcs8(new Uint8Array(pkcs8), passphrase)
      : pemBlock('PRIVATE KEY', new Uint8Array(pkcs8)),
    encrypted,
  };
  if (!a.sshType) return result;

  const blob = await sshPublicBlob(key, pair.publicKey);
  result.sshPublic = authorizedKeysLine(a.sshType, blob, comment);
  result.fingerprint = await sshFingerprint(blob);
  if (key === 'ed25519') {
    const jwk = await crypto.subtle.exportKey('jwk', pair.privateKey);
    const check = crypto.getRandomValues(new Uint32Array(1))[0] ?? 0;
    result.sshPrivate = await opensshPrivateKey(
      base64UrlBytes(jwk.x ?? ''),
      base64UrlBytes(jwk.d ?? ''),
      comment,
      check,
      encrypted ? { passphrase } : undefined,
    );
  }
  return result;
}

export function sshKeyFileName(key: KeyAlgorithmKey): string {
  if (key === 'ed25519') return 'id_ed25519';
  if (key.startsWith('rsa')) return 'id_rsa';
  return 'id_ecdsa';
}

/**
 * Saves the text and a final line feed as a file under the name. The file is marked as
 * plain bytes, not text, so that browsers keep the name as given ("id_ed25519", not
 * "id_ed25519.txt").
 */
export function downloadText(fileName: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text + '\n'], { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.rel = 'noopener';
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
