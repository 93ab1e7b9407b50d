// The one typed road to the firewall service. A client sends a method with the params its
// contract gives and resolves with the result read against that contract (see
// @ovra/protocol's readers), over a transport chosen once, when the page loads: the shell's
// relay or the browser road, tunnelled to the viewed fleet peer in remote mode.
import { readResult, type ServiceMethod, type ServiceParams, type ServiceResult } from '@ovra/protocol';
import { inDesktopShell } from '../host';
import { remoteMachine, remoteName } from './remote';
import { bridgeTransport, httpTransport, tunnelTransport, type Transport } from './transports';

export type ServiceClient = <M extends ServiceMethod>(method: M, params: ServiceParams<M>) => Promise<ServiceResult<M>>;

/** A client over `transport`: params default to {}, and each result is read against the contract. */
export function serviceClient(transport: Transport): ServiceClient {
  return async (method, params) => readResult(method, await transport(method, params ?? {}));
}

const direct: Transport = inDesktopShell ? bridgeTransport : httpTransport;

/** One direct call to this PC's service. */
export const serviceCall: ServiceClient = serviceClient(direct);

/** What views call: direct in local mode, tunnelled to the viewed peer in remote mode. */
export const remoteServiceCall: ServiceClient = remoteMachine
  ? serviceClient(tunnelTransport(direct, { machine: remoteMachine, name: remoteName }))
  : serviceCall;
