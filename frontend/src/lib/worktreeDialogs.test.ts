import { describe, expect, it } from 'vitest';
import type { TaskEntry } from './tasks/store';
import type { FetchAnswer } from '../models/worktree';
import { afterFetch, branchListText, clickSelection, defaultExportName, exportChanges, fetchFallbackText, groupState, initialSelection, recordedCandidate, removeBranchBlock, removeRows, renameCheck, renamedEntry, resetConfirmText, staleBaseTexts, syncCandidates, updatePlan, updateRows, type BranchEntry } from './worktreeDialogs';

const fb = (o: Partial<{ branch: string; error: string; collided: string[]; rejected: string[]; heal_error: string | null }>) => ({
  branch: 'main',
  error: 'fatal: boom',
  collided: [],
  rejected: [],
  heal_error: null,
  ...o,
});

describe('fetch-fallback text', () => {
  it('lists none, up to three, or three and the count of the rest', () => {
    expect(branchListText([])).toBe('otras ramas');
    expect(branchListText(['a', 'b', 'c'])).toBe('a, b, c');
    expect(branchListText(['a', 'b', 'c', 'd', 'e'])).toBe('a, b, c y 2 mas');
  });

  it('builds both titles with the remote of the upstream, both hints and the heal_error line', () => {
    const only = fetchFallbackText(fb({ collided: ['Feat', 'feat'] }), 'upstream/main');
    expect(only.title).toBe('No se pudieron actualizar upstream/Feat, upstream/feat: ramas duplicadas en el remoto que solo difieren en mayusculas. El resto del remoto se actualizo.');
    expect(only.detail).toBe('fatal: boom\nSolucion: borrar una de las ramas gemelas en el remoto. No migrar el repo a reftable aunque git lo sugiera: la app deja de poder leerlo.');
    const mixed = fetchFallbackText(fb({ collided: ['X'], rejected: ['y'], heal_error: 'locked' }), 'origin/main');
    expect(mixed.title).toBe('No se pudieron actualizar origin/X, origin/y; origin/main si se actualizo.');
    expect(mixed.detail.split('\n')).toEqual([
      'fatal: boom',
      'Solucion: borrar una de las ramas gemelas en el remoto. No migrar el repo a reftable aunque git lo sugiera: la app deja de poder leerlo.',
      'git pack-refs --include refs/remotes/*: locked',
    ]);
    const none = fetchFallbackText(fb({}), 'main');
    expect(none.title).toBe('No se pudieron actualizar otras ramas; main si se actualizo.');
    expect(none.detail).toBe('fatal: boom\nRevisar el remoto: suele ser una rama duplicada que solo difiere en mayusculas.');
  });
});

describe('update', () => {
  const row = { path: '/w/a', repo_name: 'alpha', branch: 'feat', upstream_full: 'origin/feat-row' };
  const answer = (o: Partial<FetchAnswer>): FetchAnswer => ({ ahead: 0, behind: 2, dirty_count: 0, upstream_full: 'origin/feat', ...o });

  it('sends dirty only when there are changes and never for a reset; the upstream prefers the fetch answer', () => {
    expect(updatePlan(row, answer({}), 'rebase', 'discard')).toEqual({ worktree_path: '/w/a', repo_name: 'alpha', branch: 'feat', upstream: 'origin/feat', strategy: 'rebase', dirty: null });
    expect(updatePlan(row, answer({ dirty_count: 3 }), 'merge', 'discard').dirty).toBe('discard');
    expect(updatePlan(row, answer({ dirty_count: 3 }), 'reset_hard_to_remote', 'stash_and_pop').dirty).toBeNull();
    expect(updatePlan(row, answer({ upstream_full: null }), 'rebase', 'stash_and_pop').upstream).toBe('origin/feat-row');
  });

  it('words the reset confirmation in the singular only when both counts are 1', () => {
    expect(resetConfirmText(1, 1, 'origin/x')).toBe('Esto descarta 1 commit local y 1 archivo modificado. La rama queda exactamente igual a origin/x.');
    expect(resetConfirmText(1, 0, 'origin/x')).toBe('Esto descarta 1 commits locales y 0 archivos modificados. La rama queda exactamente igual a origin/x.');
  });

  it('decides what follows a fetch', () => {
    expect(afterFetch(answer({ behind: 0 })).kind).toBe('up_to_date');
    expect(afterFetch(answer({ behind: 0, fetch_fallback: fb({}) })).kind).toBe('fallback_only');
    expect(afterFetch(answer({ fetch_fallback: fb({}) })).kind).toBe('open');
  });
});

