// Actions on web access: the service's loopback web server for browser tabs.
import type { SetWebConfigParams } from '@ovra/protocol';
import type { ServiceClient } from '../../service/client';

/** The web access settings in page form. */
export interface WebConfigView {
  enabled: boolean;
  /** As the service gives it; undefined when it gives no number. */
  port: number | undefined;
  running: boolean;
  url: string;
  token: string;
  allowChanges: boolean;
  requests: number;
  rejected: number;
  lastError: string;
}

export function webAccessActions(client: ServiceClient) {
  return {
    /** The service's web access settings; rejects on failure. */
    async webConfig(): Promise<WebConfigView> {
      const c = await client('get_web_config', {});
      return {
        enabled: c.enabled,
        port: c.port,
        running: c.running,
        url: c.url,
        token: c.token,
        allowChanges: c.allow_changes,
        requests: c.requests,
        rejected: c.rejected,
        lastError: c.last_error,
      };
    },

    /** One change (each form of the params is one); the outcome as {ok, error}. */
    async setWebConfig(changes: SetWebConfigParams): Promise<{ ok: boolean; error?: string }> {
      try {
        const ack = await client('set_web_config', { ...changes });
        return { ok: ack.success === true, error: ack.error };
      } catch (e) {
        return { ok: false, error: e instanceof Error ? `${e.name}: ${e.message}` : String(e) };
      }
    },
  };
}

export type WebAccessActions = ReturnType<typeof webAccessActions>;
