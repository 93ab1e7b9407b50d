import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Rail, lensList } from './rail';

afterEach(cleanup);

const lensButtons = () => screen.getAllByRole('button').filter((b) => !b.title);

describe('Rail', () => {
  it('shows the eight lenses in rail order with their labels and icons, and no tooltips', () => {
    render(<Rail lens="apps" onLens={() => {}} onTheme={() => {}} onSettings={() => {}} />);
    const buttons = lensButtons();
    expect(buttons.map((b) => b.textContent)).toEqual([
      'Apps',
      'Ports',
      'Signals',
      'Orbit',
      'Tools',
      'Time',
      'Fleet',
      'Web access',
    ]);
    expect(lensList.map((l) => l.key)).toEqual(['apps', 'ports', 'signals', 'orbit', 'tools', 'clock', 'fleet', 'web']);
    buttons.forEach((b, i) => {
      expect(b.querySelector('path')!.getAttribute('d')).toBe(lensList[i]!.icon);
      expect(b.className).toBe('hov-bg3');
    });
  });

  it('draws the selected lens in the accent and the others dim', () => {
    render(<Rail lens="signals" onLens={() => {}} onTheme={() => {}} onSettings={() => {}} />);
    const [apps, , signals] = lensButtons();
    expect(signals!.style.color).toBe('var(--accText)');
    expect(signals!.style.background).toBe('var(--accSoft)');
    expect(signals!.getAttribute('aria-current')).toBe('page');
    expect(apps!.style.color).toBe('var(--tx3)');
    expect(apps!.style.background).toBe('transparent');
    expect(apps!.hasAttribute('aria-current')).toBe(false);
  });

  it('reports every click with the lens key, the selected lens included', () => {
    const onLens = vi.fn();
    render(<Rail lens="ports" onLens={onLens} onTheme={() => {}} onSettings={() => {}} />);
    fireEvent.click(screen.getByText('Ports'));
    fireEvent.click(screen.getByText('Time'));
    fireEvent.click(screen.getByText('Web access'));
    expect(onLens.mock.calls.map((c) => c[0])).toEqual(['ports', 'clock', 'web']);
  });

  it('shows the six lenses it is given in remote mode', () => {
    const remoteLenses = lensList.filter((l) => l.key !== 'fleet' && l.key !== 'web');
    render(<Rail lens="apps" lenses={remoteLenses} onLens={() => {}} onTheme={() => {}} onSettings={() => {}} />);
    expect(lensButtons().map((b) => b.textContent)).toEqual(['Apps', 'Ports', 'Signals', 'Orbit', 'Tools', 'Time']);
  });

  it('toggles the theme and opens the Posture sheet from the bottom buttons', () => {
    const onTheme = vi.fn();
    const onSettings = vi.fn();
    render(<Rail lens="apps" onLens={() => {}} onTheme={onTheme} onSettings={onSettings} />);
    const theme = screen.getByTitle('Theme');
    const posture = screen.getByTitle('Posture');
    for (const b of [theme, posture]) {
      expect(b.className).toBe('hov-railIcon');
      expect([b.style.width, b.style.height, b.style.borderRadius]).toEqual(['36px', '36px', '11px']);
    }
    fireEvent.click(theme);
    fireEvent.click(theme);
    fireEvent.click(posture);
    expect(onTheme).toHaveBeenCalledTimes(2);
    expect(onSettings).toHaveBeenCalledTimes(1);
    // the bottom buttons come after the lenses
    const all = screen.getAllByRole('button');
    expect(all.slice(-2)).toEqual([theme, posture]);
  });
});
