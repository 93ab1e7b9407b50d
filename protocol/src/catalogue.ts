// The firewall service's method set: every method's params and result records and the
// code sets used inside them. Both the pages and the simulated service import this
// package, so the two cannot drift apart. It holds types and plain constants only: no DOM,
// no node imports.
//
// Conventions of every record: members ending in `_ms` (and `at`, `expires`) are ms since
// the epoch; `now_sec`, `last_seen` and the bucket member `t` are seconds since the epoch;
// `duration_sec` is seconds; rates are kbit/s; members beginning with `bytes` count bytes.
// Callers treat an absent member (or null) as the default named beside it.

// ---------------------------------------------------------------------------------------
// Code sets

/** Verdict of an application. */
export const AppVerdict = { pending: 0, allowed: 1, blocked: 2 } as const;
export type AppVerdict = (typeof AppVerdict)[keyof typeof AppVerdict];

/** Decision codes sent with `decide`. Allow for one hour is `allowAlways` with duration_sec 3600. */
export const DecisionCode = { allowOnce: 1, allowAlways: 2, block: 3 } as const;
export type DecisionCode = (typeof DecisionCode)[keyof typeof DecisionCode];
/** The only `duration_sec` that goes with `decide` (with decision 2): allow for one hour. */
export const ALLOW_HOUR_SEC = 3600;

/** Firewall posture numbers; the pages call them "click", "ask", "all" and "open". */
export const FirewallMode = { click: 0, ask: 1, all: 2, open: 3 } as const;
export type FirewallMode = (typeof FirewallMode)[keyof typeof FirewallMode];
export const FIREWALL_MODE_NAMES = ['click', 'ask', 'all', 'open'] as const;

/** Prompt kinds of `ServicePrompt`; a prompt of any other kind is not read. */
export const PromptKind = { connectionRequest: 0, appChanged: 2, sessionNotice: 3 } as const;
export type PromptKind = (typeof PromptKind)[keyof typeof PromptKind];

/** Pseudo-path prefixes: identifiers of things that are not executable files. */
export const KERNEL_UDP_PREFIX = 'ovra:kernel-udp:';
export const PSEUDO_PATH_PREFIXES = ['ovra:', 'session:'] as const;
/** The kernel's own identity: two backslashes, "kernel", a backslash, "system". */
export const KERNEL_SYSTEM_PATH = '\\\\kernel\\system';

/**
 * True for paths that name no executable file (no icon, no hash, no reputation):
 * the kernel path in any letter case, and identities that begin "ovra:" or "session:".
 */
export function isPseudoPath(path: string): boolean {
  return path.toLowerCase() === KERNEL_SYSTEM_PATH || PSEUDO_PATH_PREFIXES.some((p) => path.startsWith(p));
}

export type AnalyticsRange = '24h' | '7d' | '30d';
export const ANALYTICS_RANGES: readonly AnalyticsRange[] = ['24h', '7d', '30d'];
export type PortProtocol = 'tcp' | 'udp';
export type PortRuleAction = 'allow' | 'block' | 'remove';
export type FleetPairAction = 'create' | 'join';
export type FleetPeerActionName = 'ping' | 'traceroute' | 'test_port';
/** `state` of `fleet_peer_command`: "queued" while pending, "completed", any other word a failure. */
export type FleetCommandState = 'queued' | 'completed' | (string & {});

// ---------------------------------------------------------------------------------------
// Shared records

/** Result of every method that changes something; only success true means done. */
export interface ServiceAck {
  success: boolean;
  error?: string;
}

/** An empty params object: the method needs nothing. */
export type NoParams = Record<string, never>;

// Applications and decisions ------------------------------------------------------------

