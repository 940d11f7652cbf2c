import { describe, expect, it } from 'vitest';
import {
  boxState,
  categoryOf,
  categoryPaths,
  cleanRepoRows,
  cleanWorktreeRows,
  goesToTrash,
  groupByCategory,
  initialSelection,
  repoNothingToClean,
  rowChip,
  selectAllPaths,
  selectionSummary,
  toggleRule,
  withRuleToggled,
  type CleanCandidate,
  type CleanRules,
} from './clean';
import type { TaskEntry } from './tasks/store';
import type { AppState } from '../models/settings';

const cand = (rel: string, patch: Partial<CleanCandidate> = {}): CleanCandidate => ({ rel, is_dir: true, known_build: true, local_exclude: false, bytes: 1024, ...patch });
const NONE: CleanRules = { always_delete: [], never_touch: [] };

describe('clean categories', () => {
  it.each([
    ['node_modules', {}, 'dependencies'],
    ['web/app/node_modules', {}, 'dependencies'],
    ['src\\Lib\\Packages', {}, 'dependencies'],
    ['bin', {}, 'builds'],
    ['.vite', {}, 'ide'],
    ['App.csproj.user', { is_dir: false }, 'ide'],
    ['App.suo', { is_dir: false }, 'ide'],
    ['.user', { is_dir: false }, 'builds'],
    ['.suo', { is_dir: false }, 'builds'],
    ['dump.sql', { known_build: false }, 'review'],
    ['node_modules', { known_build: false }, 'review'],
    ['secrets.env', { local_exclude: true, known_build: false }, 'local'],
    ['target', { local_exclude: true }, 'local'],
  ] as const)('%s %o is in %s', (rel, patch, cat) => {
    expect(categoryOf(cand(rel, patch))).toBe(cat);
  });

  it('groups in the fixed order and leaves empty categories out', () => {
    const groups = groupByCategory([cand('dump', { known_build: false }), cand('bin'), cand('node_modules')]);
    expect(groups.map(([c]) => c)).toEqual(['dependencies', 'builds', 'review']);
  });

  it('tags a category for the recycle bin only when nothing in it is deleted for good', () => {
    expect(goesToTrash([cand('a', { known_build: false }), cand('b', { local_exclude: true })])).toBe(true);
    expect(goesToTrash([cand('a', { known_build: false }), cand('bin')])).toBe(false);
  });
});

describe('clean selection', () => {
  const list = [
    cand('bin'),
    cand('obj'),
    cand('dump.sql', { known_build: false }),
    cand('notes.txt', { known_build: false }),
    cand('local.env', { local_exclude: true, known_build: false }),
  ];
  const rules: CleanRules = { always_delete: ['dump.sql'], never_touch: ['obj'] };

  it('starts with known builds and always_delete, never never_touch nor local entries', () => {
    expect([...initialSelection(list, rules)].sort()).toEqual(['bin', 'dump.sql']);
  });

  it('select all and the category boxes skip never_touch; select all skips local entries too', () => {
    expect(selectAllPaths(list, rules)).toEqual(['bin', 'dump.sql', 'notes.txt']);
    expect(categoryPaths([list[0], list[1]], rules)).toEqual(['bin']);
    expect(categoryPaths([list[4]], rules)).toEqual(['local.env']);
    expect(boxState(new Set(['bin']), categoryPaths([list[0], list[1]], rules))).toBe('all');
    expect(boxState(new Set(['bin']), selectAllPaths(list, rules))).toBe('some');
  });

  it('counts the checked candidates outside never_touch over all of them, and finds local ones', () => {
    const s = selectionSummary(list, new Set(['bin', 'obj', 'local.env']), rules);
    expect(s).toMatchObject({ count: 2, total: 5, bytes: 2048 });
    expect(s.local.map((c) => c.rel)).toEqual(['local.env']);
  });

  it('shows the rule chip in place of the category chip, but not always_delete on a local row', () => {
    const r: CleanRules = { always_delete: ['local.env', 'notes.txt'], never_touch: ['dump.sql'] };
    expect(rowChip(list[2], r)).toBe('ruleKeep');
    expect(rowChip(list[3], r)).toBe('ruleDelete');
    expect(rowChip(list[4], r)).toBe('local');
    expect(rowChip(list[3], NONE)).toBe('unrecognised');
    expect(rowChip(list[0], NONE)).toBeNull();
  });
});

