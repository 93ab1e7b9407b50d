// The on/off switch of the settings sheets and the tool panel. It holds no state: the
// caller passes `on` and changes it in `onClick`.

export interface ToggleProps {
  on: boolean;
  onClick: () => void;
  /** The accessible name of the switch. */
  label?: string;
}

export function Toggle({ on, onClick, label }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onClick}
      style={{
        position: 'relative',
        width: 40,
        height: 23,
        flexShrink: 0,
        padding: 0,
        border: 'none',
        borderRadius: 23 / 2,
        background: on ? 'var(--acc)' : 'var(--line2)',
        cursor: 'pointer',
        transition: 'background .25s',
      }}
    >
      <span
        aria-hidden="true"
        style={{
          position: 'absolute',
          top: 3,
          left: 3,
          width: 17,
          height: 17,
          borderRadius: '50%',
          background: on ? 'var(--onAcc)' : 'var(--tx2)',
          transform: on ? 'translateX(17px)' : 'none',
          transition: 'transform .25s, background .25s',
        }}
      />
    </button>
  );
}
