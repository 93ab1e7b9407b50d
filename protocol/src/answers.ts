// The reader of every method's result: what a program that calls the service trusts of an
// answer. Defaults follow the catalogue: absent text is empty, absent counts are 0, absent
// flags are false, absent lists are empty; members the catalogue marks optional stay absent.
import type {
  AdapterAddress,
  Analytics,
  AnalyticsBucket,
  AnalyticsTopApp,
  AppConnections,
  AppList,
  AppParent,
  Breakdown,
  BreakdownHost,
  BreakdownService,
  Destination,
  FleetInvite,
  FleetMember,
  FleetMemberResources,
  FleetMemberStatus,
  FleetMembership,
  FleetPeerActionResult,
  FleetPeerCommandResult,
  FleetPeerRpcResult,
  FleetPeers,
  GeoConnections,
  GeoCountry,
  GeoHome,
  IdentityChange,
  ListeningPort,
  LiveTraffic,
  LocalAddresses,
  ModeStatus,
  NetworkDevice,
  PingReply,
  PingResult,
  PortRule,
  ProcessTraffic,
  PromptList,
  ServiceAck,
  ServiceApp,
  ServiceMethod,
  ServicePrompt,
  ServiceResult,
  ServiceSession,
  SessionLogEntry,
  TraceHop,
  UpdateAnnouncement,
  UpdateStatus,
  UserUsage,
  UserUsageEntry,
  WebConfig,
} from './catalogue.js';
import {
  anything,
  count,
  flag,
  list,
  numberOr,
  oneOf,
  optional,
  record,
  strict,
  text,
  textOrNumber,
  type Fields,
  type Reader,
} from './read.js';

const optText = optional(text);
const optCount = optional(count);
const optFlag = optional(flag);
const protocol = oneOf(['tcp', 'udp'] as const, 'tcp');

const ackFields: Fields<ServiceAck> = { success: flag, error: optText };
export const readServiceAck: Reader<ServiceAck> = record(ackFields);

// Applications and decisions ------------------------------------------------------------

// The plain checks of the written-out one, kept in this module: calls within a module stay
// direct wherever the code runs.
const noText = (v: unknown): boolean => v !== undefined && v !== null && typeof v !== 'string';
const noNumber = (v: unknown): boolean =>
  v !== undefined && v !== null && (typeof v !== 'number' || !Number.isFinite(v));
const noFlag = (v: unknown): boolean => v !== undefined && v !== null && typeof v !== 'boolean';
const noTextList = (v: unknown): boolean =>
  v !== undefined && v !== null && (!Array.isArray(v) || !v.every((x) => typeof x === 'string'));

/** `readServiceApp`'s check written out: the app list is the largest answer of every poll. */
function isServiceAppFast(a: Record<string, unknown>): boolean {
  if (typeof a.path !== 'string' || typeof a.name !== 'string') return false;
  if (a.verdict !== 0 && a.verdict !== 1 && a.verdict !== 2) return false;
  return !(
    noFlag(a.informational) ||
    noFlag(a.signed) ||
    noText(a.signer) ||
    noText(a.publisher) ||
    noNumber(a.rate_in) ||
    noNumber(a.rate_out) ||
    noFlag(a.active) ||
    noNumber(a.bytes_in) ||
    noNumber(a.bytes_out) ||
    noNumber(a.connections) ||
    noNumber(a.last_seen) ||
    noNumber(a.restricted_ips) ||
    noTextList(a.restricted_addresses) ||
    noFlag(a.system) ||
    noText(a.family) ||
    noFlag(a.exe_missing)
  );
}

/** The members of `ServiceApp` and their readers (exported for the test of the written-out check). */
export const serviceAppFields: Fields<ServiceApp> = {
  path: text,
  name: text,
  // a verdict the page does not know counts as decided and not blocked
  verdict: oneOf([0, 1, 2] as const, 1),
  informational: optFlag,
  signed: optFlag,
  signer: optText,
  publisher: optText,
  rate_in: optCount,
  rate_out: optCount,
  active: optFlag,
  bytes_in: optCount,
  bytes_out: optCount,
  connections: optCount,
  last_seen: optCount,
  restricted_ips: optCount,
  restricted_addresses: optional(list(text)),
  system: optFlag,
  family: optText,
  exe_missing: optFlag,
};

