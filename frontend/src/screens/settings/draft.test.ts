import { describe, expect, it, vi } from 'vitest';
import type { AppState } from '../../models/settings';
import { canSave, dirtySections, footerState, isDirty, rebaseDraft, saveDraft, tortoisegitPathIssue } from './draft';

const repo = (name: string, extra: Record<string, unknown> = {}) => ({ name, path: `C:\\w\\repos\\${name}`, enabled: true, custom_excludes: [], ...extra });
const base = (): AppState => ({
  revision: 3,
  locale: 'es',
  tour_seen: false,
  reveal_worktree_in_explorer: true,
  default_ide: 'code',
  tortoisegit_path: '',
  clean_stall_timeout_min: 5,
  clean_parallel_deletes: 8,
  repos: [repo('alpha'), repo('beta')],
  repo_modes: { modes: [], active_id: null },
});

describe('draft dirty state', () => {
  it('compares by content: an edit undone by hand is clean again', () => {
    const cached = base();
    const draft = structuredClone(cached);
    draft.default_ide = 'cursor';
    expect(isDirty(draft, cached)).toBe(true);
    draft.default_ide = 'code';
    expect(isDirty(draft, cached)).toBe(false);
    const { revision, ...rest } = cached;
    expect(isDirty({ ...rest, revision } as AppState, cached)).toBe(false); // key order does not count
  });

  it('lists dirty sections in display order, whatever order the edits came in', () => {
    const cached = base();
    const draft: AppState = { ...structuredClone(cached), clean_parallel_deletes: 4, repo_modes: { modes: [{ id: 'm', name: 'W', repos: [] }], active_id: null }, tortoisegit_path: 'x' };
    draft.repos = [repo('alpha', { custom_excludes: ['*.log'] }), repo('beta')];
    expect(dirtySections(draft, cached)).toEqual(['repos', 'modes', 'clean', 'tortoisegit']);
  });

  it('gives the four footer states', () => {
    const cached = base();
    expect(footerState(cached, cached, false)).toEqual({ kind: 'none' });
    expect(footerState(cached, cached, true)).toEqual({ kind: 'saved' });
    expect(footerState({ ...cached, tour_seen: true }, cached, true)).toEqual({ kind: 'unsaved' });
    expect(footerState({ ...cached, default_ide: 'vim' }, cached, false)).toEqual({ kind: 'unsavedIn', sections: ['general'] });
  });

  it.each([
    ['stall 0', { clean_stall_timeout_min: 0 }, false],
    ['stall 21', { clean_stall_timeout_min: 21 }, false],
    ['stall 2.5', { clean_stall_timeout_min: 2.5 }, false],
    ['stall emptied', { clean_stall_timeout_min: null }, false],
    ['parallel 17', { clean_parallel_deletes: 17 }, false],
    ['bounds 1 and 16', { clean_stall_timeout_min: 20, clean_parallel_deletes: 16 }, true],
    ['caret in path', { tortoisegit_path: 'C:\\a^b.exe' }, false],
    ['tab in path', { tortoisegit_path: 'C:\\a\tb.exe' }, false],
    ['plain path', { tortoisegit_path: 'C:\\Program Files\\TortoiseGit\\bin\\TortoiseGitProc.exe' }, true],
  ])('save conditions: %s', (_name, edit, ok) => {
    const cached = base();
    expect(canSave({ ...cached, ...edit }, cached, false)).toBe(ok);
  });

  it('cannot save while clean or while a save runs, and names the forbidden character', () => {
    const cached = base();
    expect(canSave(cached, cached, false)).toBe(false);
    expect(canSave({ ...cached, default_ide: 'x' }, cached, true)).toBe(false);
    expect(tortoisegitPathIssue('a"b|c')).toEqual({ kind: 'char', char: '"' });
    expect(tortoisegitPathIssue('a\u0001')).toEqual({ kind: 'control' });
  });
});

