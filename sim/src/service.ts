// The simulated service as a whole: one world, the fleet, the clock, fault switches, the
// request log and the three sockets (service socket, browser road, control socket).
import { mkdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Options } from './args.js';
import { ServiceClock } from './clock.js';
import { controlHandler } from './control.js';
import { INVALID_REQUEST } from './errors.js';
import { Faults, type Road } from './faults.js';
import { Fleet } from './fleet.js';
import { FramedServer, osReason } from './framed.js';
import { HttpRoad } from './http-road.js';
import type { Node } from './methods.js';
import { RequestLog } from './record.js';
import { dispatch, errorAnswer, parseEnvelope, type Answer, type Envelope } from './rpc.js';
import { World } from './world.js';

export const SOCKET_NAME = 'FirewallService';
export const CONTROL_NAME = 'ovra-sim.control';
/** Longest request read from a socket (the pages send a few KiB at most). */
const MAX_SOCKET_REQUEST = 64 * 1024 * 1024;

/**
 * mkdir -p that gives up when a folder still cannot be made once its parent exists (under
 * /proc, for one); Node's own recursive mkdir loops for ever there.
 */
function makeFolder(path: string, mode: number): void {
  try {
    mkdirSync(path, { mode });
    return;
  } catch (e) {
    const code = (e as NodeJS.ErrnoException).code;
    if (code === 'EEXIST') {
      if (statSync(path).isDirectory()) return;
      throw Object.assign(new Error('ENOTDIR: not a directory'), { code: 'ENOTDIR' });
    }
    if (code !== 'ENOENT' || dirname(path) === path) throw e;
  }
  makeFolder(dirname(path), mode);
  try {
    mkdirSync(path, { mode });
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code !== 'EEXIST' || !statSync(path).isDirectory()) throw e;
  }
}

export class Service {
  readonly clock = new ServiceClock();
  readonly faults = new Faults();
  readonly log: RequestLog;
  world: World;
  fleet: Fleet;
  readonly web: HttpRoad;
  readonly socket: FramedServer;
  readonly control: FramedServer;
  readonly socketPath: string;
  readonly controlPath: string;
  private nonceCounter = 0;

  constructor(readonly opts: Options) {
    this.log = new RequestLog(opts.record);
    this.world = this.makeWorld(opts.seed);
    this.fleet = new Fleet(this.clock, opts.seed, opts.fleetPeers);
    this.socketPath = join(opts.runDir, SOCKET_NAME);
    this.controlPath = join(opts.runDir, CONTROL_NAME);
    this.web = new HttpRoad({
      host: opts.httpHost,
      port: opts.httpPort,
      enabled: opts.httpEnabled,
      token: opts.token,
      allowChanges: opts.webChanges,
      webRoot: opts.webRoot,
      clock: this.clock,
      faults: this.faults,
      log: this.log,
      run: (env) => this.run(env, 'http'),
    });
    const tooLarge = () => errorAnswer(null, INVALID_REQUEST, 'Invalid Request: request too large');
    this.socket = new FramedServer({
      path: this.socketPath,
      mode: 0o666,
      maxRequest: MAX_SOCKET_REQUEST,
      tooLarge,
      handle: (req) => this.onSocketRequest(req),
    });
    this.control = new FramedServer({
      path: this.controlPath,
      mode: 0o600,
      maxRequest: 1024 * 1024,
      tooLarge,
      handle: controlHandler(this),
    });
    for (const f of opts.faults) this.faults.add(f);
    this.faults.onChange = () => void this.applyRefusals();
  }

  makeWorld(seed: number, apps = this.opts.apps): World {
    return new World(this.clock, { seed, apps, paceSec: this.opts.paceSec, sessionId: this.opts.sessionId });
  }

  /** Start over, as after a service restart: a fresh world and fleet (web settings stay). */
  reset(seed = this.opts.seed, apps = this.opts.apps): void {
    this.world = this.makeWorld(seed, apps);
    this.fleet = new Fleet(this.clock, seed, this.opts.fleetPeers);
  }

  node(): Node {
    return {
      world: this.world,
      clock: this.clock,
      web: this.web,
      fleet: this.fleet,
      probeScale: this.opts.probeDelay,
      nonce: () => ++this.nonceCounter,
    };
  }

  async start(): Promise<void> {
    try {
      makeFolder(this.opts.runDir, 0o755);
    } catch (e) {
      throw new Error(`cannot create the run folder ${this.opts.runDir}: ${osReason(e)}`);
    }
    await this.control.start();
    if (!this.faults.refusing('socket')) await this.socket.start();
    if (!this.faults.refusing('http')) await this.web.start();
    else await this.web.setRefused(true);
  }

  async stop(): Promise<void> {
    await Promise.all([this.socket.stop(), this.control.stop(), this.web.setRefused(true)]);
  }

  private async applyRefusals(): Promise<void> {
    try {
      if (this.faults.refusing('socket')) await this.socket.stop();
      else await this.socket.start();
      await this.web.setRefused(this.faults.refusing('http'));
    } catch (e) {
      process.stderr.write(`ovra-sim: ${(e as Error).message}\n`);
    }
  }

  run(env: Envelope, road: Road): Promise<Answer> {
    return dispatch(this.node(), env, this.faults.take(env.method, road));
  }

  private async onSocketRequest(bytes: Buffer): Promise<{ kind: 'bytes'; body: Buffer } | { kind: 'hang' }> {
    const env = parseEnvelope(bytes);
    this.log.add({ road: 'socket', method: env.method }, bytes);
    if ('error' in env) return { kind: 'bytes', body: env.error };
    const a = await this.run(env, 'socket');
    if (a.kind === 'status') return { kind: 'bytes', body: a.body };
    return a;
  }
}
