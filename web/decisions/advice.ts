// The rules behind every connection request: how an answer becomes the service
// method `decide`, how the advice on a request is worked out from the file's
// folder, signature, launching program and an optional online reputation, and
// how that reputation is fetched and kept for the page's life.
//
// The reputation server is an outside service, so its answer is untrusted data:
// only the known members are read, counts are coerced to finite whole numbers,
// the label is plain text (never markup), redirects are refused, and the server
// must be reached over https (plain http only on a loopback address).
import { useEffect, useState } from 'react';
import { ALLOW_HOUR_SEC, DecisionCode, isPseudoPath, isRecord, type DecideParams } from '@ovra/protocol';
import { hashFile } from '../shell/host/native';
import { getSetting } from '../shell/host/store';
import { sendDecision } from '../shell/live/actions/apps';
import type { PendingItem } from '../shell/live/records';
import type { ServiceClient } from '../shell/service/client';

// ------------------------------------------------------------------ decisions

export type PromptAction = 'allow-always' | 'allow-session' | 'allow-hour' | 'block' | 'dismiss';

/** The `decide` params of an answer, or null for "dismiss" (nothing is sent). */
export function decisionRequest(path: string, action: PromptAction): DecideParams | null {
  switch (action) {
    case 'allow-always':
      return { path, decision: DecisionCode.allowAlways };
    case 'allow-session':
      return { path, decision: DecisionCode.allowOnce };
    case 'allow-hour':
      return { path, decision: DecisionCode.allowAlways, duration_sec: ALLOW_HOUR_SEC };
    case 'block':
      return { path, decision: DecisionCode.block };
    case 'dismiss':
      return null;
    default:
      throw new Error('Unsupported permission action');
  }
}

/**
 * Sends the answer through `call` (normally `remoteServiceCall`) and resolves once
 * the service confirms it with `success` exactly true. Transport failures pass
 * through unchanged.
 */
export async function applyDecision(path: string, action: PromptAction, call: ServiceClient): Promise<void> {
  const params = decisionRequest(path, action);
  if (params) await sendDecision(call, params);
}

/**
 * The status note when an answer finds its request answered already (elsewhere, or
 * taken off the waiting list): the answer is not sent, so it cannot override that one.
 */
export function noLongerWaitingNote(name: string): string {
  return `${name} no longer waits for an answer`;
}

// --------------------------------------------------------------------- advice

export type AdviceLevel = 'safe' | 'caution' | 'danger' | 'unknown';
export type Verdict = 'allow' | 'block';

export interface Advice {
  level: AdviceLevel;
  headline: string;
  reasons: string[];
  recommend: Verdict | null;
  auto: Verdict | null;
}

/** The reputation server's answer, reduced to the members this page reads. */
export interface ReputationResult {
  status: string;
  malicious?: number;
  suspicious?: number;
  harmless?: number;
  undetected?: number;
  label?: string;
}

export type AdviceInput = Pick<PendingItem, 'path' | 'sig' | 'vendor'> & { triggerName?: string | undefined };

export const maliciousBlockThreshold = 3;
export const cleanEngineMinimum = 50;
/** Engines named when an answer carries no counts. */
export const defaultEngineCount = 70;

export const tempFolderPattern = /\\(temp|tmp|downloads|appdata\\local\\temp|users\\public|\$recycle\.bin)\\/i;
export const roamingProfilePattern = /\\appdata\\roaming\\/i;
export const programFolderPattern = /^[a-z]:\\(program files|program files \(x86\)|windows)\\/i;
export const commandToolPattern = /^(powershell|pwsh|cmd|wscript|cscript|mshta|rundll32|regsvr32)\.exe$/i;
export const documentAppPattern = /^(winword|excel|powerpnt|outlook|acrord32|acrobat)\.exe$/i;

