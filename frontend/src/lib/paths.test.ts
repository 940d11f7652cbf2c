import { describe, expect, it } from 'vitest';
import { joinPath, normalizePathKey, toNativePath } from './paths';

describe('paths', () => {
  it.each([
    ['/tmp/work/repos/alpha', '/tmp/work/repos/alpha'],
    ['C:/work/repos/alpha', 'C:\\work\\repos\\alpha'],
    ['\\\\?\\C:\\work\\alpha', 'C:\\work\\alpha'],
    ['\\\\?\\UNC\\server\\share\\a', '\\\\server\\share\\a'],
  ])('shows %s as %s', (input, shown) => {
    expect(toNativePath(input)).toBe(shown);
  });

  it('keys keep letter case and drop trailing separators', () => {
    expect(normalizePathKey('/work/Zeta/')).not.toBe(normalizePathKey('/work/zeta'));
    expect(normalizePathKey('C:\\work\\a\\')).toBe('C:/work/a');
  });

  it('joins with the folder own separator', () => {
    expect(joinPath('/tmp/work', 'a')).toBe('/tmp/work/a');
    expect(joinPath('C:\\work', 'a')).toBe('C:\\work\\a');
    expect(joinPath('/tmp/work/', 'a')).toBe('/tmp/work/a');
  });
});
