import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeClipboard, type FakeClipboard } from './fakeClipboard';
import { readPasswordHistory, storePasswordHistory } from './password';
import { PasswordGenerator } from './PasswordGenerator';

let clip: FakeClipboard | null = null;
afterEach(() => {
  cleanup();
  clip?.restore();
  clip = null;
  storePasswordHistory([]);
});

const shown = () => screen.getByTestId('password').textContent ?? '';
const click = async (text: string, index = 0) => {
  await act(async () => {
    fireEvent.click(screen.getAllByText(text, { exact: true })[index]!);
  });
};

describe('PasswordGenerator', () => {
  it('draws 20 characters over all sets and redraws when the alphabet changes', () => {
    render(<PasswordGenerator />);
    const first = shown();
    expect(first).toHaveLength(20);
    expect(screen.getByTestId('entropy').textContent).toBe('129 bits of entropy');
    fireEvent.click(screen.getByLabelText(/Avoid look-alike/));
    expect(screen.getByTestId('entropy').textContent).toBe('126 bits of entropy');
    expect(shown()).not.toMatch(/[O0oIl1|]/);
    fireEvent.change(screen.getByLabelText('Length'), { target: { value: '64' } });
    expect(shown()).toHaveLength(64);
  });

  it('with every set off shows the hint, 0 bits, and copies nothing', async () => {
    clip = installFakeClipboard();
    render(<PasswordGenerator />);
    for (const name of ['Lower', 'Upper', 'Digits', 'Symbols']) fireEvent.click(screen.getByText(name));
    expect(shown()).toBe('Pick at least one character set');
    expect(screen.getByTestId('entropy').textContent).toBe('0 bits of entropy');
    await click('Copy');
    expect(clip.writes).toEqual([]);
    expect(readPasswordHistory()).toEqual([]);
  });

  it('keeps only copied passwords in the page history, once each', async () => {
    clip = installFakeClipboard();
    const { unmount } = render(<PasswordGenerator />);
    const pw = shown();
    await click('Copy');
    expect(clip.text).toBe(pw);
    expect(screen.getByText('Copied')).toBeTruthy();
    await click('Regenerate');
    expect(screen.getAllByTestId('history-row')).toHaveLength(1);
    // Copying the history entry again neither duplicates nor moves it.
    await click('Copy', 1);
    expect(clip.text).toBe(pw);
    expect(readPasswordHistory().map((e) => e.value)).toEqual([pw]);
    expect(readPasswordHistory()[0]?.bits).toBe(129);

    // A refused write adds nothing; the history outlives the panel.
    clip.refuse = true;
    await click('Copy');
    expect(readPasswordHistory()).toHaveLength(1);
    unmount();
    render(<PasswordGenerator />);
    expect(screen.getAllByTestId('history-row')).toHaveLength(1);
    expect(screen.getAllByTestId('history-row')[0]?.textContent).toContain('•'.repeat(20));
    await click('Show', 0);
    expect(screen.getAllByTestId('history-row')[0]?.textContent).toContain(pw);
    await click('Clear history');
    expect(screen.queryAllByTestId('history-row')).toHaveLength(0);
    expect(readPasswordHistory()).toEqual([]);
  });
});
