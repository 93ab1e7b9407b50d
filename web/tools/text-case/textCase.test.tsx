import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeClipboard } from '../password/fakeClipboard';
import { caseForms, mapWords, randomCase, sentenceCase, textCounter } from './textCase';
import { TextCase } from './TextCase';

const form = (name: string, text: string) => {
  const entry = caseForms.find(([n]) => n === name);
  if (!entry) throw new Error('no form ' + name);
  return entry[2](text);
};

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('case forms', () => {
  it.each([
    ['Proper Case', 'the lord of the rings', 'The Lord Of The Rings'],
    ['Proper Case (blend)', 'the lord of the rings', 'The Lord of the Rings'],
    ['Proper Case (blend)', 'of mice and men', 'Of Mice and Men'],
    ['Proper Case (blend)', 'of', 'Of'],
    ['Proper Case (blend)', 'war AND peace, OF, course', 'War and Peace, of, Course'],
    ['Proper Case', '  two  blanks\nand a LINE ', '  Two  Blanks\nAnd A Line '],
    ['Sentence case', 'hello. world! ok', 'Hello. World! Ok'],
    ['Sentence case', 'hello.world', 'Hello.world'],
    ['Sentence case', 'iPhone is here.', 'Iphone is here.'],
    ['Sentence case (blend)', 'iPhone is here.', 'IPhone is here.'],
    ['Sentence case', '  "quoted" start? yes\nno', '  "quoted" start? Yes\nno'],
    ['iNVERT cASE', 'Hello World 123', 'hELLO wORLD 123'],
    ['UPPERCASE', 'straße', 'STRASSE'],
    ['Title-slug', '  Hello, World!  ', 'hello-world'],
    ['snake_case', '  Hello, World!  ', 'hello_world'],
    ['camelCase', '  Hello, World!  ', 'helloWorld'],
    ['camelCase', '--hello', 'Hello'],
    ['camelCase', 'port 8080 open!', 'port8080Open'],
    ['Title-slug', 'Café au lait', 'caf-au-lait'],
    ['Title-slug', '   ', ''],
    ['camelCase', '   ', ''],
  ])('%s of %j is %j', (name, text, result) => {
    expect(form(name, text)).toBe(result);
  });

  it('hands every word its place and the word count, keeping the white space', () => {
    const seen: string[] = [];
    expect(mapWords(' a  b\tc ', (w, i, n) => (seen.push(`${w}${i}/${n}`), w.toUpperCase()))).toBe(' A  B\tC ');
    expect(seen).toEqual(['a0/3', 'b1/3', 'c2/3']);
    expect(sentenceCase('one. two', true)).toBe('One. Two');
  });

  it('flips each character by one random byte: odd upper, even lower', () => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(a: T): T => {
      const v = a as unknown as Uint8Array;
      v.set([1, 2, 3, 4, 255, 0].slice(0, v.length));
      return a;
    });
    expect(randomCase('abcDEF')).toBe('AbCdEf');
  });

  it('counts UTF-16 units and words of the trimmed text', () => {
    expect(textCounter('  two words \n')).toBe('13 chars · 2 words');
    expect(textCounter('   ')).toBe('3 chars · 0 words');
    expect(textCounter('😀')).toBe('2 chars · 1 words');
  });
});

describe('TextCase', () => {
  it('shows a dash and disables Copy where a form is empty, and copies the shown text', async () => {
    vi.useFakeTimers();
    const clip = installFakeClipboard();
    try {
      render(<TextCase />);
      const rowOf = (name: string) => document.querySelector(`[data-form="${name}"]`) as HTMLElement;
      fireEvent.change(screen.getByLabelText('Text'), { target: { value: '   ' } });
      expect(rowOf('Title-slug').querySelector('[data-testid="value"]')?.textContent).toBe('—');
      expect(rowOf('Title-slug').querySelector('[role="button"]')?.getAttribute('aria-disabled')).toBe('true');
      expect(rowOf('Proper Case').querySelector('[data-testid="value"]')?.textContent).toBe('   ');

      fireEvent.change(screen.getByLabelText('Text'), { target: { value: 'make it random' } });
      const random = rowOf('ranDOm CasE');
      const shown = random.querySelector('[data-testid="value"]')?.textContent;
      await act(async () => {
        fireEvent.click(random.querySelector('[role="button"]')!);
      });
      expect(clip.text).toBe(shown);
      expect(random.querySelector('[role="button"]')?.textContent).toBe('Copied');
      await act(async () => {
        vi.advanceTimersByTime(1500);
      });
      expect(random.querySelector('[role="button"]')?.textContent).toBe('Copy');
      expect(screen.getByTestId('counter').textContent).toBe('14 chars · 3 words');
    } finally {
      clip.restore();
    }
  });
});
