import { describe, expect, it } from 'vitest';
import { repoEntry, type AppState } from '../../models/settings';
import { normalizePathKey } from '../../lib/paths';
import * as M from './model';
import type { WorktreeAppearance } from '../../models/appearance';
import type { StatusAnswer, WorktreeInfo } from '../../models/worktree';

const info = (alias: string, extra: Partial<WorktreeInfo> = {}): WorktreeInfo => ({
  repo_name: 'r',
  repo_path: '/w/r',
  alias,
  path: `/w/r-${alias}`,
  is_main: false,
  branch: alias,
  upstream_full: null,
  upstream_short: null,
  upstream_inferred: false,
  last_commit: null,
  half_initialized: false,
  ...extra,
});
const answer = (ahead: number, behind: number, modified = 0, staged = 0, untracked = 0): StatusAnswer => ({
  ahead,
  behind,
  dirty: { modified, staged, untracked },
});

describe('row merge', () => {
  const older = [info('b', { ahead: 7, behind: 1, dirty: { modified: 2, staged: 0, untracked: 0 } })];
  it.each([
    ['incomplete, never asked', info('a', { half_initialized: true }), { data: answer(3, 0, 1) }, 'incomplete', [0, 0, 0]],
    ['ready takes the answer', info('a'), { data: answer(3, 2, 1, 1, 1), failed: false }, 'ready', [3, 2, 3]],
    ['error keeps the old full list counts, dirty not counted', info('b'), { failed: true, error: 'x' }, 'error', [7, 1, 0]],
    ['pending without an old list', info('c'), undefined, 'pending', [0, 0, 0]],
    ['pending with an old list keeps its counts', info('b'), { failed: false }, 'pending', [7, 1, 0]],
  ])('%s', (_, row, read, kind, [ahead, behind, dirty]) => {
    const [merged] = M.mergeRows([row], () => read as M.StatusRead | undefined, older);
    expect(merged.status.kind).toBe(kind);
    expect([merged.ahead, merged.behind, M.dirtyCount(merged)]).toEqual([ahead, behind, dirty]);
  });

  it('keys paths by their exact letter case', () => {
    expect(normalizePathKey('\\\\?\\C:\\W\\Zeta\\')).toBe('C:/W/Zeta');
    expect(normalizePathKey('/w/Zeta')).not.toBe(normalizePathKey('/w/zeta'));
    const rows = M.mergeRows([info('Zeta', { path: '/w/Zeta' }), info('zeta', { path: '/w/zeta' })], (p) => (p === '/w/zeta' ? { failed: false, data: answer(1, 0) } : undefined), undefined);
    expect(rows.map((r) => r.status.kind)).toEqual(['pending', 'ready']);
  });

  it('shows the dirty dot only for a ready row with changes', () => {
    const dot = (read: M.StatusRead | undefined) => M.statusDot(M.mergeRow(info('a'), read, undefined));
    expect([dot({ failed: false, data: answer(0, 0, 0, 0, 1) }), dot({ failed: false, data: answer(2, 0) }), dot({ failed: true })]).toEqual(['dirty', 'active', 'idle']);
  });
});

describe('order', () => {
  it('puts main first, then the saved order, then the unlisted in listing order', () => {
    const rows = [info('x'), info('b'), info('main', { is_main: true }), info('y'), info('a')];
    expect(M.orderRows(rows, ['a', 'main', 'b', 'gone']).map((r) => r.alias)).toEqual(['main', 'a', 'b', 'x', 'y']);
  });

  it('refills the slots of the shown cards after a drop under a filter', () => {
    const full = ['a', 'b', 'c', 'd', 'e'];
    const shown = ['b', 'd', 'e']; // a and c hidden by the filter
    const dropped = M.arrayMove(shown, 2, 0); // e onto b
    expect(M.refillOrder(full, dropped)).toEqual(['a', 'e', 'c', 'b', 'd']);
  });

  it.each([
    [['b'], 'first', ['b', 'a', 'c', 'd']],
    [['a'], 'first', null],
    [['d'], 'last', null],
    [['a', 'b'], 'first', null],
    [['c', 'a'], 'last', ['b', 'd', 'a', 'c']],
    [['c', 'd'], 'last', null],
    [[], 'first', null],
  ] as const)('moves %j to the %s end', (sel, edge, want) => {
    expect(M.moveBlock(['a', 'b', 'c', 'd'], sel, edge)).toEqual(want);
  });
});

