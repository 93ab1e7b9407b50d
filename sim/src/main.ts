// Entry of ovra-sim: parse the command line, start the three sockets, print the ready line.
import { parseArgs, HELP } from './args.js';
import { Service } from './service.js';

async function main(): Promise<void> {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`ovra-sim: ${(e as Error).message}\n`);
    process.exit(2);
  }
  if (opts === 'help') {
    process.stdout.write(HELP);
    return;
  }
  let service: Service;
  try {
    service = new Service(opts);
  } catch (e) {
    process.stderr.write(`ovra-sim: ${(e as Error).message}\n`);
    process.exit(2);
  }
  try {
    await service.start();
  } catch (e) {
    process.stderr.write(`ovra-sim: ${(e as Error).message}\n`);
    await service.stop().catch(() => undefined);
    process.exit(1);
  }
  // Signal handlers go in before the ready line: a reader of that line may stop us at once.
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    service.stop().finally(() => process.exit(0));
    setTimeout(() => process.exit(0), 3000).unref();
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  const web = service.web.config();
  process.stdout.write(
    JSON.stringify({
      ready: true,
      socket: service.socketPath,
      control: service.controlPath,
      http: web.running ? web.url : null,
      link: web.running ? service.web.link() : null,
    }) + '\n',
  );
  process.stderr.write(`ovra-sim: serving ${service.socketPath} (${opts.apps} applications, seed ${opts.seed})\n`);
  process.on('uncaughtException', (e) => process.stderr.write(`ovra-sim: unexpected: ${e.stack ?? e}\n`));
  process.on('unhandledRejection', (e) => process.stderr.write(`ovra-sim: unexpected: ${(e as Error)?.stack ?? e}\n`));
}

void main();
