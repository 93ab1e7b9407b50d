import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeClipboard, type FakeClipboard } from '../password/fakeClipboard';
import { KeypairGenerator } from './KeypairGenerator';

let clip: FakeClipboard | null = null;
afterEach(() => {
  cleanup();
  clip?.restore();
  clip = null;
});

const generateButton = () => screen.getByText(/^(Generate keypair|Generating…)$/);
const blockText = (file: string) =>
  document.querySelector(`[data-block="${file}"] [data-testid="key-text"]`)?.textContent ?? null;

async function generate() {
  await act(async () => {
    fireEvent.click(generateButton());
  });
  await waitFor(() => expect(generateButton().textContent).toBe('Generate keypair'), { timeout: 50_000 });
}

describe('KeypairGenerator', () => {
  it('has the engine crypto it needs', () => {
    expect(typeof crypto.subtle?.generateKey).toBe('function');
  });

  it('writes an Ed25519 key with the comment cleaned and every block filled', async () => {
    clip = installFakeClipboard();
    render(<KeypairGenerator />);
    expect(blockText('id_ed25519.pub')).toBe('Nothing generated yet.');
    fireEvent.change(screen.getByLabelText('SSH comment'), { target: { value: '  Ann   Lee  ' } });
    await generate();
    expect(blockText('id_ed25519.pub')).toMatch(/^ssh-ed25519 AAAA\S+ Ann_Lee$/);
    expect(blockText('public.pem')).toMatch(/^-----BEGIN PUBLIC KEY-----/);
    expect(blockText('private.pem')).toMatch(/^-----BEGIN PRIVATE KEY-----/);
    expect(blockText('id_ed25519')).toMatch(/^-----BEGIN OPENSSH PRIVATE KEY-----/);
    expect(screen.getByTestId('fingerprint').textContent).toMatch(/^SHA256:[^=]+$/);
    const secret = document.querySelector('[data-block="private.pem"] [data-testid="key-text"]') as HTMLElement;
    expect(secret.style.userSelect).toBe('none');
    fireEvent.click(document.querySelector('[data-block="private.pem"] [role="button"]')!);
    expect(secret.style.userSelect).toBe('text');
    await act(async () => {
      fireEvent.click(document.querySelectorAll('[data-block="id_ed25519"] [role="button"]')[1]!);
    });
    expect(clip.text).toBe(blockText('id_ed25519'));
    expect(document.querySelectorAll('[data-block="id_ed25519"] [role="button"]')[1]?.textContent).toBe('Copied');
  }, 60_000);

  it('gives X25519 only the two PEM blocks and no SSH comment', async () => {
    render(<KeypairGenerator />);
    fireEvent.change(screen.getByLabelText('Algorithm'), { target: { value: 'x25519' } });
    expect(screen.queryByLabelText('SSH comment')).toBeNull();
    await generate();
    expect([...document.querySelectorAll('[data-block]')].map((b) => b.getAttribute('data-block'))).toEqual([
      'public.pem',
      'private.pem',
    ]);
    expect(screen.queryByTestId('fingerprint')).toBeNull();
  }, 60_000);

  it('holds generation until the passphrase is confirmed, and says when it changed afterwards', async () => {
    render(<KeypairGenerator />);
    fireEvent.change(screen.getByLabelText('Algorithm'), { target: { value: 'p256' } });
    fireEvent.change(screen.getByLabelText('Passphrase (optional)'), { target: { value: 'pw one' } });
    expect(generateButton().getAttribute('aria-disabled')).toBe('true');
    expect(screen.queryByText('Passphrases do not match.')).toBeNull();
    fireEvent.change(screen.getByLabelText('Confirm passphrase'), { target: { value: 'pw on' } });
    expect(screen.getByText('Passphrases do not match.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Confirm passphrase'), { target: { value: 'pw one' } });
    expect(screen.queryByText('Passphrases do not match.')).toBeNull();
    expect((screen.getByLabelText('Passphrase (optional)') as HTMLInputElement).autocomplete).toBe('new-password');
    await generate();
    expect(blockText('private.pem')).toMatch(/^-----BEGIN ENCRYPTED PRIVATE KEY-----/);
    expect(screen.getByText('Private key (PEM, encrypted PKCS#8)')).toBeTruthy();
    expect(blockText('id_ecdsa.pub')).toMatch(/^ecdsa-sha2-nistp256 /);
    const before = blockText('private.pem');
    fireEvent.change(screen.getByLabelText('Passphrase (optional)'), { target: { value: '' } });
    expect(
      screen.getByText(
        'Passphrase changed: the keys below were made with the previous one. Generate again to apply it.',
      ),
    ).toBeTruthy();
    expect(blockText('private.pem')).toBe(before);
  }, 60_000);
});
