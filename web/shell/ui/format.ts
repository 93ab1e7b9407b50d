// Number formatters shared by every view. Units are decimal (1 KB = 1000 bytes); fixed
// decimals come from the platform's fixed-decimal formatting, which rounds.

/** The font stack for numbers, addresses and code-like text. */
export const monoFont = "'Geist Mono',monospace";
/** The stack of every other text. */
export const textFont = "Geist,'Helvetica Neue',Helvetica,sans-serif";

const grouping = new Intl.NumberFormat('en-US');

export function formatBytes(n: number): string {
  if (n >= 1e9) return `${(n / 1e9).toFixed(n >= 1e10 ? 1 : 2)} GB`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(0)} MB`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(0)} KB`;
  return `${n} B`;
}

export function formatKbps(kbps: number): string {
  return kbps >= 1000 ? `${(kbps / 1000).toFixed(2)} Mbps` : `${kbps} Kbps`;
}

export function formatCount(n: number): string {
  return grouping.format(n);
}
