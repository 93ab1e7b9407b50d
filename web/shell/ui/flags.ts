// Country flags drawn with CSS gradients on a base colour: straight bands, discs and, for
// crosses, one horizontal and one vertical band. Small and simplified on purpose.
import type { CSSProperties } from 'react';

export interface FlagFill {
  col: string;
  img: string;
  size?: string;
}

const tri = (dir: string, a: string, b: string, c: string) =>
  `linear-gradient(${dir},${a} 0 33%,${b} 33% 67%,${c} 67%)`;
const middle = (dir: string, colour: string) =>
  `linear-gradient(${dir},transparent 33%,${colour} 33% 67%,transparent 67%)`;
const disc = (x: number, y: number, colour: string, r: number) =>
  `radial-gradient(circle at ${x}% ${y}%,${colour} 0 ${r}%,transparent ${r}%)`;
const band = (dir: string, from: number, to: number, colour: string) =>
  `linear-gradient(${dir},transparent ${from}%,${colour} ${from}% ${to}%,transparent ${to}%)`;
/** A Nordic cross: the vertical band left of centre, optionally edged in a second colour. */
const nordic = (colour: string, edge?: string) =>
  [
    band('to right', 31, 41, colour),
    band('to bottom', 41, 59, colour),
    ...(edge ? [band('to right', 27, 45, edge), band('to bottom', 32, 68, edge)] : []),
  ].join(',');

export const flagFills: Readonly<Record<string, FlagFill>> = {
  US: {
    col: '#b22234',
    img: 'linear-gradient(to right,#3c3b6e 0 42%,transparent 42%),repeating-linear-gradient(to bottom,#b22234 0 15.4%,#fff 15.4% 30.8%)',
    size: '100% 54%,100% 100%',
  },
  GB: {
    col: '#012169',
    img: [
      band('to right', 43, 57, '#c8102e'),
      band('to bottom', 40, 60, '#c8102e'),
      band('to right', 38, 62, '#fff'),
      band('to bottom', 32, 68, '#fff'),
    ].join(','),
  },
  CA: {
    col: '#fff',
    img: `linear-gradient(to right,#d80621 0 25%,transparent 25% 75%,#d80621 75%),${disc(50, 50, '#d80621', 20)}`,
  },
  NL: { col: '#fff', img: tri('to bottom', '#ae1c28', 'transparent', '#21468b') },
  DE: { col: '#000', img: tri('to bottom', '#000', '#dd0000', '#ffce00') },
  IN: { col: '#fff', img: `${disc(50, 50, '#000080', 12)},${tri('to bottom', '#ff9933', 'transparent', '#138808')}` },
  IE: { col: '#fff', img: tri('to right', '#169b62', 'transparent', '#ff883e') },
  PL: { col: '#fff', img: 'linear-gradient(to bottom,transparent 50%,#dc143c 50%)' },
  AT: { col: '#ed2939', img: middle('to bottom', '#fff') },
  RO: { col: '#fcd116', img: tri('to right', '#002b7f', 'transparent', '#ce1126') },
  ES: { col: '#aa151b', img: band('to bottom', 25, 75, '#f1bf00') },
  IT: { col: '#fff', img: tri('to right', '#009246', 'transparent', '#ce2b37') },
  NO: { col: '#ba0c2f', img: nordic('#00205b', '#fff') },
  FI: {
    col: '#fff',
    img: 'linear-gradient(to right,transparent 28%,#003580 28% 48%,transparent 48%),linear-gradient(to bottom,transparent 36%,#003580 36% 64%,transparent 64%)',
  },
  FR: { col: '#fff', img: 'linear-gradient(to right,#0055a4 0 33%,transparent 33% 67%,#ef4135 67%)' },
  JP: { col: '#fff', img: 'radial-gradient(circle at 50% 50%,#bc002d 0 30%,transparent 30%)' },
  CH: { col: '#da291c', img: `${band('to right', 42, 58, '#fff')},${band('to bottom', 38, 62, '#fff')}` },
  SE: { col: '#006aa7', img: nordic('#fecc00') },
  IS: { col: '#02529c', img: nordic('#dc1e35', '#fff') },
  CN: { col: '#de2910', img: disc(24, 30, '#ffde00', 14) },
  RU: { col: '#fff', img: tri('to bottom', 'transparent', '#0039a6', '#d52b1e') },
  SG: { col: '#fff', img: `${disc(24, 26, '#fff', 12)},linear-gradient(to bottom,#ef3340 0 50%,transparent 50%)` },
  LU: { col: '#fff', img: tri('to bottom', '#ed2939', 'transparent', '#00a1de') },
  IL: {
    col: '#fff',
    img: `radial-gradient(circle at 50% 50%,transparent 0 13%,#0038b8 13% 19%,transparent 19%),linear-gradient(to bottom,transparent 10%,#0038b8 10% 22%,transparent 22% 78%,#0038b8 78% 90%,transparent 90%)`,
  },
  AU: {
    col: '#012169',
    img: `${disc(25, 72, '#fff', 11)},${disc(74, 30, '#fff', 6)},${disc(80, 68, '#fff', 6)},${disc(62, 52, '#fff', 5)}`,
  },
  AZ: {
    col: '#509e2f',
    img: `${disc(50, 50, '#fff', 11)},linear-gradient(to bottom,#0092bc 0 33%,#ef3340 33% 67%,transparent 67%)`,
  },
  BR: { col: '#009c3b', img: 'radial-gradient(circle at 50% 50%,#002776 0 20%,#ffdf00 20% 36%,transparent 36%)' },
  ZA: {
    col: '#007a4d',
    img: 'linear-gradient(to bottom,#e03c31 0 30%,transparent 30% 70%,#001489 70%),linear-gradient(to right,#000 0 28%,transparent 28%)',
    size: '100% 100%,44% 100%',
  },
  HK: { col: '#de2910', img: disc(50, 50, '#fff', 24) },
  AE: {
    col: '#fff',
    img: 'linear-gradient(to right,#ff0000 0 25%,transparent 25%),linear-gradient(to bottom,#00732f 0 33%,transparent 33% 67%,#000 67%)',
    size: '100% 100%,100% 100%',
  },
  KR: { col: '#fff', img: `${disc(50, 40, '#cd2e3a', 15)},${disc(50, 60, '#0047a0', 15)}` },
};

const plain: FlagFill = { col: 'var(--bg3)', img: 'none' };

/** The fill of a country code; other codes (LO, LAN, ??) get a plain box. */
export function flagFill(code: string): Required<FlagFill> {
  const f = Object.prototype.hasOwnProperty.call(flagFills, code) ? flagFills[code]! : plain;
  return { col: f.col, img: f.img, size: f.size ?? 'auto' };
}

/** Inline style of a small flag box with a hairline frame. */
export function flagStyle(code: string, width = 16, height = 11): CSSProperties {
  const f = flagFill(code);
  return {
    width,
    height,
    flexShrink: 0,
    borderRadius: 2,
    backgroundColor: f.col,
    backgroundImage: f.img,
    backgroundSize: f.size,
    backgroundRepeat: 'no-repeat',
    boxShadow: 'inset 0 0 0 1px rgba(0,0,0,.28)',
  };
}
