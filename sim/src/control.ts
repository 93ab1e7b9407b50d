// The control socket (<run dir>/ovra-sim.control, mode 0600, same framing as the service
// socket): test and demo switches that no page can reach. Methods are listed in CONTROL_HELP.
import { PromptKind, type ServicePrompt } from '@ovra/protocol';
import { bool, int, METHOD_NOT_FOUND, RpcError, str, type Params } from './errors.js';
import type { FramedAnswer } from './framed.js';
import { Rng } from './rng.js';
import { errorAnswer, parseEnvelope } from './rpc.js';
import type { Service } from './service.js';

export const CONTROL_HELP = `Control socket methods (JSON-RPC 2.0 on <run dir>/ovra-sim.control):
  fault_add {kind, method?, road?, ms?, error?, bytes?, status?, times?, skip?}  -> {id}
  fault_clear {id?}            remove one fault switch, or all          -> {cleared}
  fault_list {}                                                          -> {faults}
  push_prompt {kind?, path?, name?, detail?, remote_ip?, remote_port?, outbound?,
               trigger_name?, trigger_path?}
                               raise a prompt now: kind 0 (default) a connection request
                               (a new application, or the given path asked again), 2 an
                               application change of an existing path, 3 a session notice,
                               any other kind a prompt of a kind the pages do not read
                                                                         -> {prompt}
  add_destinations {path, count}  give an application more remote destinations
                               (1 to 50), each with some traffic          -> {dests}
  clock_get {}                                                           -> {now_ms}
  clock_advance {ms}           move the service clock (expiries follow)  -> {now_ms}
  clock_set {now_ms}                                                     -> {now_ms}
  reset_world {seed?, apps?}   start over as after a service restart     -> {ok}
  request_log {since?, method?, road?}  requests received after seq "since"
                                                                         -> {entries, last}
  request_log_clear {}                                                   -> {ok}
  fleet_peer_set {machine, online?, remote_disabled?}  change a simulated peer -> {ok}`;

type ControlFn = (s: Service, p: Params) => unknown;

const methods: Record<string, ControlFn> = {
  fault_add: (s, p) => ({ id: s.faults.add(p).id }),
  fault_clear: (s, p) => ({ cleared: s.faults.clear(p.id === undefined ? undefined : int(p, 'id')) }),
  fault_list: (s) => ({ faults: s.faults.all() }),
  push_prompt: (s, p) => {
    const kind = int(p, 'kind', { def: PromptKind.connectionRequest });
    const now = s.clock.nowMs();
    s.world.advanceTo(now);
    const r = Rng.derive(s.opts.seed, 'push', now);
    if (kind === PromptKind.appChanged) {
      const app = s.world.apps.get(str(p, 'path'));
      if (!app) throw new RpcError(-32602, 'path: no such application');
      return { prompt: s.world.appChanged(app, now) };
    }
    if (kind === PromptKind.sessionNotice) {
      return {
        prompt: s.world.sessionNotice(
          now,
          str(p, 'name', { optional: true }) || 'Session notice',
          str(p, 'detail', { optional: true }) || 'Someone signed in.',
        ),
      };
    }
    if (kind !== PromptKind.connectionRequest) {
      return {
        prompt: s.world.otherPrompt(
          kind,
          now,
          str(p, 'path', { optional: true }),
          str(p, 'name', { optional: true }) || `Prompt of kind ${kind}`,
          str(p, 'detail', { optional: true }),
        ),
      };
    }
    const forced: Partial<ServicePrompt> = {};
    for (const k of ['path', 'name', 'remote_ip', 'trigger_name', 'trigger_path'] as const)
      if (typeof p[k] === 'string') forced[k] = p[k] as string;
    if (typeof p.remote_port === 'number') forced.remote_port = p.remote_port;
    if (typeof p.outbound === 'boolean') forced.outbound = bool(p, 'outbound');
    const prompt = s.world.arrival(r, now, forced);
    if (!prompt) throw new RpcError(-32000, 'no application left to ask about');
    return { prompt };
  },
  add_destinations: (s, p) => {
    const count = int(p, 'count', { min: 1, max: 50 });
    s.world.advanceTo(s.clock.nowMs());
    const dests = s.world.addDestinations(str(p, 'path'), count);
    if (dests === undefined) throw new RpcError(-32602, 'path: no such application');
    return { dests };
  },
  clock_get: (s) => ({ now_ms: s.clock.nowMs() }),
  clock_advance: (s, p) => {
    s.clock.advance(int(p, 'ms', { min: -365 * 86_400_000, max: 365 * 86_400_000 }));
    return { now_ms: s.clock.nowMs() };
  },
  clock_set: (s, p) => {
    s.clock.set(int(p, 'now_ms', { min: 0 }));
    return { now_ms: s.clock.nowMs() };
  },
  reset_world: (s, p) => {
    s.reset(int(p, 'seed', { def: s.opts.seed }), int(p, 'apps', { min: 0, max: 200_000, def: s.opts.apps }));
    return { ok: true };
  },
  request_log: (s, p) => {
    const road = p.road === undefined ? undefined : str(p, 'road');
    if (road !== undefined && road !== 'socket' && road !== 'http')
      throw new RpcError(-32602, 'road: "socket" or "http"');
    const filter: { method?: string; road?: 'socket' | 'http' } = {};
    if (typeof p.method === 'string') filter.method = p.method;
    if (road) filter.road = road;
    return { entries: s.log.since(int(p, 'since', { def: 0 }), filter), last: s.log.last() };
  },
  request_log_clear: (s) => {
    s.log.clear();
    return { ok: true };
  },
  fleet_peer_set: (s, p) => {
    const peer = s.fleet.find(str(p, 'machine'));
    if (!peer) throw new RpcError(-32602, 'machine: no such peer');
    if (p.online !== undefined) peer.online = bool(p, 'online');
    if (p.remote_disabled !== undefined) peer.remote_disabled = bool(p, 'remote_disabled');
    return { ok: true };
  },
};

export function controlHandler(s: Service): (req: Buffer) => Promise<FramedAnswer> {
  return async (req) => {
    const env = parseEnvelope(req);
    if ('error' in env) return { kind: 'bytes', body: env.error };
    const fn = methods[env.method];
    try {
      if (!fn) throw new RpcError(METHOD_NOT_FOUND, `Method not found: ${env.method.slice(0, 100)}`);
      const result = await fn(s, env.params);
      return { kind: 'bytes', body: Buffer.from(JSON.stringify({ jsonrpc: '2.0', id: env.id ?? null, result })) };
    } catch (e) {
      const code = e instanceof RpcError ? e.code : -32603;
      return { kind: 'bytes', body: errorAnswer(env.id, code, (e as Error).message) };
    }
  };
}
