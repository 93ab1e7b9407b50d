// The roads a service call can take. Each is a transport: a method and its params in, the
// service's raw result out (the client reads it against the contract). The page picks its
// road once, when it loads (see ./client):
// - in the desktop shell: the host's relay command `fw_call` {method, params};
// - in a browser tab: POST /rpc on the page's own origin with the web-access token as bearer;
// - as the console of a fleet peer: every call but the fleet ones tunnelled through
//   `fleet_peer_rpc` on either of those, at most 4 in flight.
import { isFleetLocalMethod, isRecord } from '@ovra/protocol';
import { relayServiceCall } from '../host/native';
import { remoteStatusEvent, type RemotePeer } from './remote';
import { expireWebToken, getWebToken } from './token';

export type Transport = (method: string, params: object) => Promise<unknown>;

/** Text of an error for messages: the message of an Error, else the value as text. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e && typeof e.message === 'string') return e.message;
  return String(e);
}

// ------------------------------------------------------------------ the shell

/** The desktop shell's relay: a native failure arrives as the command's plain error text. */
export const bridgeTransport: Transport = (method, params) => relayServiceCall(method, params);

// ---------------------------------------------------------------- the browser

export const browserTimeoutMs = 15000;

/**
 * One POST of a JSON-RPC request body to "/rpc" with the token as bearer. The caller reads
 * the answer: the service calls below, and the sign-in gate's own token check.
 */
export function postRpc(token: string, body: string, signal: AbortSignal): Promise<Response> {
  return fetch('/rpc', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
    body,
    signal,
  });
}

/** The browser road: the tab's token, a 15 s limit for the whole request, the server's statuses. */
export const httpTransport: Transport = async (method, params) => {
  const token = getWebToken();
  if (!token) throw new Error('Web access requires an access token');
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException('signal timed out', 'TimeoutError')),
    browserTimeoutMs,
  );
  try {
    const res = await postRpc(token, JSON.stringify({ jsonrpc: '2.0', method, params, id: '1' }), controller.signal);
    if (res.status === 401) {
      expireWebToken(token);
      throw new Error('Your web session expired. Sign in again.');
    }
    if (res.status === 403) {
      let body: unknown = {};
      try {
        body = await res.json();
      } catch {
        body = {};
      }
      const err = isRecord(body) ? body.error : undefined;
      throw new Error(typeof err === 'string' && err ? err : 'refused');
    }
    if (res.status < 200 || res.status > 299) throw new Error(`rpc ${method} failed: ${res.status}`);
    const answer: unknown = await res.json();
    if (isRecord(answer) && answer.error) {
      throw new Error(typeof answer.error === 'string' ? answer.error : JSON.stringify(answer.error));
    }
    if (isRecord(answer) && 'result' in answer) return answer.result;
    return answer;
  } finally {
    clearTimeout(timer);
  }
};

// ------------------------------------------------------------------ the tunnel

export const maxTunnelled = 4;

function dispatchRemoteStatus(text: string): void {
  window.dispatchEvent(new CustomEvent(remoteStatusEvent, { detail: text }));
}

/**
 * Calls to the viewed fleet peer through `fleet_peer_rpc` on `direct`, at most `limit` in
 * flight (waiters go in arrival order); the fleet methods go to this PC's own service. Every
 * tunnelled call reports its outcome as "ovra-remote-status": "" or the failure's text.
 */
export function tunnelTransport(direct: Transport, peer: RemotePeer, limit = maxTunnelled): Transport {
  let inFlight = 0;
  const waiters: Array<() => void> = [];
  return async (method, params) => {
    if (isFleetLocalMethod(method)) return direct(method, params);
    // A woken waiter tests the limit again; if a newcomer took the place
    // meanwhile it waits again at the head of the queue, keeping arrival order.
    let woken = false;
    while (inFlight >= limit) {
      await new Promise<void>((wake) => (woken ? waiters.unshift(wake) : waiters.push(wake)));
      woken = true;
    }
    inFlight += 1;
    try {
      const answer = await direct('fleet_peer_rpc', { target: peer.machine, method, params });
      if (!isRecord(answer) || answer.success !== true) {
        const err = isRecord(answer) ? answer.error : undefined;
        throw new Error(err ? String(err) : `${method} failed on ${peer.name}`);
      }
      dispatchRemoteStatus('');
      return answer.data;
    } catch (e) {
      dispatchRemoteStatus(errorText(e));
      throw e;
    } finally {
      inFlight -= 1;
      waiters.shift()?.();
    }
  };
}