/** The last part of a path, after a backslash or a slash. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

export function computeAdvice(item: AdviceInput, reputation: ReputationResult | null): Advice {
  const reasons: string[] = [];
  let score = 0;

  const found = reputation?.status === 'found';
  const malicious = found ? count(reputation.malicious) : 0;
  const suspicious = found ? count(reputation.suspicious) : 0;
  const total = found ? malicious + suspicious + count(reputation.harmless) + count(reputation.undetected) : 0;
  const engines = total || defaultEngineCount;

  if (found) {
    if (malicious >= maliciousBlockThreshold) {
      const label = typeof reputation.label === 'string' && reputation.label ? ` as ${reputation.label}` : '';
      return {
        level: 'danger',
        headline: 'Block this: security scanners say it is harmful',
        reasons: [
          `${malicious} of ${engines} virus scanners flag this file${label}.`,
          'Allowing it could let it send your data out or download more malware.',
        ],
        recommend: 'block',
        auto: 'block',
      };
    }
    if (malicious > 0 || suspicious > 1) {
      score += 2;
      reasons.push(
        `${malicious + suspicious} of ${engines} virus scanners are suspicious of this file. Usually a false alarm, but be careful.`,
      );
    } else {
      reasons.push(`Checked by ${engines} virus scanners: none flag it.`);
    }
  } else if (reputation?.status === 'unknown') {
    score += 1;
    reasons.push('VirusTotal has never seen this file. New or rare programs are worth a second look.');
  }

  const path = item.path;
  const inProgramFolder = programFolderPattern.test(path);
  if (tempFolderPattern.test(path)) {
    score += 2;
    reasons.push('It runs from a temporary or downloads folder. Installed programs rarely do.');
  } else if (roamingProfilePattern.test(path) && item.sig !== 'signed') {
    score += 1;
    reasons.push('It lives in your profile folder without a publisher signature.');
  } else if (inProgramFolder) {
    reasons.push('It is installed in a normal program folder.');
  }

  if (item.sig === 'signed') {
    reasons.push(`Signed by ${item.vendor || 'its publisher'}.`);
  } else if (item.sig === 'unverified') {
    score += 1;
    reasons.push('Its signature could not be verified.');
  } else {
    score += 1;
    reasons.push('It has no publisher signature.');
  }

  const trigger = item.triggerName ?? '';
  const fileName = fileNameOf(path);
  if (trigger && documentAppPattern.test(trigger) && commandToolPattern.test(fileName)) {
    score += 3;
    reasons.push(`${trigger} started ${fileName}. Documents launching command tools is a common attack.`);
  }

  const clean = found && malicious === 0 && suspicious === 0 && total >= cleanEngineMinimum;

  if (score >= 3) return { level: 'danger', headline: 'Probably block this', reasons, recommend: 'block', auto: null };
  if (score === 2) {
    return {
      level: 'caution',
      headline: 'Be careful: only allow it if you started this program',
      reasons,
      recommend: 'block',
      auto: null,
    };
  }
  if (clean) {
    return {
      level: 'safe',
      headline: 'Looks safe to allow',
      reasons,
      recommend: 'allow',
      auto: score === 0 ? 'allow' : null,
    };
  }
  if (score === 0 && inProgramFolder) {
    return { level: 'safe', headline: 'Probably safe to allow', reasons, recommend: 'allow', auto: null };
  }
  return {
    level: 'unknown',
    headline: 'Allow it only if you recognise this program',
    reasons,
    recommend: null,
    auto: null,
  };
}

// ----------------------------------------------------------------- reputation

export const reputationLookupKey = 'ovra.reputationLookup';
export const reputationTimeoutMs = 12000;
export const reputationRetryMs = 15000;
export const reputationMaxLookups = 4;
/** Answers larger than this are not read. */
export const reputationMaxBodyChars = 65536;
const labelMaxChars = 120;

/**
 * The reputation server's base address, a setting of the build
 * (VITE_OVRA_REPUTATION_URL): scheme and host without a trailing slash. Without
 * one, no lookup is made.
 */
export let reputationBaseUrl: string = String(import.meta.env.VITE_OVRA_REPUTATION_URL ?? '');

/** Test seam: points the lookups at another server. */
export function setReputationBaseUrl(url: string): void {
  reputationBaseUrl = url;
}

/** Answers "found" and "unknown" by file path, for the page's life. */
export const reputationCache = new Map<string, ReputationResult>();

const loopbackHosts = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** The base address as an origin we may ask, or null: https, or http on a loopback address only. */
export function usableBaseUrl(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.username || parsed.password) return null;
  const secure = parsed.protocol === 'https:';
  const loopback = parsed.protocol === 'http:' && loopbackHosts.has(parsed.hostname);
  if (!secure && !loopback) return null;
  return parsed.origin;
}

