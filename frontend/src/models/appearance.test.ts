import { describe, expect, it } from 'vitest';
import { isHexColor, normalAppearance, resolveColor } from './appearance';

describe('appearance', () => {
  it.each([
    [{ title: '  ', color: null, pr_url: ' ' }, null],
    [{ title: ' Login ', color: '', pr_url: null }, { title: 'Login', color: null, pr_url: null }],
    [{ title: null, color: 'accent-2', pr_url: ' https://x/1 ' }, { title: null, color: 'accent-2', pr_url: 'https://x/1' }],
  ])('normal form of %j', (given, want) => expect(normalAppearance(given)).toEqual(want));

  it.each([
    ['#a1B2c3', true, '#a1B2c3'],
    ['#abc', false, null],
    ['a1b2c3', false, null],
    ['#a1b2c3d', false, null],
    ['#g1b2c3', false, null],
    ['accent-7', false, 'var(--wt-accent-7)'],
    ['purple', false, null],
  ])('%s: hex %s, draws %s', (v, hex, drawn) => {
    expect(isHexColor(v)).toBe(hex);
    expect(resolveColor(v)).toBe(drawn);
  });
});
