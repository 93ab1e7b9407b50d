// Client of ovra-sim's control socket: fault switches, pushed prompts, the service clock,
// world resets and the request log.
import { call } from './framing.js';

export interface FaultSpec {
  kind:
    'delay' | 'hang' | 'error' | 'malformed' | 'empty' | 'huge' | 'invalid_utf8' | 'refuse' | 'http_status' | 'patch';
  method?: string;
  road?: 'socket' | 'http' | 'any';
  ms?: number;
  error?: unknown;
  bytes?: number;
  status?: number;
  times?: number;
  /** patch: member paths ("apps.*.name") and the values they take. */
  set?: Record<string, unknown>;
  /** patch: member paths to remove. */
  unset?: string[];
  /** Let this many matching requests through untouched before the switch applies. */
  skip?: number;
}

export interface LoggedRequest {
  seq: number;
  t: number;
  road: 'socket' | 'http';
  method: string | null;
  raw: string;
  raw_b64: string;
  authorization?: boolean;
  status?: number;
}

export class SimControl {
  constructor(readonly path: string) {}

  call<T = unknown>(method: string, params: Record<string, unknown> = {}): Promise<T> {
    return call<T>(this.path, method, params);
  }

  async addFault(f: FaultSpec): Promise<number> {
    return (await this.call<{ id: number }>('fault_add', { ...f })).id;
  }

  clearFaults(id?: number): Promise<{ cleared: number }> {
    return this.call('fault_clear', id === undefined ? {} : { id });
  }

  pushPrompt(p: Record<string, unknown> = {}): Promise<{ prompt: Record<string, unknown> }> {
    return this.call('push_prompt', p);
  }

  async now(): Promise<number> {
    return (await this.call<{ now_ms: number }>('clock_get')).now_ms;
  }

  async advanceClock(ms: number): Promise<number> {
    return (await this.call<{ now_ms: number }>('clock_advance', { ms })).now_ms;
  }

  resetWorld(p: { seed?: number; apps?: number } = {}): Promise<{ ok: boolean }> {
    return this.call('reset_world', p);
  }

  async requests(filter: { since?: number; method?: string; road?: 'socket' | 'http' } = {}): Promise<LoggedRequest[]> {
    return (await this.call<{ entries: LoggedRequest[] }>('request_log', filter)).entries;
  }

  /** Sequence number of the latest logged request: pass it as `since` to see only newer ones. */
  async mark(): Promise<number> {
    return (await this.call<{ last: number }>('request_log', { since: Number.MAX_SAFE_INTEGER })).last;
  }

  setPeer(machine: string, p: { online?: boolean; remote_disabled?: boolean }): Promise<{ ok: boolean }> {
    return this.call('fleet_peer_set', { machine, ...p });
  }
}