export const readServiceApp: Reader<ServiceApp> = record(serviceAppFields, isServiceAppFast);

export const readAppList: Reader<AppList> = record<AppList>({
  apps: optional(list(readServiceApp)),
  now_sec: optCount,
});

/** `readServicePrompt`'s check written out: every poll reads the list of prompts. */
function isServicePromptFast(p: Record<string, unknown>): boolean {
  if (typeof p.kind !== 'number' || !Number.isFinite(p.kind) || typeof p.path !== 'string') return false;
  return !(
    noText(p.name) ||
    noText(p.detail) ||
    noNumber(p.first_seen_ms) ||
    noFlag(p.outbound) ||
    noText(p.remote_ip) ||
    noNumber(p.remote_port) ||
    noText(p.trigger_name) ||
    noText(p.trigger_path) ||
    noNumber(p.trigger_pid)
  );
}

/** The members of `ServicePrompt` and their readers (exported for the test of the written-out check). */
export const servicePromptFields: Fields<ServicePrompt> = {
  // a prompt without a kind is of no kind the pages read
  kind: numberOr(-1),
  path: text,
  name: optText,
  detail: optText,
  first_seen_ms: optCount,
  outbound: optFlag,
  remote_ip: optText,
  remote_port: optCount,
  trigger_name: optText,
  trigger_path: optText,
  trigger_pid: optCount,
};

export const readServicePrompt: Reader<ServicePrompt> = record(servicePromptFields, isServicePromptFast);

export const readPromptList: Reader<PromptList> = record<PromptList>({ prompts: optional(list(readServicePrompt)) });

const readDestination = record<Destination>({
  ip: text,
  port: count,
  host: optText,
  country: optText,
  code: optText,
  bytes_in: optCount,
  bytes_out: optCount,
  blocked: optCount,
});

const readProcessTraffic = record<ProcessTraffic>({ pid: count, bytes_in: optCount, bytes_out: optCount });

export const readAppConnections: Reader<AppConnections> = record<AppConnections>({
  path: optText,
  dests: optional(list(readDestination)),
  procs: optional(list(readProcessTraffic)),
});

const readAppParent = record<AppParent>({ path: text, name: text, running: flag, launches: count });
const readIdentityChange = record<IdentityChange>({ at: count, detail: text });

// Mode and posture ----------------------------------------------------------------------

export const readModeStatus: Reader<ModeStatus> = record<ModeStatus>({
  mode: optCount,
  enforcement_error: optText,
  requested_revision: optCount,
  applied_revision: optCount,
  notification_warning: optText,
  expires_ms: optCount,
  now_ms: optCount,
});

const readOn = record<{ on: boolean }>({ on: flag });

// Live traffic and analytics ------------------------------------------------------------

export const readLiveTraffic: Reader<LiveTraffic> = record<LiveTraffic>({
  download_kbps: optCount,
  upload_kbps: optCount,
  active_connections: optCount,
  blocked_packets: optCount,
});

const readBucket = record<AnalyticsBucket>({ t: count, bytes_in: count, bytes_out: count });
const readTopApp = record<AnalyticsTopApp>({ name: text, bytes_in: count, bytes_out: count, bytes_prior: optCount });
const readAnalytics = record<Analytics>({ buckets: optional(list(readBucket)), top_apps: optional(list(readTopApp)) });

const readBreakdownHost = record<BreakdownHost>({ ip: text, code: optText, bytes: count });
const readBreakdownService = record<BreakdownService>({ port: count, bytes: count });
const readBreakdown = record<Breakdown>({
  hosts: optional(list(readBreakdownHost)),
  services: optional(list(readBreakdownService)),
});

const readUserUsageEntry = record<UserUsageEntry>({ user: text, bytes_in: count, bytes_out: count });
const readUserUsage = record<UserUsage>({ users: optional(list(readUserUsageEntry)) });

