// The texts of the Posture sheet that follow from its values: the time left on a
// timed mode, the retention labels, the stale-entries sentence and the host
// name of the reputation server named by "Check files online".

import { usableBaseUrl } from '../../advice';
import { retentionOption } from '../../posture';

/** Time left on a timed mode: "a moment", "under a minute", "12 min", "1 h", "1 h 30 min". */
export function formatRevertsIn(ms: number): string {
  if (!(ms > 0)) return 'a moment';
  const minutes = Math.round(ms / 60_000);
  if (minutes < 1) return 'under a minute';
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest ? `${hours} h ${rest} min` : `${hours} h`;
}

/** The segmented control's label of a retention option: "24 h", "7 d". */
export function shortRetentionLabel(label: string): string {
  return label.replace(' hours', ' h').replace(' days', ' d');
}

/** The sentence under "Keep history for", for the posture's retention key. */
export function retentionSentence(retention: unknown): string {
  const [, label, size] = retentionOption(retention);
  return `Connections, DNS queries and verdicts are kept for ${label} — about ${size} on disk. Older rows roll off automatically.`;
}

export function staleSentence(count: number): string {
  return `${count} app${count === 1 ? '' : 's'} whose file no longer exists — old versions, renamed binaries, uninstalled programs. They can never connect again.`;
}

/**
 * The host name that "Check files online" names: the host of the configured
 * reputation server when it is one the page would ask, else a plain description
 * (a build without a usable server sends nothing).
 */
export function reputationHostName(baseUrl: string): string {
  const origin = usableBaseUrl(baseUrl);
  return origin ? new URL(origin).host : 'the reputation server';
}
