import { describe, expect, it } from 'vitest';
import {
  formatRevertsIn,
  reputationHostName,
  retentionSentence,
  shortRetentionLabel,
  staleSentence,
} from './postureRules';

describe('formatRevertsIn', () => {
  it.each<[number, string]>([
    [-5000, 'a moment'],
    [0, 'a moment'],
    [Number.NaN, 'a moment'],
    [20_000, 'under a minute'],
    [29_999, 'under a minute'],
    [30_000, '1 min'],
    [90_000, '2 min'],
    [59 * 60_000, '59 min'],
    [59.5 * 60_000, '1 h'],
    [3_600_000, '1 h'],
    [5_400_000, '1 h 30 min'],
    [7_200_000, '2 h'],
    [86_400_000 - 1000, '24 h'],
    [86_400_000 + 61 * 60_000, '25 h 1 min'],
  ])('%d ms: %j', (ms, text) => {
    expect(formatRevertsIn(ms)).toBe(text);
  });
});

describe('the sheet texts', () => {
  it.each<[string, string]>([
    ['24 hours', '24 h'],
    ['7 days', '7 d'],
    ['90 days', '90 d'],
  ])('retention label %j is shown as %j', (label, short) => {
    expect(shortRetentionLabel(label)).toBe(short);
  });

  it('names the retention and its size; a key that is none of the four counts as 30 days', () => {
    expect(retentionSentence('7d')).toBe(
      'Connections, DNS queries and verdicts are kept for 7 days — about 2.6 GB on disk. Older rows roll off automatically.',
    );
    expect(retentionSentence('1y')).toBe(retentionSentence('30d'));
    expect(retentionSentence('1y')).toContain('30 days — about 11 GB');
  });

  it('counts stale apps in the singular and the plural', () => {
    expect(staleSentence(1)).toMatch(/^1 app whose file no longer exists — /);
    expect(staleSentence(3)).toMatch(
      /^3 apps whose file no longer exists — old versions, renamed binaries, uninstalled programs\. They can never connect again\.$/,
    );
  });

  it.each<[string, string]>([
    ['https://rep.example.org', 'rep.example.org'],
    ['https://rep.example.org:8443/base', 'rep.example.org:8443'],
    ['http://127.0.0.1:9000', '127.0.0.1:9000'],
    ['http://rep.example.org', 'the reputation server'],
    ['', 'the reputation server'],
  ])('the reputation server %j is named %j', (url, name) => {
    expect(reputationHostName(url)).toBe(name);
  });
});
