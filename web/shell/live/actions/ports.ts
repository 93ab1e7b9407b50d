// Actions on ports and port rules: the sockets listening on this PC, the firewall's port
// rules, and adding or removing one.
import type { ListeningPort, PortRule, SetPortRuleParams } from '@ovra/protocol';
import type { ServiceClient } from '../../service/client';
import { orElse, succeeded } from './common';

export function portActions(client: ServiceClient) {
  return {
    listeningPorts(): Promise<ListeningPort[]> {
      return orElse(
        client('get_local_addresses', {}).then((a) => a.ports ?? []),
        [],
      );
    },

    /** Port rules; rejects with the answer's error or the call's failure. */
    async portRules(system = false): Promise<PortRule[]> {
      const answer = await client('get_port_rules', { system });
      if (answer.error) throw new Error(answer.error);
      return answer.rules ?? [];
    },

    setPortRule(rule: SetPortRuleParams): Promise<boolean> {
      return succeeded(client('set_port_rule', { ...rule }));
    },
  };
}

export type PortActions = ReturnType<typeof portActions>;
