import { describe, expect, it } from 'vitest';
import { formatAge, pickerRows, type BranchInfo } from './BranchPicker';

const b = (name: string, twins?: string[]): BranchInfo => ({ name, scope: 'local', commit: 'abc', message: '', age_seconds: 0, case_twins: twins });

describe('branch picker', () => {
  it.each([
    [59, '59s'],
    [60, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [86399, '23h'],
    [86400 * 3 + 5, '3d'],
  ])('age %i reads %s', (s, text) => expect(formatAge(s)).toBe(text));

  it('filters by name ignoring case, limits rows, and shows all twins without the limit', () => {
    const list = [b('main'), b('origin/Feature', ['origin/feature']), b('origin/feature', ['origin/Feature']), b('dev'), b('origin/main')];
    expect(pickerRows(list, 'ORIGIN/', false, 2)).toEqual({ matches: 3, twins: 2, rows: list.slice(1, 3) });
    expect(pickerRows(list, '', false, 2).rows.map((r) => r.name)).toEqual(['main', 'origin/Feature']);
    expect(pickerRows(list, '', true, 1).rows).toHaveLength(2);
  });
});
