// Keeps a failure of one part of a window inside that part: the header, a banner, a lens,
// a sheet or a card that throws while it renders shows one small line in its place, the
// rest of the window goes on, and the cause goes to the console.
import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from 'react';

export const partFailedText = 'This part could not be shown';

export interface PartBoundaryProps {
  /** What the part is, for the console ("header", "update banner", "apps lens"). */
  part: string;
  /** When this changes, the part is drawn again (its data may have changed). */
  resetKey?: unknown;
  /** Where the line goes: parts drawn over the window place it where they would have been. */
  fallbackStyle?: CSSProperties;
  children?: ReactNode;
}

interface State {
  failed: boolean;
  resetKey: unknown;
}

const lineStyle: CSSProperties = {
  padding: '6px 18px',
  fontSize: 11.5,
  color: 'var(--tx3)',
  flexShrink: 0,
};

export class PartBoundary extends Component<PartBoundaryProps, State> {
  override state: State = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: PartBoundaryProps, state: State): Partial<State> | null {
    if (Object.is(props.resetKey, state.resetKey)) return null;
    return { failed: false, resetKey: props.resetKey };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[view] ${this.props.part}: ${partFailedText.toLowerCase()}:`, error, info.componentStack ?? '');
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="note" data-part-failed={this.props.part} style={{ ...lineStyle, ...this.props.fallbackStyle }}>
        {partFailedText}
      </div>
    );
  }
}
