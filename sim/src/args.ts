// Command line of ovra-sim.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Params } from './errors.js';
import { CONTROL_HELP } from './control.js';
import { FAULT_KINDS } from './faults.js';
import { newToken } from './http-road.js';

export interface Options {
  runDir: string;
  httpEnabled: boolean;
  httpHost: string;
  httpPort: number;
  token: string;
  webChanges: boolean;
  seed: number;
  apps: number;
  paceSec: number;
  sessionId: number;
  record: string | undefined;
  faults: Params[];
  webRoot: string;
  fleetPeers: number;
  probeDelay: number;
}

/** The repository root, found from this file (sim/dist/args.js). */
const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export const HELP = `ovra-sim: a simulated Ovra firewall service for the desktop interface and its tests.

Usage: ovra-sim [options]

  --run-dir DIR        folder of the service socket DIR/FirewallService and the control
                       socket DIR/ovra-sim.control (created 0755 when missing);
                       default \${OVRA_RUN_DIR:-/run/ovra}
  --http HOST:PORT     serve the browser road on a loopback address (127.0.0.1, ::1 or
                       localhost); PORT 0 picks a free port. Without it web access starts
                       off (set_web_config turns it on)
  --token TEXT         the web-access token (default: 32 random bytes, base64url)
  --web-changes on|off browser sessions may change settings (default on; off gives the
                       service's read-only behaviour: 403 for every changing method)
  --web-root DIR       the built pages to serve (default web/dist of this repository)
  --seed N             seed of the world (default 1): same seed, same world
  --apps N             number of applications (default 36; 10,000 and more work)
  --pace SEC           seconds of service time between connection requests (default 30;
                       0: none arrive by themselves)
  --session-id N       session id listed as the simulator's own session (default: the
                       audit session id of this process, else 1)
  --fleet N            simulated fleet peers (default 3; 0: this PC starts in no fleet)
  --probe-delay F      scale of the time that probes (ping, traceroute, port tests, scans,
                       WHOIS) take to answer (default 1; 0 answers at once)
  --record FILE        append every request received, one JSON line each:
                       {"t","road","method","raw","raw_b64"} plus, on the browser road,
                       "authorization" (present or not; never its value) and "status"
  --fault JSON         a fault switch at start-up (repeatable), e.g.
                       --fault '{"kind":"delay","method":"get_prompts","ms":500}'
  --help               this text

When ready, one JSON line goes to standard output:
  {"ready":true,"socket":...,"control":...,"http":"http://127.0.0.1:P","link":"http://127.0.0.1:P/#token=..."}
("http" and "link" are null while web access is off). Nothing else is written there, and the
token appears nowhere but in that link. SIGINT or SIGTERM stops the simulator.

Browser road: GET serves the pages (no token; unknown page paths give index.html);
POST /rpc needs "Authorization: Bearer <token>". 401: missing or wrong token; 429: after 5
different refused tokens within 60 s (a token sent again, or none, counts once) the client
address is locked out for 60 s (service clock); 403: a
changing method while browser changes are off (fleet_peer_rpc counts as the method it
carries); 413: a body over 1 MiB. JSON-RPC errors: -32700 not JSON, -32600 not a request,
-32601 unknown method, -32602 bad params.

Fault switches: {"kind": K, "method": name or "*" (default), "road": "socket" | "http" |
"any" (default; http_status: http), "times": N (default: until cleared), "skip": N (let
the first N matching requests through first; default 0)} with K one of
${FAULT_KINDS.join(', ')}:
  delay {ms}        answer after ms (default 1000)
  hang              never answer (the connection stays open)
  error {error}     a JSON-RPC error answer; error is a string or an object
  malformed         an answer that is not JSON
  empty             an empty answer
  huge {bytes}      the real answer plus a padding member of that size (default 3.5 MiB)
  invalid_utf8      the real answer with ill-formed UTF-8 inside a string
  refuse            the road stops listening (method must be "*") until cleared
  http_status {status}  the browser road answers that HTTP status (default 500)
  patch {set, unset}    the real answer with members changed: set maps member paths to the
                    values they take, unset lists member paths to remove. A path is member
                    names and list indexes joined by ".", "*" for every entry, e.g.
                    {"kind":"patch","method":"get_firewall_apps","set":{"apps.*.name":7}},
                    {"kind":"patch","method":"get_firewall_mode","set":{"enforcement_error":"driver stopped"}},
                    {"kind":"patch","method":"get_update","unset":["announcement"]}

${CONTROL_HELP}
`;

