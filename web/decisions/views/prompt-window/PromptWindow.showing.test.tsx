// The prompt window's page with its real card behind a fake desktop host: each time the host
// is asked to show a payload, also for the item already on the card, the card starts afresh:
// unarmed (clicks do nothing) until it has been seen for 600 ms, its countdown back at 30.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../../../shell/test-support/fakeHost';
import { pendingItem } from '../../../shell/test-support/records';
import { controlVisibility } from '../../../shell/test-support/visibility';

const host = installFakeHost('prompt');
const { PromptWindow } = await import('./PromptWindow');
const { promptArmMs } = await import('../prompt-card/PromptCard');

const curl = {
  item: pendingItem('C:\\tools\\curl.exe', {
    name: 'curl.exe',
    vendor: 'Acme',
    sig: 'signed',
    dest: 'Outgoing 1.2.3.4:443',
  }),
  theme: 'dark',
  accent: '#b39cff',
};

const { setVisible, reset: resetVisibility } = controlVisibility();

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const card = () => screen.getByRole('dialog');
const secondsLeft = () => /in (\d+)s/.exec(screen.getByTestId('countdown-text').textContent ?? '')?.[1];
const answersSent = () => host.sent.filter((m) => m.cmd === 'close_prompt').length;

beforeEach(() => {
  vi.useFakeTimers();
  resetVisibility();
  host.commands.mockImplementation((cmd) => (cmd === 'prompt_payload' ? JSON.stringify(curl) : null));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  host.clear();
});

describe('the prompt window shown again with the same item', () => {
  it.each([
    ['after the page saw the window hidden', true],
    ['when the page never saw it hidden', false],
  ])('starts a fresh card %s', async (_how, seenHidden) => {
    render(<PromptWindow payload={curl} />);
    await wait(promptArmMs);
    expect(card().dataset.armed).toBe('true');
    await wait(5000);
    expect(secondsLeft()).toBe('25');

    // Hidden (the main window's time-out), then offered once more.
    if (seenHidden) setVisible(false);
    await wait(3000);
    if (seenHidden) setVisible(true);
    host.send('prompt-payload', null);
    await wait(0);
    expect(card().dataset.armed).toBe('false');
    expect(secondsLeft()).toBe('30');
    // A click on the fresh card before it is armed does nothing, and is not kept.
    fireEvent.click(screen.getByRole('button', { name: /^Block/ }));
    await wait(promptArmMs - 50);
    expect(card().dataset.armed).toBe('false');
    expect(secondsLeft()).toBe('30');
    await wait(50);
    expect(card().dataset.armed).toBe('true');
    expect(answersSent()).toBe(0);
    await wait(1000);
    expect(secondsLeft()).toBe('29');

    // Once armed, the same click answers.
    fireEvent.click(screen.getByRole('button', { name: /^Block/ }));
    await wait(0);
    expect(answersSent()).toBe(1);
  });
});
