// Test fixture: a 2D context that records every call and property write, so a
// test can read back what a painter drew.
export interface DrawCall {
  readonly op: string;
  readonly args: unknown[];
}

export interface RecordingContext {
  readonly ctx: CanvasRenderingContext2D & OffscreenCanvasRenderingContext2D;
  readonly calls: DrawCall[];
  /** Calls of one operation. */
  of(op: string): DrawCall[];
  /** Property writes as "set:name" calls; the value in args[0]. */
  sets(name: string): unknown[];
}

export function recordingContext(): RecordingContext {
  const calls: DrawCall[] = [];
  const state: Record<string, unknown> = {};
  const gradient = (args: unknown[]) => {
    const stops: Array<[number, string]> = [];
    calls.push({ op: 'gradient', args: [...args, stops] });
    return { addColorStop: (o: number, c: string) => stops.push([o, c]) };
  };
  const ctx = new Proxy(
    {},
    {
      get(_t, prop: string) {
        if (prop in state) return state[prop];
        if (prop === 'createLinearGradient') return (...args: unknown[]) => gradient(args);
        return (...args: unknown[]) => {
          calls.push({ op: prop, args });
        };
      },
      set(_t, prop: string, value: unknown) {
        state[prop] = value;
        calls.push({ op: `set:${prop}`, args: [value] });
        return true;
      },
    },
  ) as CanvasRenderingContext2D & OffscreenCanvasRenderingContext2D;
  return {
    ctx,
    calls,
    of: (op) => calls.filter((c) => c.op === op),
    sets: (name) => calls.filter((c) => c.op === `set:${name}`).map((c) => c.args[0]),
  };
}
