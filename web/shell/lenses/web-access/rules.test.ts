import { describe, expect, it } from 'vitest';
import { maskToken, portField, statusLine, webLink } from './rules';

describe('port field', () => {
  it.each([
    ['8080.5', false],
    ['80', false],
    ['65536', false],
    ['1023', false],
    ['1024', true],
    ['65535', true],
    ['08080', true],
    ['', false],
    [' 8080', false],
    ['-8080', false],
    ['1e4', false],
    ['8080', true],
  ])('"%s" valid: %s', (text, valid) => {
    expect(portField(text, { port: 9000 }).valid).toBe(valid);
  });

  it('shows the service’s port until the user types, and nothing without settings', () => {
    expect(portField(null, { port: 48123 })).toEqual({ text: '48123', number: 48123, valid: true });
    expect(portField(null, null).text).toBe('');
    expect(portField('', { port: 48123 }).text).toBe('');
  });
});

describe('token and link', () => {
  it.each([
    [64, 48],
    [10, 10],
    [48, 48],
    [0, 48],
  ])('a %s-character token is masked as %s dots', (length, dots) => {
    expect(maskToken('x'.repeat(length))).toBe('•'.repeat(dots));
  });

  it('puts the token, encoded, into the fragment of the server address', () => {
    expect(webLink({ url: 'http://127.0.0.1:8765', token: 'a+b/c=d&e' })).toBe(
      'http://127.0.0.1:8765/#token=a%2Bb%2Fc%3Dd%26e',
    );
  });

  it.each([
    [
      { running: true, enabled: true, lastError: '' },
      { text: 'listening', dim: false },
    ],
    [
      { running: false, enabled: true, lastError: 'cannot listen on 127.0.0.1:8765: EADDRINUSE' },
      { text: 'cannot listen on 127.0.0.1:8765: EADDRINUSE', dim: true },
    ],
    [
      { running: false, enabled: true, lastError: '' },
      { text: 'not running', dim: true },
    ],
    [
      { running: false, enabled: false, lastError: 'old' },
      { text: 'off', dim: true },
    ],
  ])('status of %o', (config, want) => {
    expect(statusLine(config)).toEqual(want);
  });
});
