// Small shared styles of the offline tools.
import type { CSSProperties } from 'react';
import { monoFont } from '../../shell/ui/format';

/** The small upper-case monospaced label over a tool's inputs. */
export const toolLabelStyle: CSSProperties = {
  fontFamily: monoFont,
  fontSize: 9.5,
  letterSpacing: '0.14em',
  textTransform: 'uppercase',
  color: 'var(--tx3)',
};

/** A card of the tools: the value cards and the top card of a generator. */
export const toolCardStyle: CSSProperties = {
  padding: 14,
  borderRadius: 12,
  background: 'var(--bg)',
  border: '1px solid var(--line)',
};

/** A text or number field; callers add width and the border colour. */
export const toolFieldStyle: CSSProperties = {
  fontFamily: monoFont,
  fontSize: 12,
  padding: '7px 9px',
  borderRadius: 8,
  border: '1px solid var(--line2)',
  background: 'var(--bg2)',
  color: 'var(--tx)',
  outline: 'none',
};

/** The chosen one of a row of choice buttons (address family, converter mode). */
export const toolChoiceSelected: CSSProperties = {
  border: '1px solid var(--acc)',
  background: 'var(--rowHover)',
  color: 'var(--accText)',
};
