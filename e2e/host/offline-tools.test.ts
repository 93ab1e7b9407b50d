// The Time lens and what the offline tools need of the real desktop host, under Xvfb against
// ovra-sim, in a fixed time zone (TZ): a world clock is added and kept in the host's store
// file; an alarm for the current minute rings at once through the page's notification
// constructor, the host's notification plugin and libnotify to the desktop's notification
// daemon, seen as the Notify call on the test's session bus; and a text the page copied in a
// click is read back and cleared later without one, as the self-clearing copy of passwords
// and keys does 30 s after the click. The keypair generator's Download saves its key into
// the user's download folder (XDG, from user-dirs.dirs), private to the user, never over an
// existing file, and tells the user the path; a download of an outside address is refused.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureSimBuilt } from '../lib/build.js';
import { buildPageScript } from '../lib/probe.js';
import { artifactsDir, Desktop, Host, hostBinary, sleep, waitFor as until, WebDriver } from '../lib/host.js';
import { answerWaitingApps, REPO_ROOT, startSim, type Sim } from '../lib/sim.js';

const haveHost = existsSync(hostBinary);
const notificationDaemon = '/usr/lib/notification-daemon/notification-daemon';

describe.skipIf(!haveHost || !existsSync(notificationDaemon))(
  'the Time lens and the offline tools in the desktop host',
  () => {
    let desktop: Desktop;
    let sim: Sim;
    let host: Host;
    let wd: WebDriver;
    let monitor: ChildProcess | undefined;
    let daemon: ChildProcess | undefined;
    let seen = '';
    let keypairScript = '';
    // The user's download folder as user-dirs.dirs names it; missing until the first download.
    const downloads = () => join(host.dir, 'saved files');

    const storeFile = (key: string) =>
      join(host.dir, 'local', 'pro.kelv.ovra', 'store', `${key.replaceAll('.', '_')}.json`);
    const stored = (key: string): unknown => {
      try {
        return JSON.parse(readFileSync(storeFile(key), 'utf8'));
      } catch {
        return undefined;
      }
    };

    async function js<T>(script: string, args: unknown[] = []): Promise<T> {
      try {
        return await wd.execute<T>(script, args);
      } catch {
        return wd.execute<T>(script, args);
      }
    }

    /** Types into a field the way React sees typing, then clicks the button after it whose text is `button`. */
    const fill = (css: string, value: string) =>
      js(
        `const el = document.querySelector(arguments[0]);
       const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));`,
        [css, value],
      );
    const clickText = (scopeCss: string, text: string, index = 0) =>
      js(
        `const found = [...document.querySelectorAll(arguments[0] + ' [role="button"], ' + arguments[0] + ' button')].filter((b) => b.textContent === arguments[1]);
       found[arguments[2]].click();`,
        [scopeCss, text, index],
      );

    beforeAll(async () => {
      ensureSimBuilt();
      keypairScript = await buildPageScript(join(REPO_ROOT, 'e2e/fixtures/keypair-overlay.tsx'));
      desktop = await Desktop.start();
      sim = await startSim({ http: false, pace: 0 });
      // The world's own connection requests are answered first, so no card covers the lens.
      await answerWaitingApps(sim);
      // A desktop notification daemon on the test's display and bus, and a monitor of the calls to it.
      daemon = spawn(notificationDaemon, ['--replace'], { env: { ...process.env, ...desktop.env() }, stdio: 'ignore' });
      await until('the notification daemon on the bus', async () => {
        const r = await desktop.run('gdbus', [
          'call',
          '--session',
          '--dest',
          'org.freedesktop.DBus',
          '--object-path',
          '/org/freedesktop/DBus',
          '--method',
          'org.freedesktop.DBus.NameHasOwner',
          'org.freedesktop.Notifications',
        ]);
        return r.out.includes('true') ? true : undefined;
      });
      monitor = spawn(
        'dbus-monitor',
        ['--address', desktop.busAddress, "interface='org.freedesktop.Notifications',member='Notify'"],
        {
          stdio: ['ignore', 'pipe', 'ignore'],
        },
      );
      monitor.stdout?.on('data', (d: Buffer) => (seen += d.toString()));
      host = await Host.start(desktop, {
        env: { OVRA_RUN_DIR: sim.runDir, TZ: 'Asia/Tokyo' },
        prepare: (dir) =>
          writeFileSync(
            join(dir, 'config', 'user-dirs.dirs'),
            `XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="${join(dir, 'saved files')}"\n`,
          ),
      });
      wd = await WebDriver.attach(host);
      await until('the main page', async () =>
        (await js<boolean>(`return !!document.querySelector('[data-view="main"]')`).catch(() => false))
          ? true
          : undefined,
      );
    });

    afterAll(async () => {
      await wd?.close();
      await host?.stop();
      monitor?.kill();
      daemon?.kill();
      await desktop?.stop();
      await sim?.stop();
    });

    it('keeps a world clock in the store and rings an alarm as a desktop notification', async () => {
      await js(
        `[...document.querySelectorAll('nav[aria-label="Lenses"] button')].find((b) => b.textContent === 'Time').click();`,
      );
      await until('the Time lens', async () =>
        (await js<boolean>(`return !!document.querySelector('[data-lens="clock"]')`)) ? true : undefined,
      );
      expect(await js<string>(`return document.querySelector('[data-clock]').textContent`)).toContain(
        'Asia/Tokyo · here',
      );

      await fill('[aria-label="Add a clock"]', 'India');
      await clickText('[data-lens="clock"]', 'Add', 0);
      await until('the India clock', async () =>
        (await js<boolean>(`return !!document.querySelector('[data-clock="Asia/Kolkata"]')`)) ? true : undefined,
      );
      expect(await js<string>(`return document.querySelector('[data-clock="Asia/Kolkata"]').textContent`)).toContain(
        ' · -3.5h',
      );
      await until('the clock in the store file', async () =>
        JSON.stringify(stored('ovra.clocks')) === '["Asia/Kolkata"]' ? true : undefined,
      );

      // An alarm for the page's current minute rings as soon as it is added (not in the last
      // seconds of a minute, which could turn before the click).
      const now = async () =>
        js<{ hm: string; s: number }>(
          `const d = new Date(); return { hm: String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0'), s: d.getSeconds() };`,
        );
      let t = await now();
      if (t.s > 50) {
        await sleep((61 - t.s) * 1000);
        t = await now();
      }
      await fill('[aria-label="Alarm time"]', t.hm);
      await fill('[aria-label="Alarm note"]', 'tea with Ravi');
      await clickText('[data-lens="clock"]', 'Add', 1);
      await until('the Notify call on the session bus', async () =>
        seen.includes(`string "Ovra alarm · ${t.hm}"`) ? true : undefined,
      );
      expect(seen).toContain('string "tea with Ravi"');
      expect(seen.match(/member=Notify/g)).toHaveLength(1);
      await until('the alarm drawn as rung', async () =>
        (await js<string>(`return document.querySelector('[data-alarm="0"]').textContent`)).includes('rang')
          ? true
          : undefined,
      );
      expect(stored('ovra.alarms')).toEqual([{ at: t.hm, note: 'tea with Ravi', zone: 'Asia/Tokyo' }]);

      // Another lens and back within the minute: it does not ring again.
      await js(
        `[...document.querySelectorAll('nav[aria-label="Lenses"] button')].find((b) => b.textContent === 'Apps').click();`,
      );
      await sleep(1500);
      await js(
        `[...document.querySelectorAll('nav[aria-label="Lenses"] button')].find((b) => b.textContent === 'Time').click();`,
      );
      await sleep(1500);
      expect(seen.match(/member=Notify/g)).toHaveLength(1);
      await wd.screenshot(join(artifactsDir, 'host-time-lens.png'));
      await desktop.screenshot(join(artifactsDir, 'host-time-alarm-desktop.png'));
    });

    it('lets the page read back and clear what it copied, outside the click that copied it', async () => {
      await js(`const b = document.createElement('button');
      b.id = 'copy-probe';
      b.textContent = 'copy';
      b.style.cssText = 'position:fixed;top:200px;left:400px;z-index:9999';
      document.body.append(b);
      window.__clip = [];
      b.onclick = () => {
        navigator.clipboard.writeText('pw-Xq7!').then(() => window.__clip.push('copied'), (e) => window.__clip.push(String(e)));
        b.remove();
      };`);
      await wd.click('#copy-probe');
      await until('the copy', async () =>
        (await js<string[]>('return window.__clip')).includes('copied') ? true : undefined,
      );
      await sleep(1000);
      const later = await wd.executeAsync<string[]>(`const done = arguments[arguments.length - 1];
      (async () => {
        const held = await navigator.clipboard.readText();
        if (held === 'pw-Xq7!') await navigator.clipboard.writeText('');
        return [held, await navigator.clipboard.readText()];
      })().then(done, (e) => done([String(e)]));`);
      expect(later).toEqual(['pw-Xq7!', '']);
    });

    it("saves the keypair generator's download into the download folder, private and never over a file", async () => {
      await js(keypairScript + '; return true');
      await until('the keypair generator', async () =>
        (await js<boolean>(`return !!document.querySelector('#keypair-overlay [data-tool="keys"]')`))
          ? true
          : undefined,
      );
      await clickText('#keypair-overlay', 'Generate keypair');
      const blockText = (name: string) =>
        js<string>(
          `return document.querySelector('[data-block="' + arguments[0] + '"] [data-testid="key-text"]')?.textContent ?? ''`,
          [name],
        );
      await until(
        'the OpenSSH private key',
        async () =>
          (await blockText('id_ed25519')).startsWith('-----BEGIN OPENSSH PRIVATE KEY-----') ? true : undefined,
        30_000,
      );
      /** A link with `download` over the page, clicked by the user and then removed. */
      const clickDownloadLink = async (href: string, name: string) => {
        await js(
          `const a = document.createElement('a');
          a.id = 'download-link';
          a.href = arguments[0];
          a.download = arguments[1];
          a.textContent = 'download';
          a.style.cssText = 'position:fixed;top:10px;left:10px;z-index:2147483647;background:#fff;padding:8px';
          document.body.append(a);`,
          [href, name],
        );
        await wd.click('#download-link');
        await js(`document.getElementById('download-link').remove();`);
      };
      const privateKey = await blockText('id_ed25519');
      const sshLine = await blockText('id_ed25519.pub');
      expect(existsSync(downloads())).toBe(false);
      const notices = () => seen.match(/string "Download saved"/g)?.length ?? 0;
      const before = notices();

      const download = '#keypair-overlay [data-block="id_ed25519"] button[title="Save as id_ed25519"]';
      await wd.click(download);
      const file = join(downloads(), 'id_ed25519');
      await until('the downloaded key', async () => (existsSync(file) ? true : undefined));
      expect(readFileSync(file, 'utf8')).toBe(privateKey + '\n');
      expect(statSync(file).mode & 0o777).toBe(0o600);
      const read = spawnSync('ssh-keygen', ['-y', '-f', file], { encoding: 'utf8' });
      expect(read.status, read.stderr).toBe(0);
      expect(read.stdout.trim()).toBe(sshLine);
      // The user learns where it went.
      await until('the notification of the saved file', async () => (notices() > before ? true : undefined));
      expect(seen).toContain(`string "${file}"`);

      // Again: a second file beside the first, which stays as it was.
      writeFileSync(join(downloads(), 'id_ed25519 (1)'), 'the user’s own file');
      await wd.click(download);
      const second = join(downloads(), 'id_ed25519 (2)');
      await until('the second download', async () => (existsSync(second) ? true : undefined));
      expect(readFileSync(second, 'utf8')).toBe(privateKey + '\n');
      expect(statSync(second).mode & 0o777).toBe(0o600);
      expect(readFileSync(file, 'utf8')).toBe(privateKey + '\n');
      expect(readFileSync(join(downloads(), 'id_ed25519 (1)'), 'utf8')).toBe('the user’s own file');
      await until('the second notification', async () => (notices() > before + 1 ? true : undefined));
      // No copy of the key is left where the engine wrote it first.
      expect(readdirSync(join(host.dir, 'data', 'pro.kelv.ovra', 'webview', 'downloads'))).toEqual([]);

      // The page's data: address is saved too, its suggested path kept inside the folder.
      await clickDownloadLink('data:application/octet-stream;base64,aGVsbG8K', '../notes.txt');
      await until('the data: download', async () => (readdirSync(downloads()).length === 4 ? true : undefined));
      const notes = readdirSync(downloads()).find((f) => !f.startsWith('id_ed25519')) ?? '';
      expect(notes).toBe('notes.txt');
      expect(readFileSync(join(downloads(), notes), 'utf8')).toBe('hello\n');
      expect(existsSync(join(host.dir, 'notes.txt'))).toBe(false);
      await until('the third notification', async () => (notices() > before + 2 ? true : undefined));

      // A download of an outside address is refused like any outside navigation: no file,
      // the page stays.
      await clickDownloadLink('http://127.0.0.1:9/setup.sh', 'setup.sh');
      await sleep(1500);
      expect(readdirSync(downloads()).sort()).toEqual(['id_ed25519', 'id_ed25519 (1)', 'id_ed25519 (2)', notes].sort());
      expect(await wd.url()).toMatch(/^ovra:\/\/app\//);
      expect(notices()).toBe(before + 3);
      await wd.screenshot(join(artifactsDir, 'host-keypair-download.png'));
    });
  },
);
