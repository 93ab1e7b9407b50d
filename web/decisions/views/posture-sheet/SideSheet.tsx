// The frame of a side sheet: a panel at the right edge of the window, full height and
// scrolling, that slides in over a dimmed and blurred backdrop; a click on the backdrop
// closes it. The Posture sheet and the port sheet draw inside it.

import type { CSSProperties, ReactNode } from 'react';
import { monoFont } from '../../../shell/ui/format';

/** The small upper-case caption of a sheet's section. */
export const sheetCaption: CSSProperties = {
  fontFamily: monoFont,
  fontSize: 10,
  letterSpacing: '.08em',
  textTransform: 'uppercase',
  color: 'var(--tx3)',
};

export interface SideSheetProps {
  /** The sheet's name as a dialog. */
  label: string;
  width: number;
  /** What the sheet is, for its container ("posture-sheet"). */
  view: string;
  onClose: () => void;
  panelStyle?: CSSProperties;
  children?: ReactNode;
}

export function SideSheet({ label, width, view, onClose, panelStyle, children }: SideSheetProps) {
  return (
    <div data-view={view} style={{ position: 'fixed', inset: 0, zIndex: 70 }}>
      <div
        data-backdrop
        onClick={onClose}
        style={{
          position: 'absolute',
          inset: 0,
          background: 'rgba(6,8,11,.42)',
          backdropFilter: 'blur(3px)',
          animation: 'fadeIn .22s ease-out',
        }}
      />
      <aside
        role="dialog"
        aria-label={label}
        style={{
          position: 'absolute',
          top: 0,
          right: 0,
          bottom: 0,
          width,
          maxWidth: '100%',
          overflowY: 'auto',
          background: 'var(--bg2)',
          borderLeft: '1px solid var(--line2)',
          boxShadow: '-18px 0 48px rgba(0,0,0,.28)',
          animation: 'sheetIn .34s cubic-bezier(.2,.8,.2,1)',
          ...panelStyle,
        }}
      >
        {children}
      </aside>
    </div>
  );
}
