// Number formatters and the text order shared by every view. Units are decimal (1 KB =
// 1000 bytes); fixed decimals come from the platform's fixed-decimal formatting, which rounds.

/** The font stack for numbers, addresses and code-like text. */
export const monoFont = "'Geist Mono',monospace";
/** The stack of every other text. */
export const textFont = "Geist,'Helvetica Neue',Helvetica,sans-serif";

// The platform's formatters are made at their first use, not when the page's script loads:
// making the first one loads the engine's locale data, which costs the window's start
// milliseconds.
let grouping: Intl.NumberFormat | undefined;
let collator: Intl.Collator | undefined;

export function formatBytes(n: number): string {
  if (n >= 1e9) return `${(n / 1e9).toFixed(n >= 1e10 ? 1 : 2)} GB`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(0)} MB`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(0)} KB`;
  return `${n} B`;
}

export function formatKbps(kbps: number): string {
  return kbps >= 1000 ? `${(kbps / 1000).toFixed(2)} Mbps` : `${kbps} Kbps`;
}

/** A count with en-US digit grouping ("1,234,567"); whole numbers are grouped here, others by the platform. */
export function formatCount(n: number): string {
  if (Number.isSafeInteger(n) && !Object.is(n, -0)) {
    const digits = String(Math.abs(n));
    let out = digits.slice(0, ((digits.length - 1) % 3) + 1);
    for (let i = out.length; i < digits.length; i += 3) out += ',' + digits.slice(i, i + 3);
    return n < 0 ? '-' + out : out;
  }
  return (grouping ??= new Intl.NumberFormat('en-US')).format(n);
}

/** The order of two texts in the platform's default collation. */
export function compareText(a: string, b: string): number {
  return (collator ??= new Intl.Collator()).compare(a, b);
}
