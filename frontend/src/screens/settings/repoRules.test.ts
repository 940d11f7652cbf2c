import { describe, expect, it } from 'vitest';
import type { AppState } from '../../models/settings';
import * as R from './repoRules';

const entry = (name: string, extra: Partial<R.RepoEntry> = {}): R.RepoEntry => ({ ...R.newRepoEntry(name, `C:\\w\\repos\\${name}`), ...extra });
const state = (repos: R.RepoEntry[], modes: AppState['repo_modes'] = { modes: [], active_id: null }): AppState => ({ revision: 1, repos, repo_modes: modes });

describe('scan results', () => {
  it('offers only folders registered neither by name (any case) nor by path (case, slashes, trailing backslash)', () => {
    const repos = [entry('alpha'), entry('Beta', { path: 'C:\\w\\other\\b' })];
    const scans = [
      { name: 'alpha2', path: 'c:/W/repos/ALPHA/' },
      { name: 'beta', path: 'C:\\w\\repos\\beta' },
      { name: 'gamma', path: 'C:\\w\\repos\\gamma', managed_as: null },
    ];
    expect(R.unregisteredScans(scans, repos).map((s) => s.name)).toEqual(['gamma']);
  });

  it('adds a new entry once', () => {
    const s = R.addScanned(state([entry('alpha')]), { name: 'gamma', path: 'C:\\w\\repos\\gamma' });
    expect(R.reposOf(s)[1]).toEqual(R.newRepoEntry('gamma', 'C:\\w\\repos\\gamma'));
    expect(R.addScanned(s, { name: 'GAMMA', path: 'x' })).toBe(s);
  });
});

describe('favourites, exclusions and templates', () => {
  it('treats favourites claimed by built-ins after stripping origin/', () => {
    const r = entry('a', { base_branch_favorites: ['origin/main', 'dev'], hidden_builtin_favorites: [] });
    expect(R.userFavorites(r, ['main'])).toEqual(['dev']);
    expect(R.favoriteCount(r, ['main'])).toBe(2);
    expect(R.favoriteCount({ ...r, hidden_builtin_favorites: ['main'] }, ['main'])).toBe(1);
    for (const name of ['origin/main', '  ', 'dev']) expect(R.addFavorite(r, name, ['main'])).toBe(r);
    expect(R.addFavorite(r, ' release ', ['main']).base_branch_favorites).toEqual(['origin/main', 'dev', 'release']);
  });

  it('adds exclusions trimmed unless empty, multi-line, built-in or present', () => {
    const r = entry('a', { custom_excludes: ['*.log'] });
    for (const p of ['', 'a\nb', 'node_modules/', '*.log']) expect(R.addExclude(r, p, ['node_modules/'])).toBe(r);
    expect(R.addExclude(r, ' **/x.local ', ['node_modules/']).custom_excludes).toEqual(['*.log', '**/x.local']);
  });

  it('refuses bad templates and caps them at five', () => {
    const r = entry('a');
    expect(R.templateIssue(r, 'review')).toEqual({ kind: 'missingPlaceholder' });
    expect(R.templateIssue(r, 'rev:{}')).toEqual({ kind: 'folder', issue: { kind: 'forbidden', char: ':' } });
    let full = r;
    for (const p of ['a{}', 'b{}', 'c{}', 'd{}', 'e{}']) full = R.addTemplate(full, p);
    expect(full.worktree_alias_templates).toHaveLength(5);
    expect(full.worktree_alias_templates![0]).toEqual({ pattern: 'a{}', default_color: null });
    expect(R.templateIssue(full, 'f{}')).toEqual({ kind: 'cap' });
    expect(R.templateIssue(R.removeTemplate(full, 'a{}'), 'f{}')).toBeNull();
    expect(R.templateIssue(R.removeTemplate(full, 'a{}'), 'b{}')).toEqual({ kind: 'exists' });
  });
});

describe('modes', () => {
  const modes = { modes: [{ id: '1', name: 'Work', repos: ['alpha', 'beta'] }, { id: '2', name: 'Home', repos: ['beta'] }], active_id: '2' };

  it('refuses duplicate names ignoring case and captures only enabled repositories', () => {
    const s = state([entry('alpha', { enabled: false }), entry('beta')], modes);
    expect(R.addMode(s, ' work ', 'x', false)).toBe(s);
    expect(R.addMode(s, '', 'x', false)).toBe(s);
    expect(R.modesOf(R.addMode(s, 'Play', 'x', true))[2]).toEqual({ id: 'x', name: 'Play', repos: ['beta'] });
    const none = state([entry('alpha', { enabled: false })]);
    expect(R.modesOf(R.addMode(none, 'Empty', 'y', true))[0].repos).toEqual([]);
  });

  it('commits a rename to a duplicate name and marks both rows', () => {
    const s = R.renameMode(state([], modes), '2', 'WORK');
    expect(R.modesOf(s)[1].name).toBe('WORK');
    expect(R.duplicateModeIds(R.modesOf(s))).toEqual(new Set(['1', '2']));
    expect(R.renameMode(s, '2', '   ')).toBe(s);
  });

  it('removes a repository from every mode and clears the active id of a removed mode', () => {
    const s = R.removeRepo(state([entry('alpha'), entry('beta')], modes), 'beta');
    expect(R.modesOf(s).map((m) => m.repos)).toEqual([['alpha'], []]);
    expect(R.removeRepo(state([entry(R.SELF_REPO)]), R.SELF_REPO).repos).toHaveLength(1);
    expect(R.removeMode(state([], modes), '2').repo_modes).toEqual({ modes: [modes.modes[0]], active_id: null });
    expect(R.removeMode(state([], modes), '1').repo_modes?.active_id).toBe('2');
  });

  it('splits membership into existing members and the others', () => {
    expect(R.membership({ id: '1', name: 'W', repos: ['gone', 'beta'] }, [entry('alpha'), entry('beta')])).toEqual({ members: ['beta'], others: ['alpha'] });
  });
});
