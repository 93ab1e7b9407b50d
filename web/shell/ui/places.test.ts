import { describe, expect, it } from 'vitest';
import { countryNames, placeName, pseudoCodeBox, pseudoCountryCodes } from './places';

describe('place names', () => {
  it.each([
    ['LO', 'This machine'],
    ['LAN', 'Local network'],
    ['??', 'Unrecognised address'],
    ['SE', 'Sweden'],
    ['FI', 'Finland'],
    ['US', 'United States'],
    ['AE', 'United Arab Emirates'],
    ['KR', 'South Korea'],
    ['MX', 'MX'],
    ['', ''],
  ])('%s is named %s', (code, name) => {
    expect(placeName(code)).toBe(name);
  });

  it('knows 28 countries and three pseudo codes, and boxes the pseudo codes as PC, LAN and ?', () => {
    expect(countryNames.size).toBe(28);
    expect([...pseudoCountryCodes]).toEqual(['LO', 'LAN', '??']);
    expect(['LO', 'LAN', '??'].map(pseudoCodeBox)).toEqual(['PC', 'LAN', '?']);
    expect(pseudoCountryCodes.has('US')).toBe(false);
  });
});
