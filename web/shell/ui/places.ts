// Place codes and their names. An app's destinations are placed by a two-letter country
// code from the service, or by one of three pseudo codes for addresses without a
// country: "LO" (this machine), "LAN" (the local network) and "??" (no known place).
// Shared by every view that names places.

/** The codes that name no country; no view draws a flag for them. */
export const pseudoCountryCodes: ReadonlySet<string> = new Set(['LO', 'LAN', '??']);

export const extraCountryNames: Readonly<Record<string, string>> = {
  SE: 'Sweden',
  LU: 'Luxembourg',
  CN: 'China',
  RU: 'Russia',
  ES: 'Spain',
  IT: 'Italy',
  NO: 'Norway',
  FI: 'Finland',
};

/** The other twenty countries, each as [name, code]. */
export const countryTable: ReadonlyArray<readonly [string, string]> = [
  ['Netherlands', 'NL'],
  ['France', 'FR'],
  ['Singapore', 'SG'],
  ['Israel', 'IL'],
  ['Switzerland', 'CH'],
  ['Hong Kong', 'HK'],
  ['Germany', 'DE'],
  ['South Africa', 'ZA'],
  ['India', 'IN'],
  ['Australia', 'AU'],
  ['Canada', 'CA'],
  ['Azerbaijan', 'AZ'],
  ['United States', 'US'],
  ['United Kingdom', 'GB'],
  ['Brazil', 'BR'],
  ['Japan', 'JP'],
  ['Ireland', 'IE'],
  ['United Arab Emirates', 'AE'],
  ['Iceland', 'IS'],
  ['South Korea', 'KR'],
];

/** Code to country name, 28 countries. */
export const countryNames: ReadonlyMap<string, string> = new Map([
  ...Object.entries(extraCountryNames),
  ...countryTable.map(([name, code]) => [code, name] as const),
]);

const pseudoNames: Readonly<Record<string, string>> = {
  LO: 'This machine',
  LAN: 'Local network',
  '??': 'Unrecognised address',
};

/** The name of a place code; a code that is not known names itself. */
export function placeName(code: string): string {
  if (pseudoCountryCodes.has(code)) return pseudoNames[code]!;
  return countryNames.get(code) ?? code;
}

/** The text of the small box drawn instead of a flag for a pseudo code. */
export function pseudoCodeBox(code: string): string {
  return code === 'LO' ? 'PC' : code === '??' ? '?' : code;
}