describe('sync', () => {
  const branches: BranchEntry[] = [
    { name: 'main', scope: 'local_and_remote' },
    { name: 'feat', scope: 'local_and_remote' },
    { name: 'origin/develop', scope: 'remote' },
    { name: 'origin/feat', scope: 'remote' },
    { name: 'local-only', scope: 'local' },
  ];

  it('offers remote branches other than the worktree branch', () => {
    expect(syncCandidates(branches, 'feat', 'origin').map((b) => b.name)).toEqual(['main', 'origin/develop']);
  });

  it('preselects the recorded base, with or without the remote, and nothing when it is no longer remote', () => {
    const c = syncCandidates(branches, 'feat', 'origin');
    expect(recordedCandidate(c, 'origin/develop', 'origin')).toBe('origin/develop');
    expect(recordedCandidate(c, 'develop', 'origin')).toBe('origin/develop');
    expect(recordedCandidate(c, 'main', 'origin')).toBe('main');
    expect(recordedCandidate(c, 'local-only', 'origin')).toBeNull();
    expect(recordedCandidate(c, null, 'origin')).toBeNull();
  });
});

describe('remove and rename', () => {
  it('gives the reason the branch cannot be deleted', () => {
    const cases: [string | null, boolean, string | null][] = [
      ['(unborn)', false, 'unborn'],
      ['', false, 'detached'],
      [null, false, 'detached'],
      ['(detached HEAD)', false, 'detached'],
      ['main', true, 'main'],
      ['feat', false, null],
    ];
    for (const [branch, is_main, want] of cases) expect(removeBranchBlock({ branch, is_main }), String(branch)).toBe(want);
  });

  it('enables a rename only for a new valid name that no sibling holds', () => {
    const row = { alias: 'wt-a', path: '/w/wt-a' };
    const check = (name: string, running = false) => renameCheck(name, row, ['wt-a', 'wt-b'], 0, running);
    expect(check('wt-a').enabled).toBe(false);
    expect(check('   ').enabled).toBe(false);
    expect(check('   ').newPath).toBe('/w/...');
    expect(check('wt-b').error).toBe('Ya existe un worktree con ese nombre en este repo.');
    expect(check('a:b').error).toBe("El nombre no puede contener el caracter ':'.");
    expect(check(' wt-c ').newPath).toBe('/w/wt-c');
    expect(check('wt-c').enabled).toBe(true);
    expect(check('wt-c', true).enabled).toBe(false);
    expect(renameCheck('año', row, [], 2, false).warnings).toHaveLength(2);
    expect(renameCheck('wt-c', { alias: 'a', path: 'C:\\w\\a' }, [], 0, false).newPath).toBe('C:\\w\\wt-c');
  });

  it('moves the alias in the order and the appearance key', () => {
    const entry = { name: 'r', worktree_order: ['x', 'old', 'y'], worktree_appearance: { x: 1, old: 2 } };
    const next = renamedEntry(entry, 'old', 'new');
    expect(next.worktree_order).toEqual(['x', 'new', 'y']);
    expect(Object.entries(next.worktree_appearance!)).toEqual([['x', 1], ['new', 2]]);
  });
});

