import { describe, expect, it } from 'vitest';
import {
  modeDurations,
  modeLabel,
  modeOfNumber,
  modeOptions,
  retentionOption,
  retentionOptions,
  timedModes,
} from './posture';

describe('posture choices', () => {
  it('maps mode numbers, unknown ones to "ask"', () => {
    expect([0, 1, 2, 3, 7, -1, 1.5, '2', null].map(modeOfNumber)).toEqual([
      'click',
      'ask',
      'all',
      'open',
      'ask',
      'ask',
      'ask',
      'ask',
      'ask',
    ]);
  });

  it('lists the four modes in order, two of them timed', () => {
    expect(modeOptions.map(([m, label]) => [m, label])).toStrictEqual([
      ['ask', 'Ask to connect'],
      ['click', 'Click to block'],
      ['all', 'Block everything'],
      ['open', 'Allow all'],
    ]);
    expect(modeOptions[1]![2]).toMatch(/^\S+ \S+; you stop what you notice\. Least friction, least protection\.$/);
    expect(modeOptions.filter(([m]) => timedModes.has(m)).map(([m]) => m)).toStrictEqual(['all', 'open']);
    expect(modeDurations.map(([s]) => s)).toStrictEqual([0, 900, 3600, 14400, 86400]);
    expect(retentionOptions.map(([k]) => k)).toStrictEqual(['24h', '7d', '30d', '90d']);
  });

  it.each<[unknown, string]>([
    ['open', 'Allow all'],
    ['all', 'Block everything'],
    ['panic', 'Ask to connect'],
    [2, 'Ask to connect'],
    [undefined, 'Ask to connect'],
  ])('mode %j is labelled %j', (mode, label) => {
    expect(modeLabel(mode)).toBe(label);
  });

  it.each<[unknown, string, string]>([
    ['24h', '24 hours', '0.4 GB'],
    ['90d', '90 days', '33 GB'],
    ['1y', '30 days', '11 GB'],
    [7, '30 days', '11 GB'],
    [null, '30 days', '11 GB'],
  ])('stored retention %j is %j (%s)', (key, label, size) => {
    const [, l, s] = retentionOption(key);
    expect([l, s]).toStrictEqual([label, size]);
  });
});
