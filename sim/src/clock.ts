// The service clock: wall time plus an offset that the control socket moves. Every time
// the service reports (now_ms, now_sec, expires_ms, first_seen_ms ...) and every expiry
// (timed modes, allow for one hour, invites, peer requests) reads this clock.
export class ServiceClock {
  private offsetMs = 0;

  nowMs(): number {
    return Date.now() + this.offsetMs;
  }

  nowSec(): number {
    return Math.floor(this.nowMs() / 1000);
  }

  advance(ms: number): void {
    this.offsetMs += ms;
  }

  set(nowMs: number): void {
    this.offsetMs = nowMs - Date.now();
  }
}
