// The two overlay frames of the result views: a sheet over the right edge of the tool panel
// and a centred dialog, each over a dimmed backdrop that closes it when clicked.
import type { CSSProperties, ReactNode } from 'react';

const backdrop: CSSProperties = {
  position: 'absolute',
  inset: 0,
  background: 'rgba(0,0,0,.38)',
  backdropFilter: 'blur(2px)',
  animation: 'fadeIn .22s ease-out',
};

export function Sheet({
  label,
  width,
  z,
  onClose,
  children,
}: {
  label: string;
  width: number;
  z: number;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <div style={{ position: 'absolute', inset: 0, zIndex: z, pointerEvents: 'auto' }}>
      <div data-backdrop="" onClick={onClose} style={backdrop} />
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
          background: 'var(--bg)',
          borderLeft: '1px solid var(--line2)',
          display: 'flex',
          flexDirection: 'column',
          animation: 'sheetIn .34s cubic-bezier(.2,.8,.2,1)',
        }}
      >
        {children}
      </aside>
    </div>
  );
}

export function Dialog({
  label,
  maxWidth,
  onClose,
  children,
}: {
  label: string;
  maxWidth: number;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <div
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 40,
        pointerEvents: 'auto',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 24,
      }}
    >
      <div data-backdrop="" onClick={onClose} style={backdrop} />
      <div
        role="dialog"
        aria-label={label}
        style={{
          position: 'relative',
          width: '100%',
          maxWidth,
          maxHeight: '100%',
          display: 'flex',
          flexDirection: 'column',
          background: 'var(--bg)',
          border: '1px solid var(--line2)',
          borderRadius: 14,
          boxShadow: '0 24px 60px rgba(0,0,0,.45)',
          animation: 'promptIn .3s cubic-bezier(.2,.8,.2,1)',
        }}
      >
        {children}
      </div>
    </div>
  );
}

export function CloseButton({ onClose }: { onClose: () => void }) {
  return (
    <button
      type="button"
      aria-label="Close"
      onClick={onClose}
      className="hov-tx-bg3"
      style={{
        border: 'none',
        background: 'transparent',
        color: 'var(--tx3)',
        cursor: 'pointer',
        fontSize: 18,
        lineHeight: 1,
        padding: '4px 8px',
        borderRadius: 6,
      }}
    >
      ×
    </button>
  );
}

export const sectionHead: CSSProperties = {
  fontSize: 10,
  letterSpacing: '.08em',
  textTransform: 'uppercase',
  color: 'var(--tx3)',
  margin: '18px 0 8px',
};
