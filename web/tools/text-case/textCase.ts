// Text casings: word-wise, sentence-wise, random, and the slug forms.

export const smallWords: ReadonlySet<string> = new Set([
  'a',
  'an',
  'and',
  'as',
  'at',
  'but',
  'by',
  'for',
  'if',
  'in',
  'nor',
  'of',
  'on',
  'or',
  'per',
  'so',
  'the',
  'to',
  'up',
  'via',
  'vs',
  'yet',
]);

/**
 * Calls `fn` for every word (maximal run of non-white-space) with its position and
 * the number of words, and keeps the white space between words exactly as it was.
 */
export function mapWords(text: string, fn: (word: string, index: number, count: number) => string): string {
  const parts = text.split(/(\s+)/);
  const count = parts.filter((p) => p !== '' && !/^\s+$/.test(p)).length;
  let index = 0;
  return parts.map((p) => (p === '' || /^\s+$/.test(p) ? p : fn(p, index++, count))).join('');
}

export function capitaliseWord(word: string): string {
  if (word === '') return '';
  const first = String.fromCodePoint(word.codePointAt(0) ?? 0);
  return first.toUpperCase() + word.slice(first.length).toLowerCase();
}

/**
 * Capitals at the start of each sentence: the first letter a-z at the very start
 * (after white space) and every a-z after ".", "!" or "?" and white space. Without
 * `keep`, everything else is put in lower case first.
 */
export function sentenceCase(text: string, keep: boolean): string {
  const base = keep ? text : text.toLowerCase();
  return base
    .replace(/^(\s*)([a-z])/, (_m, space: string, letter: string) => space + letter.toUpperCase())
    .replace(/([.!?]\s+)([a-z])/g, (_m, lead: string, letter: string) => lead + letter.toUpperCase());
}

function properBlend(text: string): string {
  return mapWords(text, (word, i, n) => {
    const bare = word.replace(/[^A-Za-z]/g, '').toLowerCase();
    return i > 0 && i < n - 1 && smallWords.has(bare) ? word.toLowerCase() : capitaliseWord(word);
  });
}

function invertCase(text: string): string {
  let out = '';
  for (const ch of text) out += ch === ch.toUpperCase() ? ch.toLowerCase() : ch.toUpperCase();
  return out;
}

/** Upper or lower case per character by one secure random byte: odd upper, even lower. */
export function randomCase(text: string): string {
  const chars = [...text];
  const bytes = new Uint8Array(chars.length);
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  return chars.map((ch, i) => ((bytes[i] ?? 0) & 1 ? ch.toUpperCase() : ch.toLowerCase())).join('');
}

export function slug(text: string, separator: string): string {
  let s = text
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, separator);
  if (s.startsWith(separator)) s = s.slice(separator.length);
  if (s.endsWith(separator)) s = s.slice(0, -separator.length);
  return s;
}

export function camelCase(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+([a-z0-9]?)/g, (_m, next: string) => next.toUpperCase());
}

export const caseForms: ReadonlyArray<readonly [string, string, (text: string) => string]> = [
  ['UPPERCASE', 'every letter capital', (t) => t.toUpperCase()],
  ['lowercase', 'every letter small', (t) => t.toLowerCase()],
  ['Proper Case', 'every word capitalised', (t) => mapWords(t, capitaliseWord)],
  ['Proper Case (blend)', 'small words stay small', properBlend],
  ['Sentence case', 'first letter of each sentence', (t) => sentenceCase(t, false)],
  ['Sentence case (blend)', 'keeps existing capitals', (t) => sentenceCase(t, true)],
  ['iNVERT cASE', 'swap every letter', invertCase],
  ['ranDOm CasE', 'coin flip per letter', randomCase],
  ['Title-slug', 'lowercase, hyphenated', (t) => slug(t, '-')],
  ['snake_case', 'lowercase, underscores', (t) => slug(t, '_')],
  ['camelCase', 'no spaces, humps', camelCase],
];

export function textCounter(text: string): string {
  const trimmed = text.trim();
  const words = trimmed === '' ? 0 : trimmed.split(/\s+/).length;
  return text.length + ' chars · ' + words + ' words';
}
