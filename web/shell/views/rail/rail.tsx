// The rail: the 76 px column at the left of the main window with one button per
// lens and, at the bottom, the Theme and Posture buttons. The main window owns
// the selected lens, the remote-mode filter and the digit keys.
import type { CSSProperties } from 'react';
import { monoFont } from '../../ui/format';
import { resetButton } from '../../ui/theme';

export type LensKey = 'apps' | 'ports' | 'signals' | 'orbit' | 'tools' | 'clock' | 'fleet' | 'web';

export interface Lens {
  readonly key: LensKey;
  readonly label: string;
  /** Stroke path of an 18 x 18 drawing. */
  readonly icon: string;
}

/** The lenses in rail order. */
export const lensList: readonly Lens[] = [
  { key: 'apps', label: 'Apps', icon: 'M2.5 2.5h5v5h-5zM10.5 2.5h5v5h-5zM2.5 10.5h5v5h-5zM10.5 10.5h5v5h-5z' },
  { key: 'ports', label: 'Ports', icon: 'M3 6.5h12v8H3zM6 6.5V4a3 3 0 016 0v2.5M9 9.5v2' },
  { key: 'signals', label: 'Signals', icon: 'M2.5 15.5V9M7 15.5V4M11.5 15.5v-4M16 15.5V7' },
  {
    key: 'orbit',
    label: 'Orbit',
    icon: 'M9 2.5a6.5 6.5 0 100 13 6.5 6.5 0 100-13M9 7.6a1.4 1.4 0 100 2.8 1.4 1.4 0 100-2.8',
  },
  {
    key: 'tools',
    label: 'Tools',
    icon: 'M11 2.5a3.6 3.6 0 004.6 4.6l-8.7 8.7-1.5-1.5 8.7-8.7A3.6 3.6 0 0111 2.5M4.6 12.6L2.5 15.5',
  },
  { key: 'clock', label: 'Time', icon: 'M9 2.5a6.5 6.5 0 100 13 6.5 6.5 0 100-13M9 5.4V9l2.6 1.6' },
  {
    key: 'fleet',
    label: 'Fleet',
    icon: 'M3.5 2.8h11v3.4h-11zM3.5 7.3h11v3.4h-11zM3.5 11.8h11v3.4h-11zM5.6 4.5h.01M5.6 9h.01M5.6 13.5h.01',
  },
  { key: 'web', label: 'Web access', icon: 'M2.5 6.2l3.1 2.1L9 3.2l3.4 5.1 3.1-2.1-1.3 8H3.8zM3.8 14.3h10.4' },
];

/** The two bottom buttons of the rail. */
export const railButtonStyle: CSSProperties = {
  width: 36,
  height: 36,
  borderRadius: 11,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  cursor: 'pointer',
  color: 'var(--tx3)',
  transition: 'background 0.2s, color 0.2s',
};

const strokeProps = {
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.5,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
} as const;

export interface RailProps {
  readonly lens: string;
  readonly lenses?: readonly Lens[];
  readonly onLens: (key: LensKey) => void;
  readonly onTheme: () => void;
  readonly onSettings: () => void;
}

export function Rail({ lens, lenses = lensList, onLens, onTheme, onSettings }: RailProps) {
  return (
    <nav
      aria-label="Lenses"
      style={{
        width: 76,
        // the window's height given, not stretched to it: a stretched column is laid out
        // twice (first at its content's height, its spacer empty), and the buttons below
        // the spacer were repainted at both places with every relayout anywhere in the window
        height: '100%',
        flexShrink: 0,
        boxSizing: 'border-box',
        borderRight: '1px solid var(--line)',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        padding: '12px 0',
        gap: 4,
      }}
    >
      {lenses.map((l) => {
        const selected = l.key === lens;
        return (
          <button
            key={l.key}
            type="button"
            className="hov-bg3"
            aria-current={selected ? 'page' : undefined}
            onClick={() => onLens(l.key)}
            style={{
              ...resetButton,
              width: 58,
              padding: '11px 0 8px',
              borderRadius: 13,
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              gap: 7,
              cursor: 'pointer',
              color: selected ? 'var(--accText)' : 'var(--tx3)',
              background: selected ? 'var(--accSoft)' : 'transparent',
              transition: 'background 0.2s, color 0.2s',
            }}
          >
            <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" {...strokeProps}>
              <path d={l.icon} />
            </svg>
            <span
              style={{
                fontFamily: monoFont,
                fontSize: 9,
                fontWeight: 500,
                textTransform: 'uppercase',
                letterSpacing: '0.1em',
              }}
            >
              {l.label}
            </span>
          </button>
        );
      })}
      <div style={{ flex: 1 }} />
      <button
        type="button"
        title="Theme"
        aria-label="Theme"
        className="hov-railIcon"
        onClick={() => onTheme()}
        style={{ ...resetButton, ...railButtonStyle }}
      >
        <svg width="16" height="16" viewBox="0 0 18 18" aria-hidden="true" {...strokeProps}>
          <circle cx="9" cy="9" r="4" />
          <path d="M9 1v2M9 15v2M1 9h2M15 9h2M3.6 3.6l1.4 1.4M13 13l1.4 1.4M14.4 3.6L13 5M5 13l-1.4 1.4" />
        </svg>
      </button>
      <button
        type="button"
        title="Posture"
        aria-label="Posture"
        className="hov-railIcon"
        onClick={() => onSettings()}
        style={{ ...resetButton, ...railButtonStyle }}
      >
        <svg width="16" height="16" viewBox="0 0 18 18" aria-hidden="true" {...strokeProps}>
          <path d="M2 5h9M14 5h2M2 13h3M8 13h8" />
          <circle cx="12.5" cy="5" r="2" />
          <circle cx="6.5" cy="13" r="2" />
        </svg>
      </button>
    </nav>
  );
}
