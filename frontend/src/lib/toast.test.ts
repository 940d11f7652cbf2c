import { describe, expect, it } from 'vitest';
import { errorDuration, LONG_TOAST_MS } from './toast';

const words = (n: number) => Array.from({ length: n }, (_, i) => `palabra${i}`).join(' ');

describe('error toast duration', () => {
  it.each([
    ['a short message keeps the default', 'No se pudo copiar: acceso denegado', undefined, undefined],
    ['twelve words keep the default', words(12), undefined, undefined],
    ['thirteen words stay the longest', words(13), undefined, LONG_TOAST_MS],
    ['a long message with line breaks', `${words(20)}\n${words(14)}`, undefined, LONG_TOAST_MS],
    ['a duration the caller asked for holds', words(34), 4000, 4000],
  ])('%s', (_, message, asked, expected) => {
    expect(errorDuration(message, asked)).toBe(expected);
  });
});
