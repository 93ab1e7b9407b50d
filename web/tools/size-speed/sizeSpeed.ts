// Unit tables of the size and speed converter and the writing of a converted value.

export type UnitTable = ReadonlyArray<readonly [string, number]>;

export const decimalSizeUnits: UnitTable = [
  ['B', 1],
  ['kB', 1e3],
  ['MB', 1e6],
  ['GB', 1e9],
  ['TB', 1e12],
  ['PB', 1e15],
];
export const binarySizeUnits: UnitTable = [
  ['B', 1],
  ['KiB', 2 ** 10],
  ['MiB', 2 ** 20],
  ['GiB', 2 ** 30],
  ['TiB', 2 ** 40],
  ['PiB', 2 ** 50],
];
export const bitRateUnits: UnitTable = [
  ['bps', 1],
  ['kbps', 1e3],
  ['Mbps', 1e6],
  ['Gbps', 1e9],
];
export const byteRateUnits: UnitTable = [
  ['B/s', 8],
  ['kB/s', 8e3],
  ['MB/s', 8e6],
  ['GB/s', 8e9],
];

export type ConvertMode = 'size' | 'rate';

export function modeTables(mode: ConvertMode): readonly [UnitTable, UnitTable] {
  return mode === 'size' ? [decimalSizeUnits, binarySizeUnits] : [bitRateUnits, byteRateUnits];
}

/** The units of a mode's two tables in table order, each named once. */
export function modeUnits(mode: ConvertMode): string[] {
  const [a, b] = modeTables(mode);
  return [...new Set([...a, ...b].map(([u]) => u))];
}

/** The factor of a unit in the mode, or of the mode's first unit when it is not one of them. */
export function unitFactor(mode: ConvertMode, unit: string): number {
  const [a, b] = modeTables(mode);
  const row = [...a, ...b].find(([u]) => u === unit) ?? a[0];
  return row ? row[1] : 1;
}

export function formatConverted(x: number): string {
  if (!Number.isFinite(x)) return '—';
  if (x === 0) return '0';
  if (x >= 1e15 || x < 0.0001) return x.toExponential(4);
  const text = x.toFixed(x >= 100 ? 2 : x >= 1 ? 4 : 6);
  return text.replace(/\.?0+$/, '');
}

/** The amount typed, as the language reads a number; an empty text reads 0. */
export function readAmount(text: string): number {
  return Number(text);
}

/** Drops every character an amount cannot hold. */
export function amountChars(text: string): string {
  return text.replace(/[^0-9.eE+-]/g, '');
}
