// The fixed tables of the firewall posture shared by the main window, its
// header, the Signals lens and the Posture sheet.

import { FIREWALL_MODE_NAMES } from '@ovra/protocol';

/** The pages' names of the service's mode numbers (`FirewallMode`). */
export type ModeName = (typeof FIREWALL_MODE_NAMES)[number];

/** The mode name of a service mode number; "ask" for any number the page does not know. */
export function modeOfNumber(n: unknown): ModeName {
  return (typeof n === 'number' && FIREWALL_MODE_NAMES[n]) || 'ask';
}

/** [mode, label, explanation], in the order shown. */
export const modeOptions: ReadonlyArray<readonly [ModeName, string, string]> = [
  ['ask', 'Ask to connect', 'Prompt once, the first time an app reaches out. The queue above is where those land.'],
  ['click', 'Click to block', 'Everything passes; you stop what you notice. Least friction, least protection.'],
  ['all', 'Block everything', 'Only apps you have already allowed can talk. Nothing new gets through silently.'],
  ['open', 'Allow all', 'Enforcement off. Your blocks are suspended too, not just the prompts — set a timer.'],
];

/** Modes that take a revert timer. */
export const timedModes: ReadonlySet<string> = new Set<ModeName>(['all', 'open']);

/** [seconds, label]; 0 means no end. */
export const modeDurations: ReadonlyArray<readonly [number, string]> = [
  [0, 'Until I change it'],
  [900, '15 minutes'],
  [3600, '1 hour'],
  [14400, '4 hours'],
  [86400, '24 hours'],
];

export type RetentionKey = '24h' | '7d' | '30d' | '90d';

/** [key, label, size on disk]. */
export const retentionOptions: ReadonlyArray<readonly [RetentionKey, string, string]> = [
  ['24h', '24 hours', '0.4 GB'],
  ['7d', '7 days', '2.6 GB'],
  ['30d', '30 days', '11 GB'],
  ['90d', '90 days', '33 GB'],
];

export const defaultRetention: RetentionKey = '30d';

/** The row of a mode; a mode that is none of the four gets the first row. */
export function modeOption(mode: unknown): readonly [ModeName, string, string] {
  return modeOptions.find(([m]) => m === mode) ?? modeOptions[0]!;
}

export function modeLabel(mode: unknown): string {
  return modeOption(mode)[1];
}

/** The retention option of a stored key; anything else counts as "30d". */
export function retentionOption(key: unknown): readonly [RetentionKey, string, string] {
  return retentionOptions.find(([k]) => k === key) ?? retentionOptions.find(([k]) => k === defaultRetention)!;
}