function fail(msg: string): never {
  throw new Error(msg);
}

function intArg(name: string, v: string, min: number, max: number): number {
  if (!/^-?\d+$/.test(v)) fail(`${name}: a whole number, not ${JSON.stringify(v)}`);
  const n = Number(v);
  if (n < min || n > max) fail(`${name}: from ${min} to ${max}`);
  return n;
}

function ownSessionId(): number {
  try {
    const v = Number(readFileSync('/proc/self/sessionid', 'utf8').trim());
    if (Number.isInteger(v) && v >= 0 && v < 4294967295) return v;
  } catch {
    /* no audit session: fall back */
  }
  return 1;
}

export function parseArgs(argv: string[], env: NodeJS.ProcessEnv = process.env): Options | 'help' {
  const o: Options = {
    runDir: env.OVRA_RUN_DIR || '/run/ovra',
    httpEnabled: false,
    httpHost: '127.0.0.1',
    httpPort: 8765,
    token: '',
    webChanges: true,
    seed: 1,
    apps: 36,
    paceSec: 30,
    sessionId: -1,
    record: undefined,
    faults: [],
    webRoot: resolve(repoRoot, 'web/dist'),
    fleetPeers: 3,
    probeDelay: 1,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i] as string;
    if (a === '--help' || a === '-h') return 'help';
    const eq = a.indexOf('=');
    const name = a.startsWith('--') && eq > 0 ? a.slice(0, eq) : a;
    const value = (): string => {
      if (a.startsWith('--') && eq > 0) return a.slice(eq + 1);
      const v = argv[++i];
      if (v === undefined) fail(`${name} needs a value`);
      return v;
    };
    switch (name) {
      case '--run-dir':
        o.runDir = resolve(value());
        break;
      case '--http': {
        const v = value();
        const m = /^(\[[^\]]+\]|[^:]+):(\d{1,5})$/.exec(v);
        if (!m) fail(`--http: HOST:PORT, not ${JSON.stringify(v)}`);
        const host = (m[1] as string).replace(/^\[|\]$/g, '');
        if (!['127.0.0.1', '::1', 'localhost'].includes(host))
          fail('--http: loopback addresses only (127.0.0.1, ::1, localhost)');
        o.httpHost = host === 'localhost' ? '127.0.0.1' : host;
        o.httpPort = intArg('--http port', m[2] as string, 0, 65535);
        o.httpEnabled = true;
        break;
      }
      case '--token': {
        const v = value();
        if (!/^[\x21-\x7e]{8,512}$/.test(v)) fail('--token: 8 to 512 visible ASCII characters');
        o.token = v;
        break;
      }
      case '--web-changes': {
        const v = value();
        if (v !== 'on' && v !== 'off') fail('--web-changes: on or off');
        o.webChanges = v === 'on';
        break;
      }
      case '--web-root':
        o.webRoot = resolve(value());
        break;
      case '--seed':
        o.seed = intArg('--seed', value(), 0, 2 ** 31);
        break;
      case '--apps':
        o.apps = intArg('--apps', value(), 0, 200_000);
        break;
      case '--pace':
        o.paceSec = intArg('--pace', value(), 0, 86_400);
        break;
      case '--session-id':
        o.sessionId = intArg('--session-id', value(), 0, 4294967294);
        break;
      case '--fleet':
        o.fleetPeers = intArg('--fleet', value(), 0, 64);
        break;
      case '--probe-delay': {
        const v = Number(value());
        if (!Number.isFinite(v) || v < 0 || v > 100) fail('--probe-delay: a number from 0 to 100');
        o.probeDelay = v;
        break;
      }
      case '--record':
        o.record = resolve(value());
        break;
      case '--fault': {
        let f: unknown;
        try {
          f = JSON.parse(value());
        } catch {
          fail('--fault: a JSON object');
        }
        if (typeof f !== 'object' || f === null || Array.isArray(f)) fail('--fault: a JSON object');
        o.faults.push(f as Params);
        break;
      }
      default:
        fail(`unknown option ${JSON.stringify(a)} (see --help)`);
    }
  }
  if (!o.token) o.token = newToken();
  if (o.sessionId < 0) o.sessionId = ownSessionId();
  return o;
}
