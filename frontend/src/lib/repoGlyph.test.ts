import { describe, expect, it } from 'vitest';
import { autoLetters, colorLightness, forcedSolid, glyphFontSize, glyphLetters, glyphLook, hexLightness, normalRepoAppearance } from './repoGlyph';

describe('glyph letters', () => {
  it.each([
    ['my-tools', null, 'MY'],
    ['PaymentGateway', null, 'PG'],
    ['ABCService', '', 'AB'],
    ['x', '  ', 'X'],
    ['repo', ' abcd ', 'abc'],
    ['repo', 'ñé', 'ñé'],
  ])('%s with %j shows %s', (name, letters, shown) => {
    expect(glyphLetters(name, letters)).toBe(shown);
  });

  it('sizes three letters smaller', () => {
    expect(glyphFontSize('abc', 32)).toBeCloseTo(11.52);
    expect(glyphFontSize('PG', 32)).toBe(16);
  });
});

describe('glyph colours', () => {
  it('reads lightness from hex through the sRGB transfer and from the token table', () => {
    expect(hexLightness('#ffffff')).toBeCloseTo(1, 4);
    expect(hexLightness('#000000')).toBeCloseTo(0, 6);
    expect(hexLightness('#808080')).toBeCloseTo(0.5999, 3);
    // the dark end of the transfer is linear
    expect(hexLightness('#0a0a0a')).toBeCloseTo(Math.cbrt(10 / 255 / 12.92), 4);
    expect(colorLightness('gray')).toBe(0.5416);
    expect(colorLightness('accent-6')).toBe(0.66);
    expect(colorLightness('#12345')).toBeNull();
    expect(colorLightness('purple')).toBeNull();
  });

  it('forces solid for neutral tokens and for very dark or very light colours', () => {
    for (const c of ['black', 'white', 'gray', '#101010', '#fafafa']) expect(forcedSolid(c), c).toBe(true);
    for (const c of ['accent-1', '#3b82f6', null, 'nope']) expect(forcedSolid(c), String(c)).toBe(false);
  });

  it('picks the text colour by the 0.57 threshold, solid and soft', () => {
    expect(glyphLook('r', { color: 'white' })).toMatchObject({ solid: true, color: '#0e0f12', background: 'var(--wt-white)' });
    expect(glyphLook('r', { color: 'black' })).toMatchObject({ solid: true, color: '#ffffff' });
    expect(glyphLook('r', { color: 'accent-6', fill: 'solid' })).toMatchObject({ solid: true, color: '#0e0f12' });
    expect(glyphLook('r', { color: '#1e3a8a', fill: 'solid' })).toMatchObject({ solid: true, color: '#ffffff' });
    expect(glyphLook('r', { color: 'accent-6' })).toMatchObject({
      solid: false,
      color: 'var(--wt-accent-6)',
      background: 'color-mix(in oklab, var(--wt-accent-6) 24%, transparent)',
    });
    expect(glyphLook('r', { color: '#1e3a8a' })).toMatchObject({ solid: false, color: '#ffffff' });
    expect(glyphLook('r', { color: 'accent-1', text_color: '#00ff00' }).color).toBe('#00ff00');
    expect(glyphLook('r', { color: 'bad', text_color: 'bad' })).toEqual({
      letters: 'R',
      solid: false,
      background: 'oklch(0.3 0.05 295 / 0.5)',
      color: 'oklch(0.78 0.12 295)',
    });
  });
});

describe('stored form', () => {
  it('drops automatic letters, unresolvable colours and a fill that is not a choice', () => {
    expect(autoLetters('PaymentGateway')).toBe('PG');
    expect(normalRepoAppearance('PaymentGateway', { letters: ' PG ', color: '#ABCDEF', text_color: '#abc', fill: 'solid' })).toEqual({
      letters: null,
      color: '#ABCDEF',
      text_color: null,
      fill: 'solid',
    });
    expect(normalRepoAppearance('PaymentGateway', { letters: 'pg', color: 'white', fill: 'solid' })).toEqual({ letters: 'pg', color: 'white', text_color: null, fill: null });
    expect(normalRepoAppearance('r', { letters: 'abcd', color: null, text_color: 'accent-2', fill: 'solid' })).toEqual({ letters: 'abc', color: null, text_color: 'accent-2', fill: null });
    expect(normalRepoAppearance('r', { color: 'accent-3', fill: 'soft' }).fill).toBeNull();
  });
});