describe('clean rules', () => {
  it('toggles a rule off, and setting one takes the path out of the other list', () => {
    const r = toggleRule({ always_delete: ['a'], never_touch: [] }, 'a', 'never_touch');
    expect(r).toEqual({ always_delete: [], never_touch: ['a'] });
    expect(toggleRule(r, 'a', 'never_touch')).toEqual({ always_delete: [], never_touch: [] });
  });

  it("edits only that repository's clean_rules onto the state given", () => {
    const state = {
      revision: 4,
      locale: 'en',
      repos: [
        { name: 'alpha', path: '/r/a', clean_rules: { always_delete: [], never_touch: [] }, collapsed: true },
        { name: 'beta', path: '/r/b', clean_rules: { always_delete: ['x'], never_touch: [] } },
      ],
    } as AppState;
    const next = withRuleToggled(state, 'alpha', 'dump', 'always_delete');
    expect(next).toEqual({ ...state, repos: [{ ...(state.repos as object[])[0], clean_rules: { always_delete: ['dump'], never_touch: [] } }, (state.repos as object[])[1]] });
  });
});

const entry = (status: string, events: unknown[], outcome?: unknown): TaskEntry =>
  ({ snapshot: { id: 1, kind: 'clean_repo', status, version: 1, outcome }, events: events.map((payload, i) => ({ task_id: 1, seq: i + 1, payload })), lastSeq: events.length, truncated: false, attached: 1, settled: false }) as never;

describe('clean console rows', () => {
  it('the worktree clean shows its lines and then what it freed and recycled', () => {
    const rows = cleanWorktreeRows(entry('completed', ['limpieza: modo', 'borrado bin'], { bytes_freed: 2048, recycled: 2, bytes_recycled: 1024, files: 1, dirs: 1, skipped: 0 }));
    expect(rows).toEqual([{ key: 'clean', status: 'ok', label: '2 KB recuperados; 2 en la Papelera (1 KB)', output: 'limpieza: modo\nborrado bin' }]);
  });

  it.each([
    ['running', 'running', 'Limpiando...'],
    ['cancelled', 'warn', 'Borrado cancelado'],
  ] as const)('the worktree clean row of a %s task reads its state', (status, rowStatus, label) => {
    expect(cleanWorktreeRows(entry(status, ['borrado bin'])).map((r) => [r.status, r.label])).toEqual([[rowStatus, label]]);
  });

  it('a failed worktree clean row reads the failure, not the running label', () => {
    const failed = { ...entry('failed', ['borrado bin']), snapshot: { id: 1, kind: 'clean_worktree', status: 'failed', version: 1, error: { code: 'io', context: 'borrando bin', cause: 'Permission denied (os error 13)' } } } as never;
    const [row] = cleanWorktreeRows(failed);
    expect(row.status).toBe('fail');
    expect(row.label).not.toBe('Limpiando...');
    expect(row.label).toContain('Permission denied');
  });

  it('the repository clean gives a row per worktree with its results and a last total row', () => {
    const rows = cleanRepoRows(
      entry('completed', [
        { type: 'started', repo_name: 'alpha', worktree_count: 2 },
        { type: 'worktree_started', alias: 'main', path: '/r/a', is_main: true },
        { type: 'worktree_log', path: '/r/a', line: '3 entradas seleccionadas por la politica' },
        { type: 'worktree_completed', path: '/r/a', files: 3, dirs: 1, bytes_freed: 4096, skipped: 1, recycled: 2, bytes_recycled: 2048 },
        { type: 'worktree_started', alias: 'feat', path: '/w/feat', is_main: false },
        { type: 'worktree_failed', path: '/w/feat', error: 'io error' },
        { type: 'completed', total_bytes_freed: 4096, total_bytes_recycled: 2048, failed_worktrees: 1 },
      ]),
    );
    expect(rows.map((r) => [r.label, r.status])).toEqual([
      ['main', 'warn'],
      ['feat', 'fail'],
      ['Espacio recuperado: 4 KB (2 KB en la Papelera)', 'warn'],
    ]);
    expect(rows[0].output).toBe(
      '3 entradas seleccionadas por la politica\n3 archivos y 1 carpetas eliminados (4 KB)\n2 entradas movidas a la Papelera (2 KB)\n1 entradas en uso no se pudieron eliminar',
    );
    expect(rows[1].output).toBe('io error');
  });

  it('a cancelled repository clean stops the open row and adds the cancelled text', () => {
    const rows = cleanRepoRows(entry('cancelled', [{ type: 'worktree_started', alias: 'main', path: '/r/a', is_main: true }]));
    expect(rows.map((r) => r.status)).toEqual(['skip', 'warn']);
    expect(rows[1].label).toMatch(/^Borrado cancelado\./);
  });
});

describe('repository estimate', () => {
  it('one failed worktree is not nothing to clean', () => {
    const w = (failed: boolean) => ({ path: '/w', alias: 'w', is_main: false, rels: [], bytes: 0, failed });
    expect(repoNothingToClean([w(false), w(false)])).toBe(true);
    expect(repoNothingToClean([w(false), w(true)])).toBe(false);
  });
});