describe('age', () => {
  it.each([
    [-5, '0s'],
    [0, '0s'],
    [59, '59s'],
    [60, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [86399, '23h'],
    [86400, '1d'],
    [604799, '6d'],
    [604800, '1w'],
    [20 * 86400, '2w'],
  ])('%d s is %s', (s, text) => expect(M.formatAge(s)).toBe(text));
});

describe('appearance', () => {
  const state = (appearance: Record<string, WorktreeAppearance>): AppState => ({
    revision: 1,
    repos: [{ name: 'r', path: '/w/r', worktree_appearance: appearance }],
  });
  const map = (s: AppState) => repoEntry(s, 'r')!.worktree_appearance;

  it('removes an empty entry and changes bulk colours only where they differ', () => {
    const s = state({ a: { title: 'A', color: 'accent-1', pr_url: null }, b: { title: null, color: 'accent-1', pr_url: null } });
    expect(map(M.withAppearance(s, 'r', 'a', null))).toEqual({ b: s.repos && map(s)!.b });
    expect(map(M.withColor(s, 'r', ['a', 'b'], null))).toEqual({ a: { title: 'A', color: null, pr_url: null } });
    expect(M.withColor(s, 'r', ['a', 'b'], 'accent-1')).toBe(s);
    expect(map(M.withColor(s, 'r', ['c'], '#00ff00'))!.c).toEqual({ title: null, color: '#00ff00', pr_url: null });
  });
});

describe('workflow membership', () => {
  const flows = [{ slug: 'login', name: 'Login', path: 'C:\\w\\workflows\\login' }];
  it.each([
    ['C:\\w\\workflows\\login', 'login'],
    ['C:/w/workflows/login/api/', 'login'],
    ['C:\\w\\workflows\\login-2\\api', undefined],
    ['C:\\w\\workflows\\Login\\api', undefined],
    ['C:\\w\\repos\\api', undefined],
  ])('%s belongs to %s', (path, slug) => expect(M.workflowOf(path, flows)?.slug).toBe(slug));
});

describe('grid layout by path', () => {
  // the workflow's worktree folder is named after its repository, as the main clone is
  const flows = [{ slug: 'ventas', name: 'Ventas', path: '/w/workflows/ventas' }];
  const rows = [
    info('api-service', { is_main: true, path: '/w/repos/api-service' }),
    info('api-service', { path: '/w/workflows/ventas/api-service' }),
    info('feature', { path: '/w/wt/api-service/feature' }),
    info('feature', { path: '/w/wt/other/feature' }),
  ].map((w) => M.mergeRow(w, undefined, undefined));

  it('gives the workflow only the worktree under its folder', () => {
    const layout = M.gridLayout(rows, ['feature'], flows);
    expect(layout.cards.map((r) => r.path)).toEqual(['/w/repos/api-service', '/w/wt/api-service/feature', '/w/wt/other/feature', '/w/workflows/ventas/api-service']);
    expect([...layout.workflowOfPath.keys()]).toEqual(['/w/workflows/ventas/api-service']);
    expect(layout.draggable).toEqual(['/w/wt/api-service/feature', '/w/wt/other/feature']);
  });

  it('saves each alias once, in the order of its first card', () => {
    const layout = M.gridLayout(rows, [], flows);
    expect(M.aliasOrder(['/w/wt/other/feature', '/w/wt/api-service/feature', '/w/gone'], layout.aliasOf)).toEqual(['feature']);
    expect(M.aliasOrder(M.moveBlock(['/a/x', '/b/y'], ['/b/y'], 'first')!, new Map([['/a/x', 'x'], ['/b/y', 'y']]))).toEqual(['y', 'x']);
  });
});
