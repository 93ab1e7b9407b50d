// What the main window's prompt scheduling and the prompt window's page share: the payload
// handed from one to the other through the host, the note that comes back, and the text of
// an answer the service did not take.
import { isRecord } from '@ovra/protocol';
import type { PendingItem } from '../shell/live/records';
import { defaultAccent, type Theme } from '../shell/ui/theme';
import type { PromptAction } from './advice';

/** What the main window hands to the prompt window through the host. */
export interface PromptPayload {
  item: PendingItem;
  theme: Theme;
  accent: string;
}

/** The payload of "prompt-decision", for the main window's status line. */
export interface PromptDecisionNote {
  id: string;
  action: PromptAction;
  applied: boolean;
  note: string;
}

export const promptPayloadEvent = 'prompt-payload';
/** What the request card and the prompt page show when an answer could not be applied. */
export const answerFailureText = 'Could not apply permission. Please retry.';

const hexAccent = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const optText = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const optNumber = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/**
 * A payload as this page uses it, or null when it names no item. The text has
 * passed through the host, so every member is checked: the theme is one of the
 * two, and the accent, which ends up in style values, is taken only as a "#hex"
 * colour (anything else gives the default accent).
 */
export function readPromptPayload(value: unknown): PromptPayload | null {
  if (!isRecord(value) || !isRecord(value.item)) return null;
  const v = value;
  const i = value.item;
  const id = text(i.id);
  if (!id) return null;
  const sig = i.sig === 'signed' || i.sig === 'unverified' ? i.sig : 'unsigned';
  const item: PendingItem = {
    id,
    name: text(i.name),
    path: text(i.path) || id,
    vendor: text(i.vendor),
    sig,
    cc: text(i.cc),
    dest: text(i.dest),
    outbound: typeof i.outbound === 'boolean' ? i.outbound : undefined,
    triggerName: optText(i.triggerName),
    triggerPath: optText(i.triggerPath),
    triggerPid: optNumber(i.triggerPid),
    firstSeenMs: optNumber(i.firstSeenMs),
  };
  const accent = typeof v.accent === 'string' && hexAccent.test(v.accent) ? v.accent : defaultAccent;
  return { item, theme: v.theme === 'light' ? 'light' : 'dark', accent };
}