export interface ServiceApp {
  path: string;
  name: string;
  verdict: AppVerdict;
  informational?: boolean;
  signed?: boolean;
  signer?: string;
  publisher?: string;
  rate_in?: number;
  rate_out?: number;
  active?: boolean;
  bytes_in?: number;
  bytes_out?: number;
  connections?: number;
  last_seen?: number;
  restricted_ips?: number;
  restricted_addresses?: string[];
  system?: boolean;
  family?: string;
  exe_missing?: boolean;
}

export interface AppList {
  apps?: ServiceApp[];
  now_sec?: number;
}

export interface ServicePrompt {
  kind: PromptKind | number;
  path: string;
  name?: string;
  detail?: string;
  first_seen_ms?: number;
  outbound?: boolean;
  remote_ip?: string;
  remote_port?: number;
  trigger_name?: string;
  trigger_path?: string;
  trigger_pid?: number;
}

export interface PromptList {
  prompts?: ServicePrompt[];
}

export interface Destination {
  ip: string;
  port: number;
  host?: string;
  country?: string;
  code?: string;
  bytes_in?: number;
  bytes_out?: number;
  blocked?: number;
}

export interface ProcessTraffic {
  pid: number;
  bytes_in?: number;
  bytes_out?: number;
}

export interface AppConnections {
  path?: string;
  dests?: Destination[];
  procs?: ProcessTraffic[];
}

export interface AppParent {
  path: string;
  /** Empty: callers show the path. */
  name: string;
  running: boolean;
  launches: number;
}

export interface IdentityChange {
  at: number;
  detail: string;
}

// Mode and posture ----------------------------------------------------------------------

export interface ModeStatus {
  /** Ignored unless it is a number. */
  mode?: FirewallMode | number;
  enforcement_error?: string;
  requested_revision?: number;
  applied_revision?: number;
  notification_warning?: string;
  expires_ms?: number;
  now_ms?: number;
}

// Live traffic and analytics ------------------------------------------------------------

export interface LiveTraffic {
  download_kbps?: number;
  upload_kbps?: number;
  active_connections?: number;
  blocked_packets?: number;
}

export interface AnalyticsBucket {
  t: number;
  bytes_in: number;
  bytes_out: number;
}

export interface AnalyticsTopApp {
  name: string;
  bytes_in: number;
  bytes_out: number;
  bytes_prior?: number;
}

export interface Analytics {
  buckets?: AnalyticsBucket[];
  top_apps?: AnalyticsTopApp[];
}

export interface BreakdownHost {
  ip: string;
  code?: string;
  bytes: number;
}

export interface BreakdownService {
  port: number;
  bytes: number;
}

export interface Breakdown {
  hosts?: BreakdownHost[];
  services?: BreakdownService[];
}

export interface UserUsageEntry {
  user: string;
  bytes_in: number;
  bytes_out: number;
}

export interface UserUsage {
  users?: UserUsageEntry[];
}

export interface GeoCountry {
  code: string;
  name: string;
  lat: number;
  lon: number;
  bytes: number;
  connections: number;
}

export interface GeoHome {
  code: string;
  lat: number;
  lon: number;
}

export interface GeoConnections {
  countries?: GeoCountry[];
  home?: GeoHome | null;
}

// Sessions ------------------------------------------------------------------------------

export interface ServiceSession {
  user: string;
  remote: boolean;
  client_ip?: string;
  client_name?: string;
  session_id: number;
}

export interface SessionLogEntry {
  at: number;
  user: string;
  remote: boolean;
  logon: boolean;
  client_ip?: string;
  client_name?: string;
  session_id: number;
}

// Ports and addresses -------------------------------------------------------------------

export interface ListeningPort {
  proto: PortProtocol;
  port: number;
  family: 4 | 6;
  address: string;
  process: string;
  pid: number;
  path: string;
  system: boolean;
}

export interface AdapterAddress {
  adapter: string;
  family: string | number;
  ip: string;
  prefix: number;
}

export interface LocalAddresses {
  ports?: ListeningPort[];
  addresses?: AdapterAddress[];
}

