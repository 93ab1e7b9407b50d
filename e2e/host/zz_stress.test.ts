import { writeFileSync } from 'node:fs';
import { it } from 'vitest';
import { Desktop, Host, sleep, WebDriver } from '../lib/host.js';

it('stress', async () => {
  const desktop = await Desktop.start();
  const host = await Host.start(desktop);
  const wd = await WebDriver.attach(host);
  const t0 = Date.now();
  const rec: string[] = [];
  try {
    rec.push(JSON.stringify(await wd.executeAsync(`const done = arguments[0];
      const src = "onmessage = (e) => { const cs = e.data.map((c) => c.getContext('2d')); let n = 0;" +
        "const f = () => { for (const ctx of cs) { ctx.clearRect(0, 0, 480, 160);" +
        "for (let k = 0; k < 8; k++) { ctx.beginPath(); ctx.moveTo(0, 80);" +
        "for (let x = 0; x < 480; x += 6) ctx.quadraticCurveTo(x, Math.random() * 160, x + 3, Math.random() * 160);" +
        "ctx.lineTo(480, 160); ctx.lineTo(0, 160); ctx.closePath(); ctx.fillStyle = 'rgba(0,128,255,0.3)'; ctx.fill(); } }" +
        "n++; if (n === 1) postMessage('painted'); (self.requestAnimationFrame || ((g) => setTimeout(g, 16)))(f); };" +
        "(self.requestAnimationFrame || ((g) => setTimeout(g, 16)))(f); };";
      const url = URL.createObjectURL(new Blob([src], { type: 'text/javascript' }));
      const workers = [];
      let painted = 0;
      for (let w = 0; w < ${process.env.STRESS_W ?? 4}; w++) {
        const cs = [];
        for (let i = 0; i < 2; i++) {
          const c = document.createElement('canvas'); c.width = 480; c.height = 160;
          c.style.cssText = 'position:fixed;left:' + (w * 60) + 'px;top:' + (i * 60) + 'px;width:480px;height:160px;z-index:99';
          document.body.appendChild(c); cs.push(c.transferControlToOffscreen());
        }
        const wk = new Worker(url); workers.push(wk);
        wk.onmessage = () => { if (++painted === workers.length) done('all painted'); };
        wk.onerror = (e) => done('error ' + e.message);
        wk.postMessage(cs, cs);
      }
      window.__stress = workers;`)));
    for (let i = 0; i < 60; i++) {
      try {
        await wd.execute<unknown>('return 1;');
        rec.push(`${Date.now() - t0} ok`);
      } catch (e) {
        rec.push(`${Date.now() - t0} ERR ${(e as Error).message}`);
        break;
      }
      await sleep(250);
    }
  } finally {
    writeFileSync('/tmp/hostfix-stress.txt', rec.join('\n') + '\n==HOST ERR\n' + host.stderr);
    await wd.close();
    await host.stop();
    await desktop.stop();
  }
}, 60000);
