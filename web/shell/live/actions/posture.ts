// Actions on the firewall's posture: its mode with an optional end, the two network
// switches (answering ping, being discoverable) and the reset to defaults.
import type { FirewallMode } from '@ovra/protocol';
import type { ServiceClient } from '../../service/client';
import type { LiveSide } from '../source';
import { failureText, orElse, succeeded } from './common';

export interface NetFlags {
  discoverable: boolean;
  icmp: boolean;
}

const modeRefusedText = 'Could not apply firewall mode';

export function postureActions(live: LiveSide, client: ServiceClient) {
  return {
    /** Sets the posture at once in the page, then asks the service; the mode poll waits meanwhile. */
    async setMode(mode: FirewallMode, seconds = 0): Promise<void> {
      const change = live.beginModeChange(mode, seconds);
      try {
        const ack = await client('set_firewall_mode', { mode, duration_sec: seconds });
        if (ack.success !== true) live.setAlert(ack.error || modeRefusedText);
      } catch (e) {
        live.setAlert(failureText(e, modeRefusedText));
      }
      live.endModeChange(change);
      await live.poll();
    },

    /** Both switches; a failed icmp read counts as on, a failed advertise read as off. */
    async netFlags(): Promise<NetFlags> {
      const [icmp, discoverable] = await Promise.all([
        orElse(
          client('get_icmp', {}).then((r) => r.on),
          true,
        ),
        orElse(
          client('get_network_advertise', {}).then((r) => r.on),
          false,
        ),
      ]);
      return { discoverable, icmp };
    },

    async setNetFlag(name: string, on: boolean): Promise<void> {
      try {
        await client(name === 'icmp' ? 'set_icmp' : 'set_network_advertise', { on });
      } catch {
        // ignored
      }
    },

    /** Returns the firewall to its defaults; polls, then gives whether it was done. */
    async resetFirewall(): Promise<boolean> {
      const ok = await succeeded(client('reset_firewall', { confirm: true }));
      await live.poll();
      return ok;
    },
  };
}

export type PostureActions = ReturnType<typeof postureActions>;