/** Reads an untrusted answer: known members only, counts as whole numbers, the label as short plain text. */
export function readReputation(value: unknown): ReputationResult | null {
  if (!isRecord(value)) return null;
  const result: ReputationResult = { status: typeof value.status === 'string' ? value.status : '' };
  for (const key of ['malicious', 'suspicious', 'harmless', 'undetected'] as const) {
    if (key in value) result[key] = count(value[key]);
  }
  if (typeof value.label === 'string') {
    // eslint-disable-next-line no-control-regex
    const label = value.label
      .replace(/[\u0000-\u001f\u007f-\u009f]+/g, ' ')
      .trim()
      .slice(0, labelMaxChars);
    if (label) result.label = label;
  }
  return result;
}

const unavailable = (): ReputationResult => ({ status: 'unavailable' });

/** The reputation of the file at `path`, or null when no lookup is made. Never rejects. */
export async function lookupReputation(path: string): Promise<ReputationResult | null> {
  if (!path || isPseudoPath(path)) return null;
  if (getSetting<unknown>(reputationLookupKey, false) !== true) return null;
  const cached = reputationCache.get(path);
  if (cached) return cached;
  const origin = usableBaseUrl(reputationBaseUrl);
  if (!origin) return null;

  let digest: string | null;
  try {
    digest = await hashFile(path);
  } catch {
    digest = null;
  }
  if (typeof digest !== 'string') return null;
  digest = digest.toLowerCase();
  if (!/^[0-9a-f]{64}$/.test(digest)) return null;

  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), reputationTimeoutMs);
  let answer: ReputationResult | null;
  try {
    const response = await fetch(`${origin}/api/reputation/${digest}`, {
      method: 'GET',
      redirect: 'error',
      credentials: 'omit',
      signal: abort.signal,
    });
    // The status is not examined: the body says what the server knows.
    const body = await response.text();
    answer = body.length > reputationMaxBodyChars ? null : readReputation(JSON.parse(body));
  } catch {
    answer = null;
  } finally {
    clearTimeout(timer);
  }
  if (!answer) return unavailable();
  if (answer.status === 'found' || answer.status === 'unknown') reputationCache.set(path, answer);
  return answer;
}

/**
 * The advice on an item for a view: looks the item's path up, asks again every
 * 15 s while the server is busy (at most 4 lookups per path), and drops answers
 * that arrive after the view moved on.
 */
export function useReputation(item: AdviceInput): Advice {
  const path = item.path;
  const [held, setHeld] = useState<{ path: string; answer: ReputationResult | null }>({ path, answer: null });

  useEffect(() => {
    let live = true;
    let lookups = 0;
    let repeat: ReturnType<typeof setTimeout> | undefined;
    setHeld({ path, answer: null });
    const ask = () => {
      lookups += 1;
      void lookupReputation(path).then((answer) => {
        if (!live) return;
        setHeld({ path, answer });
        if (answer?.status === 'busy' && lookups < reputationMaxLookups) repeat = setTimeout(ask, reputationRetryMs);
      });
    };
    ask();
    return () => {
      live = false;
      clearTimeout(repeat);
    };
  }, [path]);

  return computeAdvice(item, held.path === path ? held.answer : null);
}

// -------------------------------------------------------------------- helpers

/** True when a key press went to a field the user types into. */
export function isTextEntryTarget(element: EventTarget | Element | null | undefined): boolean {
  if (!element || typeof element !== 'object') return false;
  const el = element as { tagName?: unknown; isContentEditable?: unknown; closest?: unknown };
  if (typeof el.tagName !== 'string' || !el.tagName) return false;
  const tag = el.tagName.toUpperCase();
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (el.isContentEditable === true) return true;
  // Where the engine does not compute isContentEditable, read the nearest marking.
  if (el.isContentEditable === undefined && typeof el.closest === 'function') {
    const marked = (element as Element).closest('[contenteditable]');
    const value = marked?.getAttribute('contenteditable')?.toLowerCase();
    return value === '' || value === 'true' || value === 'plaintext-only';
  }
  return false;
}

/** A count from untrusted data: a finite non-negative whole number, else 0. */
function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0;
}
