// The fleet: this PC's membership, the simulated peers (each with a world of its own on the
// shared service clock), one-time join codes, and probe requests queued on peers that stay
// "queued" for a while and then complete or fail.
import { FirewallMode, type FleetMember, type FleetPeerActionName, type FleetPeerCommandResult } from '@ovra/protocol';
import type { ServiceClock } from './clock.js';
import { Rng } from './rng.js';
import { World } from './world.js';

export interface Peer {
  machine: string;
  hostname: string;
  online: boolean;
  remote_disabled: boolean;
  master: boolean;
  version: string;
  ip: string;
  public_ip: string;
  rtt_ms: number;
  world: World | undefined;
  seed: number;
}

export interface PeerRequest {
  id: string;
  target: string;
  action: FleetPeerActionName;
  params: Record<string, unknown>;
  /** Service time when the peer picks it up and answers; 0 while it never will (offline). */
  doneAtMs: number;
  /** Service time after which an unanswered request expires. */
  expiresAtMs: number;
  outcome: { state: string; data?: unknown; result?: string } | undefined;
  /** Computes the outcome when the peer answers. */
  run: () => { state: string; data?: unknown; result?: string };
}

const PEER_NAMES = [
  'LAB-NUC',
  'STUDIO-PC',
  'OFFICE-MINI',
  'ATTIC-SERVER',
  'KITCHEN-LAPTOP',
  'GARAGE-PI',
  'DEN-DESKTOP',
  'BACKUP-BOX',
];
const INVITE_MS = 10 * 60_000;
const REQUEST_EXPIRY_MS = 60_000;

export class Fleet {
  readonly machine: string;
  fleetId = '';
  name = '';
  isMaster = false;
  enabled = true;
  peers: Peer[] = [];
  invites: { code: string; expires: number; joinAtMs: number }[] = [];
  requests = new Map<string, PeerRequest>();
  selfRtt = 0;
  private nextRequest = 1;
  private nextPeer = 0;

  constructor(
    private readonly clock: ServiceClock,
    private readonly seed: number,
    peers: number,
  ) {
    const r = Rng.derive(seed, 'fleet');
    this.machine = r.hex(32);
    this.selfRtt = r.int(12, 60);
    if (peers > 0) {
      this.fleetId = r.hex(16);
      this.name = 'Home lab';
      this.isMaster = true;
      for (let i = 0; i < peers; i++) this.addPeer({ online: i !== 2, remote_disabled: i === 1 });
    }
  }

  private addPeer(over: Partial<Peer> = {}): Peer {
    const i = this.nextPeer++;
    const r = Rng.derive(this.seed, 'peer', i);
    const p: Peer = {
      machine: r.hex(32),
      hostname: PEER_NAMES[i % PEER_NAMES.length] + (i >= PEER_NAMES.length ? `-${i}` : ''),
      online: true,
      remote_disabled: false,
      master: false,
      version: r.pick(['0.1.20', '0.1.20', '0.1.19']),
      ip: `192.168.1.${60 + i}`,
      public_ip: r.chance(0.4) ? `198.51.100.${r.int(2, 250)}` : '',
      rtt_ms: r.int(20, 700),
      world: undefined,
      seed: r.int(1, 2 ** 30),
      ...over,
    };
    this.peers.push(p);
    return p;
  }

  peerWorld(p: Peer): World {
    if (!p.world)
      p.world = new World(this.clock, { seed: p.seed, apps: 18, paceSec: 90, sessionId: 1, hostLabel: p.hostname });
    return p.world;
  }

  find(machine: string): Peer | undefined {
    return this.peers.find((p) => p.machine === machine);
  }

  /** Move invites and queued requests along the service clock. */
  advance(nowMs: number): void {
    for (const inv of this.invites) {
      if (inv.joinAtMs && nowMs >= inv.joinAtMs && nowMs < inv.expires) {
        inv.joinAtMs = 0;
        inv.expires = nowMs; // a code works once
        this.addPeer({});
      }
    }
    this.invites = this.invites.filter((i) => i.expires > nowMs);
    for (const req of this.requests.values()) {
      if (req.outcome) continue;
      // A peer that went offline meanwhile never answers: the request expires.
      const online = this.find(req.target)?.online ?? false;
      if (req.doneAtMs && nowMs >= req.doneAtMs && online) req.outcome = req.run();
      else if (nowMs >= req.expiresAtMs)
        req.outcome = { state: 'expired', result: 'the other PC did not pick up the request' };
    }
    if (this.requests.size > 5000) {
      for (const id of [...this.requests.keys()].slice(0, this.requests.size - 5000)) this.requests.delete(id);
    }
  }