export const readGeoCountry: Reader<GeoCountry> = record<GeoCountry>({
  code: text,
  name: text,
  lat: count,
  lon: count,
  bytes: count,
  connections: count,
});
export const readGeoHome: Reader<GeoHome> = record<GeoHome>({ code: text, lat: count, lon: count });
const readGeoConnections = record<GeoConnections>({
  countries: optional(list(readGeoCountry)),
  home: optional(readGeoHome),
});

// Sessions ------------------------------------------------------------------------------

const readSession = record<ServiceSession>({
  user: text,
  remote: flag,
  client_ip: optText,
  client_name: optText,
  session_id: count,
});

const readSessionLogEntry = record<SessionLogEntry>({
  at: count,
  user: text,
  remote: flag,
  logon: flag,
  client_ip: optText,
  client_name: optText,
  session_id: count,
});

// Ports and addresses -------------------------------------------------------------------

export const readListeningPort: Reader<ListeningPort> = record<ListeningPort>({
  proto: protocol,
  port: count,
  family: oneOf([4, 6] as const, 4),
  address: text,
  process: text,
  pid: count,
  path: text,
  system: flag,
});

const readAdapterAddress = record<AdapterAddress>({ adapter: text, family: textOrNumber, ip: text, prefix: count });

const readLocalAddresses = record<LocalAddresses>({
  ports: optional(list(readListeningPort)),
  addresses: optional(list(readAdapterAddress)),
});

export const readPortRule: Reader<PortRule> = record<PortRule>({
  name: text,
  label: text,
  protocol,
  port: count,
  ports: text,
  inbound: flag,
  allow: flag,
  enabled: flag,
  ours: flag,
  automatic: flag,
});

// Update and web access -----------------------------------------------------------------

const readAnnouncement = record<UpdateAnnouncement>({
  enabled: flag,
  title: text,
  message: text,
  link_url: text,
  link_text: optText,
  updated_at: optional(textOrNumber),
});

export const readUpdateStatus: Reader<UpdateStatus> = record<UpdateStatus>({
  running: text,
  available: text,
  update_available: flag,
  ahead: flag,
  policy: text,
  requested: flag,
  configured: flag,
  announcement: optional(readAnnouncement),
});

export const readWebConfig: Reader<WebConfig> = record<WebConfig>({
  enabled: flag,
  port: optCount,
  running: flag,
  url: text,
  token: text,
  allow_changes: flag,
  requests: count,
  rejected: count,
  last_error: text,
});

// Fleet ---------------------------------------------------------------------------------

const readMembership = record<FleetMembership>({
  fleet_name: optText,
  machine: text,
  fleet_id: optText,
  enabled: optFlag,
});

const readInvite = record<FleetInvite>({ success: flag, error: optText, code: optText, expires: optCount });

const readMemberStatus = record<FleetMemberStatus>({ mode: optCount, apps: optCount, blocked: optCount });
const readMemberResources = record<FleetMemberResources>({ cpu: optCount, ram_used: optCount, ram_total: optCount });

export const readFleetMember: Reader<FleetMember> = record<FleetMember>({
  machine: text,
  hostname: text,
  self: flag,
  online: flag,
  remote_disabled: flag,
  master: flag,
  version: optText,
  ip: text,
  public_ip: optText,
  rtt_ms: optCount,
  status: optional(readMemberStatus),
  resources: optional(readMemberResources),
});

const readFleetPeers = record<FleetPeers>({
  success: flag,
  error: optText,
  fleet: optional(record<{ name: string; is_master: boolean }>({ name: text, is_master: flag })),
  members: optional(list(readFleetMember)),
});

const readPeerRpc = record<FleetPeerRpcResult>({ success: flag, error: optText, data: anything });
const readPeerAction = record<FleetPeerActionResult>({ success: flag, id: optional(textOrNumber), error: optText });
const readPeerCommand = record<FleetPeerCommandResult>({
  success: flag,
  error: optText,
  state: optText,
  data: anything,
  result: optText,
});

// Probes and lookups --------------------------------------------------------------------

const readPingReply = record<PingReply>({
  seq: count,
  ok: flag,
  rtt: optCount,
  ttl: optCount,
  status: text,
  ip: optText,
  at: optCount,
});

const readPingResult = record<PingResult>({
  host: text,
  ip: text,
  sent: count,
  recv: count,
  avg: count,
  min: count,
  max: count,
  elapsed_ms: count,
  replies: list(readPingReply),
});