describe('export', () => {
  const entries = [
    { relPath: 'a', status: 'modified', bytes: 1 },
    { relPath: 'b', status: 'added', bytes: 1 },
    { relPath: 'c', status: 'modified', bytes: 1 },
    { relPath: 'u1', status: 'untracked', bytes: 1 },
    { relPath: 'u2', status: 'untracked', bytes: 1 },
  ];
  const group = ['a', 'b', 'c'];

  it('selects every modified file at first, toggles, and sets shift ranges from the anchor', () => {
    const start = initialSelection(entries);
    expect([...start]).toEqual(['a', 'b', 'c']);
    const off = clickSelection(start, group, null, 'a', false);
    expect(groupState(off, group)).toBe('some');
    const range = clickSelection(new Set(['c']), group, 'a', 'b', true);
    expect([...range].sort()).toEqual(['a', 'b', 'c']);
    expect([...clickSelection(new Set(), group, 'c', 'b', true)].sort()).toEqual(['b', 'c']);
    expect(groupState(new Set(), group)).toBe('none');
    expect(exportChanges(entries, new Set(['c', 'u2', 'a']), false)).toEqual(['a', 'c', 'u2']);
    expect(exportChanges(entries, start, true)).toEqual([]);
  });

  it('names the zip after repository, alias and the local date and time', () => {
    expect(defaultExportName('alpha', 'wt-a', new Date(2026, 0, 5, 7, 8, 9))).toBe('alpha-wt-a-20260105-070809.zip');
  });
});

describe('stale base', () => {
  it('words both modes with the behind sentence only when behind', () => {
    const existing = staleBaseTexts('topic', 2, 3, 'use_existing');
    expect(existing.body).toBe(
      'La rama local topic ya existe y tiene commits propios sin pushear (ahead 2). Crear el worktree desde ella usaria ese estado local, no el de origin. Tambien quedo detras de origin/topic (behind 3).',
    );
    const fresh = staleBaseTexts('main', 1, 0, 'create_new');
    expect(fresh.body).not.toContain('behind');
    expect(fresh.reset).toContain('La rama nueva arranca del tip de origin/main');
  });
});

const entry = (payloads: unknown[]): TaskEntry => ({
  snapshot: { id: 1, kind: 'x', status: 'running', version: 1 },
  events: payloads.map((payload, i) => ({ task_id: 1, seq: i + 1, payload })),
  lastSeq: payloads.length,
  truncated: false,
  attached: 1,
  settled: false,
});

describe('console rows', () => {
  it('labels removal steps and keeps messages and logs as text', () => {
    const rows = removeRows(
      entry([
        { type: 'started', step_count: 2 },
        { type: 'step_started', idx: 0, kind: 'tralvex_release', message: 'releasing the Tralvex target' },
        { type: 'step_log', idx: 0, line: '<b>ok</b>' },
        { type: 'step_completed', idx: 0 },
        { type: 'step_started', idx: 1, kind: 'git_branch_delete', message: 'git branch -D feat' },
        { type: 'completed', dest: '/w', branch_delete_error: null },
      ]),
    );
    expect(rows.map((r) => [r.status, r.label])).toEqual([
      ['ok', 'Liberando target de Tralvex'],
      ['ok', 'Paso #0 listo'],
      ['running', 'git branch -D'],
      ['ok', 'Worktree eliminado'],
    ]);
    expect(rows[0].output).toBe('releasing the Tralvex target\n<b>ok</b>');
  });

  it('numbers update steps and shows a failure with its suggestion', () => {
    const rows = updateRows(
      entry([
        { type: 'started', step_count: 1 },
        { type: 'step_started', idx: 0, kind: 'git_pull', message: 'git rebase origin/x' },
        { type: 'step_log', idx: 0, line: '\x1b[KSuccessfully rebased' },
        { type: 'step_failed', idx: 0, kind: 'git_pull', error: 'conflict', suggestion: 'reverted' },
        { type: 'failed', error: 'conflict' },
      ]),
    );
    expect(rows.map((r) => r.label)).toEqual(['Started: 1 step', '#0 git pull', '#0 git pull', 'update fallo']);
    expect(rows[1].output).toBe('git rebase origin/x\nSuccessfully rebased');
    expect(rows[2].output).toBe('conflict\nreverted');
  });
});
