// Actions on updates: the versions and the maker's announcement, and installing an update.
import { STANDBY_UPDATE_STATUS, type UpdateStatus } from '@ovra/protocol';
import type { ServiceClient } from '../../service/client';
import { orElse, succeeded } from './common';

export function updateActions(client: ServiceClient) {
  return {
    /** The update status; the stand-by record (no banner) when it cannot be read. */
    updateStatus(): Promise<UpdateStatus> {
      return orElse(client('get_update', {}), { ...STANDBY_UPDATE_STATUS });
    },

    applyUpdate(): Promise<boolean> {
      return succeeded(client('apply_update', {}));
    },
  };
}

export type UpdateActions = ReturnType<typeof updateActions>;