  createInvite(nowMs: number): { code: string; expires: number } {
    const r = Rng.derive(this.seed, 'invite', nowMs, this.invites.length);
    const hex = r.hex(16).toUpperCase();
    const code = `OVRA-${hex.slice(0, 4)}-${hex.slice(4, 8)}-${hex.slice(8, 12)}-${hex.slice(12)}`;
    const inv = { code, expires: nowMs + INVITE_MS, joinAtMs: nowMs + 20_000 };
    this.invites.push(inv);
    return { code, expires: inv.expires };
  }

  create(nowMs: number): void {
    const r = Rng.derive(this.seed, 'created', nowMs);
    this.fleetId = r.hex(16);
    this.name = 'My fleet';
    this.isMaster = true;
    this.peers = [];
  }

  join(nowMs: number): void {
    const r = Rng.derive(this.seed, 'joined', nowMs);
    this.fleetId = r.hex(16);
    this.name = 'Office fleet';
    this.isMaster = false;
    this.peers = [];
    this.addPeer({ master: true });
    this.addPeer({});
  }

  leave(): void {
    this.fleetId = '';
    this.name = '';
    this.isMaster = false;
    this.peers = [];
    this.invites = [];
  }

  queue(
    target: Peer,
    action: FleetPeerActionName,
    params: Record<string, unknown>,
    nowMs: number,
    takesMs: number,
    run: PeerRequest['run'],
  ): PeerRequest {
    const id = `req-${this.nextRequest++}`;
    const req: PeerRequest = {
      id,
      target: target.machine,
      action,
      params,
      doneAtMs: target.online ? nowMs + 700 + target.rtt_ms + takesMs : 0,
      expiresAtMs: nowMs + REQUEST_EXPIRY_MS,
      outcome: undefined,
      run,
    };
    this.requests.set(id, req);
    return req;
  }

  command(req: PeerRequest): FleetPeerCommandResult {
    if (!req.outcome) return { success: true, error: '', state: 'queued' };
    return { success: true, error: '', ...req.outcome };
  }

  members(
    selfStatus: { mode: FirewallMode; apps: number; blocked: number },
    version: string,
    nowMs: number,
  ): FleetMember[] {
    const self: FleetMember = {
      machine: this.machine,
      hostname: 'THIS-PC',
      self: true,
      online: true,
      remote_disabled: false,
      master: this.isMaster,
      version,
      ip: '192.168.1.23',
      public_ip: '203.0.113.57',
      rtt_ms: this.selfRtt,
      status: selfStatus,
      resources: this.resources('self', nowMs),
    };
    const others = this.peers.map((p): FleetMember => {
      const m: FleetMember = {
        machine: p.machine,
        hostname: p.hostname,
        self: false,
        online: p.online,
        remote_disabled: p.remote_disabled,
        master: p.master,
        version: p.version,
        ip: p.ip,
        public_ip: p.public_ip,
      };
      if (p.online) {
        m.rtt_ms = p.rtt_ms;
        const w = this.peerWorld(p);
        w.advanceTo(nowMs);
        m.status = w.summary();
        // One peer reports no resources, so the pages' "no figure" path is exercised.
        if (p.hostname !== 'STUDIO-PC') m.resources = this.resources(p.machine, nowMs);
      }
      return m;
    });
    return [self, ...others];
  }

  private resources(key: string, nowMs: number): { cpu: number; ram_used: number; ram_total: number } {
    const r = Rng.derive(this.seed, 'res', key, Math.floor(nowMs / 5000));
    const total = Rng.derive(this.seed, 'ram', key).pick([8192, 16384, 32768]);
    return {
      cpu: Math.round(r.next() * 6000) / 100,
      ram_used: Math.round(total * (0.3 + r.next() * 0.5)),
      ram_total: total,
    };
  }
}
