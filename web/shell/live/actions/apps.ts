// Actions on applications and decisions: decide, allow or block, forget, and the reads of
// one application's parents and file history. Decisions update the page's lists at once
// where the outcome is known, then poll.
import { DecisionCode, type AppParent, type DecideParams, type IdentityChange } from '@ovra/protocol';
import type { ServiceClient } from '../../service/client';
import type { LiveSide } from '../source';
import { failureText, orElse } from './common';

/** What a refused `decide` reports when the service gives no reason. */
export const decisionRefusedText = 'Firewall could not apply this permission';
export const disconnectedText = 'Firewall service is disconnected';

/**
 * Sends `decide` and resolves once the service confirms it with `success` exactly true;
 * rejects with the answer's error, else the fixed text. Transport failures pass through.
 */
export async function sendDecision(client: ServiceClient, params: DecideParams): Promise<void> {
  const ack = await client('decide', params);
  if (ack.success !== true) throw new Error(ack.error || decisionRefusedText);
}

/**
 * Whether the service lists an app with this path that still waits for a decision.
 * A failed read rejects: not knowing is not "no longer waits".
 */
export async function appStillWaits(path: string, client: ServiceClient): Promise<boolean> {
  const answer = await client('get_firewall_apps', {});
  return (answer.apps ?? []).some((a) => a.path === path && a.verdict === 0);
}

/** The decision code of a verdict text: "blocked" blocks, "allowed" allows always, anything else (none too) allows once. */
function decisionOf(verdict: string | null | undefined): DecisionCode {
  if (verdict === 'blocked') return DecisionCode.block;
  return verdict === 'allowed' ? DecisionCode.allowAlways : DecisionCode.allowOnce;
}

export function appActions(live: LiveSide, client: ServiceClient) {
  const decideWhileConnected = (path: string, decision: DecisionCode) => {
    if (!live.connected) return Promise.reject(new Error(disconnectedText));
    return sendDecision(client, { path, decision });
  };
  return {
    /** Sends a decision; rejects for the caller to show. The verdict null is "allow once". */
    async decide(path: string, verdict?: string | null): Promise<void> {
      await decideWhileConnected(path, decisionOf(verdict));
      live.applyLocally(path, verdict);
      await live.poll();
    },

    /** Allows or blocks an app; failures go to the alert line instead of rejecting. */
    async setVerdict(path: string, verdict: string): Promise<void> {
      try {
        await decideWhileConnected(path, verdict === 'blocked' ? DecisionCode.block : DecisionCode.allowAlways);
        live.applyLocally(path, verdict);
      } catch (e) {
        live.setAlert(failureText(e, 'Could not apply permission'));
        live.emit();
      }
      await live.poll();
    },

    /** Forgets one app; it is reported as new again when it comes back. */
    async forget(id: string): Promise<void> {
      live.dropLocally([id], true);
      try {
        await client('forget_apps', { path: id });
      } catch {
        // the next poll shows what the service kept
      }
      await live.poll();
    },

    /** Forgets several apps at once; gives how many the service dropped. */
    async forgetMany(ids: readonly string[]): Promise<number> {
      if (ids.length === 0) return 0;
      live.dropLocally(ids, false);
      return orElse(
        client('forget_apps', { paths: [...ids] }).then((ack) => ack.forgotten ?? 0),
        0,
      );
    },

    /** Forgets the apps whose file is gone. */
    async forgetMissing(): Promise<void> {
      const paths = live.takeMissing();
      if (paths.length === 0) return;
      try {
        await client('forget_apps', { paths });
      } catch {
        // ignored
      }
      await live.poll();
    },

    /** Whether the service still waits for a decision on this path; rejects when it cannot be read. */
    stillWaiting(path: string): Promise<boolean> {
      return appStillWaits(path, client);
    },

    appParents(path: string): Promise<AppParent[]> {
      return orElse(
        client('get_app_parents', { path }).then((a) => a.parents ?? []),
        [],
      );
    },

    identityHistory(path: string, limit = 200): Promise<IdentityChange[]> {
      return orElse(
        client('get_identity_history', { path: path || '', limit }).then((a) => a.changes ?? []),
        [],
      );
    },
  };
}

export type AppActions = ReturnType<typeof appActions>;
