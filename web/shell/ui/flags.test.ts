import { describe, expect, it } from 'vitest';
import { flagFill, flagFills, flagStyle } from './flags';

const codes = 'US GB CA NL DE IN IE PL AT RO ES IT NO FI FR JP CH SE IS CN RU SG LU IL AU AZ BR ZA HK AE KR'.split(' ');

describe('flags', () => {
  it('has the 31 codes in their order, each made of gradients, sizes only where there are several fixed layers', () => {
    expect(Object.keys(flagFills)).toEqual(codes);
    for (const [code, f] of Object.entries(flagFills)) {
      expect(f.img, code).toMatch(/^(repeating-)?(linear|radial)-gradient\(/);
      if (f.size)
        expect(f.size.split(',').length, code).toBe(
          f.img.split(/,(?=(?:repeating-)?(?:linear|radial)-gradient)/).length,
        );
    }
    expect(codes.filter((c) => flagFills[c]!.size)).toEqual(
      ['ZA', 'AE', 'US'].sort((a, b) => codes.indexOf(a) - codes.indexOf(b)),
    );
  });

  it('keeps the given renderings', () => {
    expect(flagFills.JP).toEqual({
      col: '#fff',
      img: 'radial-gradient(circle at 50% 50%,#bc002d 0 30%,transparent 30%)',
    });
    expect(flagFills.ZA!.size).toBe('100% 100%,44% 100%');
    expect(flagFills.AE!.size).toBe('100% 100%,100% 100%');
  });

  it.each(['LO', 'LAN', '??', 'XX', 'constructor'])('%s is a plain framed box', (code) => {
    expect(flagFill(code)).toEqual({ col: 'var(--bg3)', img: 'none', size: 'auto' });
    expect(flagStyle(code)).toEqual({
      width: 16,
      height: 11,
      flexShrink: 0,
      borderRadius: 2,
      backgroundColor: 'var(--bg3)',
      backgroundImage: 'none',
      backgroundSize: 'auto',
      backgroundRepeat: 'no-repeat',
      boxShadow: 'inset 0 0 0 1px rgba(0,0,0,.28)',
    });
  });

  it('sizes the box and keeps a flag without sizes at auto', () => {
    expect(flagStyle('FR', 24, 16)).toMatchObject({
      width: 24,
      height: 16,
      backgroundColor: '#fff',
      backgroundSize: 'auto',
    });
    expect(flagStyle('US').backgroundSize).toBe('100% 54%,100% 100%');
  });
});
