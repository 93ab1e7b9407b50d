// What the poll benchmark runs: the live source, the client and the floor's comparison,
// bundled into one module as the page build bundles them (see snapshot.bench.ts).
export { FirewallSource } from '../web/shell/live/source';
export { sameServiceApp } from '../web/shell/live/records';
export { serviceClient } from '../web/shell/service/client';
