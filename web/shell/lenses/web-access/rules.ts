// The web access card's rules: the port field's check, the masked token, the link a browser
// opens, and the status line.
import type { WebConfigView } from '../../live/actions/webAccess';

export const webConfigRefreshMs = 3000;
export const portMin = 1024;
export const portMax = 65535;
export const maxMaskDots = 48;

export interface PortField {
  text: string;
  number: number;
  valid: boolean;
}

/** The port as typed (or the service's when nothing is typed), and whether it may be applied. */
export function portField(draft: string | null, config: Pick<WebConfigView, 'port'> | null): PortField {
  const text =
    draft ?? (config && typeof config.port === 'number' && Number.isFinite(config.port) ? String(config.port) : '');
  const number = Number(text);
  const valid = /^\d+$/.test(text) && Number.isInteger(number) && number >= portMin && number <= portMax;
  return { text, number, valid };
}

/** As many dots as the token has characters, at most 48; 48 for an empty token. */
export function maskToken(token: string): string {
  const n = token.length === 0 ? maxMaskDots : Math.min(token.length, maxMaskDots);
  return '•'.repeat(n);
}

/** The address that signs a browser in: the server's address with the token in its fragment. */
export function webLink(config: Pick<WebConfigView, 'url' | 'token'>): string {
  return `${config.url}/#token=${encodeURIComponent(config.token)}`;
}

export function statusLine(config: Pick<WebConfigView, 'running' | 'enabled' | 'lastError'>): {
  text: string;
  dim: boolean;
} {
  if (config.running) return { text: 'listening', dim: false };
  if (config.enabled) return { text: config.lastError || 'not running', dim: true };
  return { text: 'off', dim: true };
}
