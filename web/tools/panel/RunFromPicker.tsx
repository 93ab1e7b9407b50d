// "Run from": this PC and the fleet peers a run may go out from.
import { Button } from '../../shell/ui/theme';
import { ChoiceButton } from './ChoiceRow';
import { flipOrigin, localOrigin, originLabel, type FleetPeerOrigin } from '../runner/origins';

export interface RunFromPickerProps {
  peers: readonly FleetPeerOrigin[];
  selected: readonly string[];
  onChange: (next: string[]) => void;
}

export function RunFromPicker({ peers, selected, onChange }: RunFromPickerProps) {
  if (peers.length === 0) return null;
  const origins = [localOrigin, ...peers.map((p) => p.machine)];
  return (
    <div
      role="group"
      aria-label="Run from"
      style={{ display: 'flex', alignItems: 'center', flexWrap: 'wrap', gap: 6, margin: '12px 0' }}
    >
      <span style={{ color: 'var(--tx3)', fontSize: 11.5, marginRight: 4 }}>Run from</span>
      {origins.map((o) => (
        <ChoiceButton key={o} on={selected.includes(o)} onClick={() => onChange(flipOrigin(selected, o, peers))}>
          {originLabel(o, peers)}
        </ChoiceButton>
      ))}
      {peers.length >= 2 ? (
        <Button small tone="ghost" onClick={() => onChange(origins)}>
          All online
        </Button>
      ) : null}
    </div>
  );
}