export interface PortRule {
  name: string;
  label: string;
  protocol: PortProtocol;
  port: number;
  ports: string;
  inbound: boolean;
  allow: boolean;
  enabled: boolean;
  ours: boolean;
  automatic: boolean;
}

// Update and web access -----------------------------------------------------------------

export interface UpdateAnnouncement {
  enabled: boolean;
  title: string;
  message: string;
  /** Empty: no link. */
  link_url: string;
  /** Absent: "Learn more". */
  link_text?: string;
  updated_at?: string | number;
}

export interface UpdateStatus {
  running: string;
  available: string;
  update_available: boolean;
  ahead: boolean;
  /** Not read by the pages, as `requested` and `configured`. */
  policy: string;
  requested: boolean;
  configured: boolean;
  announcement?: UpdateAnnouncement;
}

/** What callers use when `get_update` fails: no banner. */
export const STANDBY_UPDATE_STATUS: UpdateStatus = {
  running: '0.1.19',
  available: '',
  policy: 'notify',
  update_available: false,
  ahead: false,
  requested: false,
  configured: false,
};

export interface WebConfig {
  enabled: boolean;
  /** Absent when the service names no port; callers keep the one they show. */
  port?: number;
  running: boolean;
  url: string;
  token: string;
  allow_changes: boolean;
  requests: number;
  rejected: number;
  last_error: string;
}

/** The forms of `set_web_config`: exactly one per call. */
export type SetWebConfigParams =
  | { enabled: true; port: number }
  | { enabled: false }
  | { port: number }
  | { regenerate_token: true }
  | { allow_changes: boolean };

// Fleet ---------------------------------------------------------------------------------

export interface FleetMembership {
  fleet_name?: string;
  machine: string;
  fleet_id?: string;
  enabled?: boolean;
}

export interface FleetInvite {
  success: boolean;
  error?: string;
  code?: string;
  expires?: number;
}

export interface FleetMemberStatus {
  mode?: FirewallMode | number;
  apps?: number;
  blocked?: number;
}

export interface FleetMemberResources {
  cpu?: number;
  ram_used?: number;
  ram_total?: number;
}

export interface FleetMember {
  machine: string;
  hostname: string;
  self: boolean;
  online: boolean;
  remote_disabled: boolean;
  master: boolean;
  version?: string;
  ip: string;
  public_ip?: string;
  rtt_ms?: number;
  status?: FleetMemberStatus;
  resources?: FleetMemberResources;
}

export interface FleetPeers {
  success: boolean;
  error?: string;
  fleet?: { name: string; is_master: boolean };
  members?: FleetMember[];
}

export interface FleetPeerRpcResult<T = unknown> {
  success: boolean;
  error?: string;
  data?: T;
}

export interface FleetPeerActionResult {
  success: boolean;
  id?: string | number;
  error?: string;
}

export interface FleetPeerCommandResult {
  success: boolean;
  error?: string;
  state?: FleetCommandState;
  data?: unknown;
  result?: string;
}

// Probes and lookups --------------------------------------------------------------------

export interface PingReply {
  seq: number;
  ok: boolean;
  rtt?: number;
  ttl?: number;
  status: string;
  ip?: string;
  at?: number;
}

export interface PingResult {
  host: string;
  ip: string;
  sent: number;
  recv: number;
  avg: number;
  min: number;
  max: number;
  elapsed_ms: number;
  replies: PingReply[];
}

export interface TraceHop {
  hop: number;
  ip: string;
  host?: string;
  rtt: number;
}

export interface NetworkDevice {
  ip: string;
  mac: string;
  type: string;
}

// ---------------------------------------------------------------------------------------
// Params

export interface PathParams {
  path: string;
}

export interface DecideParams {
  path: string;
  decision: DecisionCode;
  duration_sec?: typeof ALLOW_HOUR_SEC;
}

export type ForgetAppsParams = { path: string } | { paths: string[] };