// a hop without a round trip did not answer
const readTraceHop = record<TraceHop>({ hop: count, ip: text, host: optText, rtt: numberOr(-1) });
const readDevice = record<NetworkDevice>({ ip: text, mac: text, type: text });

// ---------------------------------------------------------------------------------------

/** Results whose members nobody reads: taken as they come. */
const unread: Reader<unknown> = anything;

/**
 * The reader of each method's result. Most answers that are not a record read as a record
 * of defaults (an empty list, a refused change); the few whose callers treat such an
 * answer as a failed call reject instead (`strict`).
 */
export const resultReaders: { readonly [M in ServiceMethod]: Reader<ServiceResult<M>> } = {
  get_firewall_apps: readAppList,
  get_prompts: readPromptList,
  decide: readServiceAck,
  forget_apps: record<ServiceAck & { forgotten?: number }>({ ...ackFields, forgotten: optCount }),
  get_app_connections: strict(readAppConnections, 'get_app_connections'),
  get_app_parents: record<{ parents?: AppParent[] }>({ parents: optional(list(readAppParent)) }),
  get_identity_history: record<{ changes?: IdentityChange[] }>({ changes: optional(list(readIdentityChange)) }),
  block_ip: readServiceAck,
  get_blocked_ips: record<{ ips?: string[] }>({ ips: optional(list(text)) }),
  get_firewall_mode: strict(readModeStatus, 'get_firewall_mode'),
  set_firewall_mode: readServiceAck,
  get_icmp: readOn,
  set_icmp: unread,
  get_network_advertise: readOn,
  set_network_advertise: unread,
  reset_firewall: readServiceAck,
  get_live_traffic: readLiveTraffic,
  get_analytics: readAnalytics,
  get_breakdown: readBreakdown,
  get_user_usage: readUserUsage,
  get_connections: readGeoConnections,
  get_sessions: record<{ sessions?: ServiceSession[] }>({ sessions: optional(list(readSession)) }),
  get_session_log: record<{ entries?: SessionLogEntry[] }>({ entries: optional(list(readSessionLogEntry)) }),
  get_local_addresses: readLocalAddresses,
  get_port_rules: record<{ rules?: PortRule[]; error?: string }>({
    rules: optional(list(readPortRule)),
    error: optText,
  }),
  set_port_rule: readServiceAck,
  get_update: strict(readUpdateStatus, 'get_update'),
  apply_update: readServiceAck,
  get_web_config: readWebConfig,
  set_web_config: readServiceAck,
  get_fleet: readMembership,
  fleet_pair: readInvite,
  fleet_leave: readServiceAck,
  fleet_peers: readFleetPeers,
  fleet_peer_rpc: readPeerRpc,
  fleet_peer_action: readPeerAction,
  fleet_peer_command: readPeerCommand,
  ping: record<{ results?: PingResult[] }>({ results: optional(list(readPingResult)) }),
  traceroute: record<{ hops?: TraceHop[] }>({ hops: optional(list(readTraceHop)) }),
  test_port: record<{ status: string; latency_ms?: number }>({ status: text, latency_ms: optCount }),
  scan_ports: record<{ open?: number[] }>({ open: optional(list(count)) }),
  whois: record<{ text: string; server: string }>({ text, server: text }),
  get_geoip: record<{ ip: string; code: string; country: string; private: boolean }>({
    ip: text,
    code: text,
    country: text,
    private: flag,
  }),
  get_network_devices: record<{ devices?: NetworkDevice[] }>({ devices: optional(list(readDevice)) }),
  get_public_ip: record<{ ip: string; via: string }>({ ip: text, via: text }),
};

/** The result of `method` as its contract type (see `resultReaders`). */
export function readResult<M extends ServiceMethod>(method: M, raw: unknown): ServiceResult<M> {
  return resultReaders[method].read(raw);
}

/** True when an answer of `method` is well-formed as it stands: every member of its contract type. */
export function isResult<M extends ServiceMethod>(method: M, raw: unknown): raw is ServiceResult<M> {
  return resultReaders[method].is(raw);
}
