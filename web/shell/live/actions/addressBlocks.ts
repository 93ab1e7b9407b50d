// Actions on address blocks: blocking a remote address or block for the whole PC or for one
// application, and the list of blocked addresses.
import type { ServiceClient } from '../../service/client';
import { succeeded } from './common';

export function addressBlockActions(client: ServiceClient) {
  return {
    /** Blocks (or with `on` false lifts the block of) an address; `appPath` limits it to one app. */
    blockIp(ip: string, on = true, appPath?: string): Promise<boolean> {
      return succeeded(client('block_ip', appPath ? { ip, on, app_path: appPath } : { ip, on }));
    },

    /** Addresses blocked for the whole PC; rejects on failure. */
    async blockedIps(): Promise<string[]> {
      return (await client('get_blocked_ips', {})).ips ?? [];
    },
  };
}

export type AddressBlockActions = ReturnType<typeof addressBlockActions>;