export interface IdentityHistoryParams {
  path: string;
  limit: number;
}

export interface BlockIpParams {
  ip: string;
  on: boolean;
  app_path?: string;
}

export interface SetFirewallModeParams {
  mode: FirewallMode;
  duration_sec: number;
}

export interface OnParams {
  on: boolean;
}

export interface SetPortRuleParams {
  port: number;
  protocol: PortProtocol;
  inbound: boolean;
  action: PortRuleAction;
  label?: string;
}

export type FleetPairParams = { action: 'create' } | { action: 'join'; code: string };

export interface FleetPeerRpcParams {
  target: string;
  method: string;
  params: Record<string, unknown>;
}

/** Params of a probe queued on a peer (the peer accepts narrower ranges than this PC). */
export type FleetPeerProbeParams =
  | { host: string; count: number; timeout_ms: number }
  | { host: string; max_hops: number; timeout_ms: number }
  | { host: string; port: number; timeout_ms: number };

export interface FleetPeerActionParams {
  target: string;
  action: FleetPeerActionName;
  params: FleetPeerProbeParams;
}

export interface FleetPeerCommandParams {
  target: string;
  id: string | number;
}

/** `ping` as a probe; `{}` is the availability probe and answers too. */
export interface PingParams {
  hosts?: string[];
  count?: number;
  timeout_ms?: number;
  size?: number;
}

export interface TracerouteParams {
  host: string;
  max_hops?: number;
  resolve?: boolean;
  timeout_ms?: number;
  size?: number;
}

export interface TestPortParams {
  host: string;
  port: number;
  protocol?: PortProtocol;
}

export interface ScanPortsParams {
  host: string;
  ports: string;
  concurrency?: number;
  timeout_ms?: number;
  retries?: number;
}

// ---------------------------------------------------------------------------------------
// The method map: method name -> {params, result}

export interface ServiceMethods {
  // Applications and decisions
  get_firewall_apps: { params: NoParams; result: AppList };
  get_prompts: { params: NoParams; result: PromptList };
  decide: { params: DecideParams; result: ServiceAck };
  forget_apps: { params: ForgetAppsParams; result: ServiceAck & { forgotten?: number } };
  get_app_connections: { params: PathParams; result: AppConnections };
  get_app_parents: { params: PathParams; result: { parents?: AppParent[] } };
  get_identity_history: { params: IdentityHistoryParams; result: { changes?: IdentityChange[] } };
  block_ip: { params: BlockIpParams; result: ServiceAck };
  get_blocked_ips: { params: NoParams; result: { ips?: string[] } };
  // Mode and posture
  get_firewall_mode: { params: NoParams; result: ModeStatus };
  set_firewall_mode: { params: SetFirewallModeParams; result: ServiceAck };
  get_icmp: { params: NoParams; result: { on: boolean } };
  set_icmp: { params: OnParams; result: unknown };
  get_network_advertise: { params: NoParams; result: { on: boolean } };
  set_network_advertise: { params: OnParams; result: unknown };
  reset_firewall: { params: { confirm: true }; result: ServiceAck };
  // Live traffic and analytics
  get_live_traffic: { params: NoParams; result: LiveTraffic };
  get_analytics: { params: { range: AnalyticsRange }; result: Analytics };
  get_breakdown: { params: NoParams; result: Breakdown };
  get_user_usage: { params: NoParams; result: UserUsage };
  get_connections: { params: NoParams; result: GeoConnections };
  // Sessions
  get_sessions: { params: NoParams; result: { sessions?: ServiceSession[] } };
  get_session_log: { params: { limit: number }; result: { entries?: SessionLogEntry[] } };
  // Ports and addresses
  get_local_addresses: { params: NoParams; result: LocalAddresses };
  get_port_rules: { params: { system: boolean }; result: { rules?: PortRule[]; error?: string } };
  set_port_rule: { params: SetPortRuleParams; result: ServiceAck };
  // Update and web access
  get_update: { params: NoParams; result: UpdateStatus };
  apply_update: { params: NoParams; result: ServiceAck };
  get_web_config: { params: NoParams; result: WebConfig };
  set_web_config: { params: SetWebConfigParams; result: ServiceAck };
  // Fleet (never tunnelled)
  get_fleet: { params: NoParams; result: FleetMembership };
  fleet_pair: { params: FleetPairParams; result: FleetInvite };
  fleet_leave: { params: NoParams; result: ServiceAck };
  fleet_peers: { params: NoParams; result: FleetPeers };
  fleet_peer_rpc: { params: FleetPeerRpcParams; result: FleetPeerRpcResult };
  fleet_peer_action: { params: FleetPeerActionParams; result: FleetPeerActionResult };
  fleet_peer_command: { params: FleetPeerCommandParams; result: FleetPeerCommandResult };
  // Probes and lookups
  ping: { params: PingParams; result: { results?: PingResult[] } };
  traceroute: { params: TracerouteParams; result: { hops?: TraceHop[] } };
  test_port: { params: TestPortParams; result: { status: string; latency_ms?: number } };
  scan_ports: { params: ScanPortsParams; result: { open?: number[] } };
  whois: { params: { query: string }; result: { text: string; server: string } };
  get_geoip: {
    params: { ip: string };
    result: { ip: string; code: string; country: string; private: boolean };
  };
  get_network_devices: { params: NoParams; result: { devices?: NetworkDevice[] } };
  get_public_ip: { params: NoParams; result: { ip: string; via: string } };
}

