// Actions of the Tools lens: a network tool run from this PC, through the source's client
// (so on the viewed peer in remote mode).
import { startToolRun } from '../../../tools/runner/run';
import type { StartRun } from '../../../tools/runner/types';
import type { ServiceClient } from '../../service/client';

export function toolActions(client: ServiceClient) {
  const runTool: StartRun = (opts, ...callbacks) => startToolRun(client, opts, ...callbacks);
  return { runTool };
}

export type ToolActions = ReturnType<typeof toolActions>;
