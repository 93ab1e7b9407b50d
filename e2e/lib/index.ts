// The end-to-end harness in one import.
export { ensureSimBuilt } from './build.js';
export { CHROMIUM_FLAGS, findChromium, launchChromium, pauseClockAhead } from './chromium.js';
export { SimControl, type FaultSpec, type LoggedRequest } from './control.js';
export { call, exchangeRaw, rpc, type RawExchange, type RpcAnswer } from './framing.js';
export { buildProbePages, PROBE_ENTRY } from './probe.js';
export { answerWaitingApps, REPO_ROOT, SIM_BIN, startSim, type ReadyLine, type Sim, type SimOptions } from './sim.js';
export { startXvfb, type VirtualDisplay } from './xvfb.js';
export { TrayHost, type MenuItem } from './tray.js';