describe('draft merge', () => {
  it('keeps the user edits and takes every field changed elsewhere, repositories entry by entry', () => {
    const b = base();
    const draft = structuredClone(b);
    draft.default_ide = 'cursor';
    draft.repos = [repo('alpha', { custom_excludes: ['*.tmp'] }), repo('beta')];
    const latest: AppState = {
      ...structuredClone(b),
      revision: 4,
      locale: 'en',
      tour_seen: true,
      default_ide: 'zed',
      repos: [repo('alpha', { worktree_order: ['wt1'] }), repo('beta'), repo('gamma')],
    };
    const merged = rebaseDraft(b, draft, latest);
    expect(merged.revision).toBe(4);
    expect(merged.locale).toBe('en');
    expect(merged.tour_seen).toBe(true); // saved elsewhere
    expect(merged.default_ide).toBe('cursor'); // both changed: the user wins
    expect(merged.repos).toEqual([repo('alpha', { custom_excludes: ['*.tmp'], worktree_order: ['wt1'] }), repo('beta'), repo('gamma')]);
  });

  it('keeps a user reorder and removal while adding a repository registered meanwhile', () => {
    const b = base();
    const draft = { ...structuredClone(b), repos: [repo('beta')] };
    const latest = { ...structuredClone(b), revision: 4, repos: [repo('alpha'), repo('beta'), repo('gamma')] };
    expect((rebaseDraft(b, draft, latest).repos as { name: string }[]).map((r) => r.name)).toEqual(['beta', 'gamma']);
    const reordered = { ...structuredClone(b), repos: [repo('beta'), repo('alpha')] };
    expect((rebaseDraft(b, reordered, latest).repos as { name: string }[]).map((r) => r.name)).toEqual(['beta', 'alpha', 'gamma']);
    // an entry the user added and moved to the top keeps its place; one merely appended follows theirs
    const addedFirst = { ...structuredClone(b), repos: [repo('delta'), repo('alpha'), repo('beta')] };
    expect((rebaseDraft(b, addedFirst, latest).repos as { name: string }[]).map((r) => r.name)).toEqual(['delta', 'alpha', 'beta', 'gamma']);
    const appended = { ...structuredClone(b), repos: [repo('alpha'), repo('beta'), repo('delta')] };
    expect((rebaseDraft(b, appended, latest).repos as { name: string }[]).map((r) => r.name)).toEqual(['alpha', 'beta', 'gamma', 'delta']);
  });

  it('saves without reverting a language changed during the edit', async () => {
    const b = base();
    const draft = { ...structuredClone(b), default_ide: 'vim' };
    const latest = { ...structuredClone(b), locale: 'en', revision: 4 };
    const save = vi.fn(async () => 5);
    const saved = await saveDraft(b, draft, latest, { save, read: vi.fn(), isConflict: () => true });
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ locale: 'en', default_ide: 'vim', revision: 4 }));
    expect(saved.revision).toBe(5);
  });

  it('on a conflict re-reads and re-applies once; a second conflict rejects', async () => {
    const b = base();
    const draft = { ...structuredClone(b), default_ide: 'vim' };
    const fresh = { ...structuredClone(b), revision: 9, repos: [...(b.repos as object[]), repo('cloned')] };
    const conflict = { code: 'state_conflict' };
    const save = vi.fn().mockRejectedValueOnce(conflict).mockResolvedValueOnce(10);
    const deps = { save, read: async () => fresh, isConflict: (e: unknown) => e === conflict };
    const saved = await saveDraft(b, draft, b, deps);
    expect(saved.revision).toBe(10);
    expect(save.mock.calls[1][0]).toMatchObject({ revision: 9, default_ide: 'vim' });
    expect((saved.repos as { name: string }[]).map((r) => r.name)).toContain('cloned');
    const twice = vi.fn().mockRejectedValue(conflict);
    await expect(saveDraft(b, draft, b, { ...deps, save: twice })).rejects.toBe(conflict);
    expect(twice).toHaveBeenCalledTimes(2);
  });
});
