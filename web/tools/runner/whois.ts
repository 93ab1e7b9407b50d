// A WHOIS answer as key-value pairs, and the summary card's fields taken from them.
import type { WhoisField, WhoisSummary } from './types';

const pairLine = /^\s*([A-Za-z][A-Za-z0-9 /_-]*):\s*(.*)$/;

/** A registry's boilerplate link (its complaint forms and policies) adds nothing to a record. */
function isRegistryLink(value: string): boolean {
  if (!/^https?:\/\//i.test(value)) return false;
  try {
    return new URL(value).hostname
      .toLowerCase()
      .replace(/^www\./, '')
      .startsWith('icann');
  } catch {
    return false;
  }
}

/** The key-value lines of the text, in text order, each distinct pair once. */
export function whoisPairs(textIn: string): WhoisField[] {
  const out: WhoisField[] = [];
  const seen = new Set<string>();
  for (const line of textIn.split(/\r?\n/)) {
    const m = pairLine.exec(line);
    if (!m) continue;
    const k = (m[1] ?? '').trim();
    const v = (m[2] ?? '').trim();
    if (!v || isRegistryLink(v)) continue;
    const id = JSON.stringify([k, v]);
    if (seen.has(id)) continue;
    seen.add(id);
    out.push({ k, v });
  }
  return out;
}

const summaryKeys: ReadonlyArray<readonly [string, readonly string[]]> = [
  ['Organisation', ['OrgName', 'org-name', 'organisation', 'descr', 'Registrant Organization', 'Registrar']],
  ['Network', ['NetRange', 'inetnum', 'CIDR', 'route']],
  ['Netname', ['NetName']],
  ['Created', ['RegDate', 'created', 'Creation Date']],
  ['Updated', ['Updated', 'last-modified', 'Updated Date']],
  ['Expires', ['Registry Expiry Date', 'Expiry Date', 'expires']],
  ['Abuse', ['OrgAbuseEmail', 'abuse-mailbox', 'Registrar Abuse Contact Email']],
  ['Name servers', ['Name Server', 'nserver']],
];

/** The value of the first of `keys`, in the order given, that the pairs hold (any letter case). */
function firstOf(pairs: readonly WhoisField[], keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const want = key.toLowerCase();
    const hit = pairs.find((p) => p.k.toLowerCase() === want);
    if (hit) return hit.v;
  }
  return undefined;
}

export function whoisSummary(query: string, server: string, pairs: readonly WhoisField[]): WhoisSummary {
  const country = firstOf(pairs, ['Country', 'Registrant Country']) ?? '';
  const fields: WhoisField[] = [];
  for (const [name, keys] of summaryKeys) {
    const v = firstOf(pairs, keys);
    if (v !== undefined) fields.push({ k: name, v });
  }
  return { query, server, cc: country.length === 2 ? country.toUpperCase() : '', country, fields };
}
