import { describe, expect, it } from 'vitest';
import { joinPath, normalizePathKey, shortPath, shownFolder, toNativePath } from './paths';

describe('paths', () => {
  it.each([
    ['/tmp/work/repos/alpha', '/tmp/work/repos/alpha'],
    ['C:/work/repos/alpha', 'C:\\work\\repos\\alpha'],
    ['\\\\?\\C:\\work\\alpha', 'C:\\work\\alpha'],
    ['\\\\?\\UNC\\server\\share\\a', '\\\\server\\share\\a'],
  ])('shows %s as %s', (input, shown) => {
    expect(toNativePath(input)).toBe(shown);
  });

  it.each([
    ['/tmp/work/repos/alpha/', '/tmp/work/repos/alpha'],
    ['/tmp/work/repos/alpha', '/tmp/work/repos/alpha'],
    ['C:/work/repos/alpha/', 'C:\\work\\repos\\alpha'],
    ['\\\\?\\C:\\work\\alpha\\', 'C:\\work\\alpha'],
    ['/', '/'],
    ['C:/', 'C:\\'],
  ])('shows the folder %s as %s', (input, shown) => {
    expect(shownFolder(input)).toBe(shown);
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

  it.each([
    // A main clone and a workflow's worktree of one repository stay apart.
    ['/home/ana/repos/api-service', '…/repos/api-service'],
    ['/home/ana/workflows/arbol-de-ventas/api-service/', '…/arbol-de-ventas/api-service'],
    ['C:/work/repos/alpha', '…\\repos\\alpha'],
    ['/repos/alpha', '/repos/alpha'],
    ['/', '/'],
  ])('shortens %s to %s', (input, shown) => {
    expect(shortPath(input)).toBe(shown);
  });
});