export type ServiceMethod = keyof ServiceMethods;
export type ServiceParams<M extends ServiceMethod> = ServiceMethods[M]['params'];
export type ServiceResult<M extends ServiceMethod> = ServiceMethods[M]['result'];

/** Every method of the set, in catalogue order. */
export const SERVICE_METHODS = [
  'get_firewall_apps',
  'get_prompts',
  'decide',
  'forget_apps',
  'get_app_connections',
  'get_app_parents',
  'get_identity_history',
  'block_ip',
  'get_blocked_ips',
  'get_firewall_mode',
  'set_firewall_mode',
  'get_icmp',
  'set_icmp',
  'get_network_advertise',
  'set_network_advertise',
  'reset_firewall',
  'get_live_traffic',
  'get_analytics',
  'get_breakdown',
  'get_user_usage',
  'get_connections',
  'get_sessions',
  'get_session_log',
  'get_local_addresses',
  'get_port_rules',
  'set_port_rule',
  'get_update',
  'apply_update',
  'get_web_config',
  'set_web_config',
  'get_fleet',
  'fleet_pair',
  'fleet_leave',
  'fleet_peers',
  'fleet_peer_rpc',
  'fleet_peer_action',
  'fleet_peer_command',
  'ping',
  'traceroute',
  'test_port',
  'scan_ports',
  'whois',
  'get_geoip',
  'get_network_devices',
  'get_public_ip',
] as const satisfies readonly ServiceMethod[];

/** Methods that change something in the service (a read-only browser session may not call them). */
export const CHANGING_METHODS = [
  'decide',
  'forget_apps',
  'block_ip',
  'set_firewall_mode',
  'set_icmp',
  'set_network_advertise',
  'reset_firewall',
  'set_port_rule',
  'apply_update',
  'set_web_config',
  'fleet_pair',
  'fleet_leave',
] as const satisfies readonly ServiceMethod[];

/** Methods that always go to this PC's own service, never through the fleet tunnel. */
export function isFleetLocalMethod(method: string): boolean {
  return method.startsWith('fleet_') || method === 'get_fleet';
}

/** Compile-time check: the list above names every method of the map. */
type AssertNever<T extends never> = T;
export type EveryMethodListed = AssertNever<Exclude<ServiceMethod, (typeof SERVICE_METHODS)[number]>>;
