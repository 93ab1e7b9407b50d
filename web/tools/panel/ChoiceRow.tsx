// Choice controls of the tool panel: a radio-style row (a ring with a dot when chosen, a label
// and a small note under it) and a button of a row of choices.
import type { ReactNode } from 'react';
import { Button } from '../../shell/ui/theme';
import { toolChoiceSelected } from '../password';

export function ChoiceRow({
  on,
  onClick,
  label,
  note,
}: {
  on: boolean;
  onClick: () => void;
  label: string;
  note: string;
}) {
  return (
    <div
      role="radio"
      aria-checked={on}
      tabIndex={0}
      onClick={onClick}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onClick();
        }
      }}
      className="hov-bg2"
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        gap: 10,
        padding: '7px 8px',
        borderRadius: 8,
        cursor: 'pointer',
      }}
    >
      <span
        style={{
          width: 14,
          height: 14,
          marginTop: 2,
          flexShrink: 0,
          borderRadius: '50%',
          border: `1.5px solid ${on ? 'var(--acc)' : 'var(--line2)'}`,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        {on ? <span style={{ width: 6, height: 6, borderRadius: '50%', background: 'var(--acc)' }} /> : null}
      </span>
      <span>
        <span style={{ display: 'block', color: on ? 'var(--tx)' : 'var(--tx2)', fontSize: 12.5 }}>{label}</span>
        <span style={{ display: 'block', color: 'var(--tx3)', fontSize: 11 }}>{note}</span>
      </span>
    </div>
  );
}

/** One button of a row of choices; the chosen one in the tools' chosen-choice style. */
export function ChoiceButton({ on, onClick, children }: { on: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <Button small style={on ? toolChoiceSelected : undefined} onClick={onClick}>
      {children}
    </Button>
  );
}
