import { describe, expect, it } from 'vitest';
import type { TaskInfo } from '../../models/task';
import type { WorktreeInfo } from '../../models/worktree';
import { applyConfigurators, cachedWorktree, canPreview, configuratorFit, createRemovalWatcher, docIcon, docRenameIssue, docsPath, docsView, hasPullBase, repoCardState, repoRemovalLock } from './detail';

const wt = (over: Partial<WorktreeInfo> = {}): WorktreeInfo => ({
  repo_name: 'api',
  repo_path: 'C:/work/api',
  alias: 'wf-x',
  path: 'C:/wf/x/api',
  is_main: false,
  branch: 'wf/x',
  upstream_full: null,
  upstream_short: null,
  upstream_inferred: false,
  last_commit: null,
  half_initialized: false,
  ...over,
});

describe('repository card state', () => {
  const loaded = { pending: false, failed: false, data: wt() };
  const half = { pending: false, failed: false, data: wt({ half_initialized: true }) };
  it.each([
    ['missing main wins over everything', { main_repo_missing: true }, { pending: true, failed: false }, true, false, 'mainMissing'],
    ['pending', { main_repo_missing: false }, { pending: true, failed: false }, true, false, 'pending'],
    ['half-initialised, ready and idle', { main_repo_missing: false }, half, true, false, 'incomplete'],
    ['half-initialised while busy shows the card', { main_repo_missing: false }, half, true, true, 'loaded'],
    ['half-initialised in a workflow not ready', { main_repo_missing: false }, half, false, false, 'loaded'],
    ['loaded', { main_repo_missing: false }, loaded, true, false, 'loaded'],
    ['answered null', { main_repo_missing: false }, { pending: false, failed: false, data: null }, true, false, 'failed'],
    ['read failed', { main_repo_missing: false }, { pending: false, failed: true }, true, false, 'failed'],
  ] as const)('%s', (_, entry, read, ready, busy, state) => expect(repoCardState(entry, read, ready, busy)).toBe(state));

  it('locks removal with the busy text first, then for a required repository', () => {
    expect(repoRemovalLock({ required: true }, 'busy', 'required')).toBe('busy');
    expect(repoRemovalLock({ required: true }, null, 'required')).toBe('required');
    expect(repoRemovalLock({ required: false }, null, 'required')).toBeNull();
  });

  it('offers the pull only when some repository has a base', () => {
    expect(hasPullBase([{ base_branch: '' }, { base_branch: '  ' }])).toBe(false);
    expect(hasPullBase([{ base_branch: '' }, { base_branch: 'origin/main' }])).toBe(true);
    expect(hasPullBase([])).toBe(false);
  });
});

describe('removal watcher', () => {
  const task = (id: number, status: TaskInfo['status'], over: Partial<TaskInfo> = {}): TaskInfo => ({ id, kind: 'workflow', op: 'remove', slug: 'demo', status, version: 1, ...over });

  it('goes back once when a removal seen running completes', () => {
    const watch = createRemovalWatcher('demo');
    expect(watch([task(1, 'queued')])).toBe(false);
    expect(watch([task(1, 'running')])).toBe(false);
    expect(watch([task(1, 'completed')])).toBe(true);
    expect(watch([task(1, 'completed')])).toBe(false);
  });

  it('ignores a removal already ended on opening, a failed one and other workflows or operations', () => {
    const watch = createRemovalWatcher('demo');
    expect(watch([task(1, 'completed'), task(2, 'running', { slug: 'other' }), task(3, 'running', { op: 'pull' }), task(4, 'running')])).toBe(false);
    expect(watch([task(1, 'completed'), task(2, 'completed', { slug: 'other' }), task(3, 'completed', { op: 'pull' }), task(4, 'failed')])).toBe(false);
  });
});

describe('configurator fit', () => {
  const repos = [
    { name: 'Api', dir: 'api-svc', path: 'C:/wf/x/api-svc' },
    { name: 'web', dir: 'web', path: 'C:/wf/x/web' },
  ];
  it('is never eligible without targets', () => expect(configuratorFit([], repos)).toEqual({ eligible: false, unmatched: [], targets: {} }));

  it('matches by name or folder in any case and maps each target to the worktree', () => {
    expect(configuratorFit(['API', 'Web'], repos)).toEqual({ eligible: true, unmatched: [], targets: { API: 'C:/wf/x/api-svc', Web: 'C:/wf/x/web' } });
    expect(configuratorFit(['API-SVC'], repos).targets).toEqual({ 'API-SVC': 'C:/wf/x/api-svc' });
  });

  it('lists the targets that match nothing', () => expect(configuratorFit(['api', 'db', 'cache'], repos)).toMatchObject({ eligible: false, unmatched: ['db', 'cache'] }));

  it('keeps only the visible apply configurators of the answer and its stale mark', () => {
    const answer = {
      stale: true,
      configurators: [
        { id: 'a', name: 'A', version: '1', description: '', targets: ['api'], manifest: { kind: 'apply' } },
        { id: 'g', name: 'G', version: '1', description: '', targets: ['api'], manifest: { kind: 'guided' } },
        { id: 'triage', name: 'T', version: '1', description: '', targets: [], manifest: { kind: 'apply', hidden: true } },
      ],
    };
    const r = applyConfigurators(answer);
    expect(r.stale).toBe(true);
    expect(r.list.map((c) => c.id)).toEqual(['a']);
    expect(applyConfigurators(undefined)).toEqual({ list: [], stale: false });
  });
});

describe('documents', () => {
  it.each([
    ['notes.md', 'notes.md', 'same'],
    [' notes.md ', 'notes.md', 'same'],
    ['', 'a', 'empty'],
    ['   ', 'a', 'empty'],
    ['sub/notes.md', 'a', 'separator'],
    ['sub\\notes.md', 'a', 'separator'],
    ['notes-v2.md', 'notes.md', null],
  ])('rename of %j from %j: %j', (name, current, issue) => expect(docRenameIssue(name, current)).toBe(issue));

  it('lists folders only at the root', () => {
    const entries = [
      { name: 'img', rel_path: 'img', is_dir: true, extension: '', modified_epoch: 0, child_count: 2 },
      { name: 'a.md', rel_path: 'a.md', is_dir: false, extension: 'md', modified_epoch: 1 },
    ];
    expect(docsView(entries, true)).toEqual({ folders: [entries[0]], files: [entries[1]] });
    expect(docsView(entries, false)).toEqual({ folders: [], files: [entries[1]] });
    expect(docsView([entries[0]], false)).toEqual({ folders: [], files: [] });
  });

  it('previews raster images and svg only, and picks icons by extension', () => {
    expect(['png', 'JPG', 'svg', 'webp'].every(canPreview)).toBe(true);
    expect(['bmp', 'ico', 'md', 'ps1'].some(canPreview)).toBe(false);
    expect(['ps1', 'bat', 'md', 'json', 'sql', 'tsx', 'zip', 'ico'].map(docIcon)).toEqual(['script', 'script', 'text', 'json', 'sql', 'code', 'file', 'image']);
  });

  it('joins document paths in the native form', () => {
    expect(docsPath('C:/wf/demo/', 'docs')).toBe('C:\\wf\\demo\\docs');
    expect(docsPath('C:\\wf\\demo', 'docs', 'img/a.png')).toBe('C:\\wf\\demo\\docs\\img\\a.png');
    expect(docsPath('/home/u/wf/demo', 'docs', 'a.md')).toBe('/home/u/wf/demo/docs/a.md');
  });
});

describe('cached worktree placeholder', () => {
  const light = [wt({ path: 'C:\\wf\\x\\api\\' })];
  const full = [wt({ ahead: 9, behind: 9, dirty: { modified: 9, staged: 0, untracked: 0 } })];
  it('takes the light entry with its cached status, matched by normalised path', () => {
    const got = cachedWorktree('C:/wf/x/api', light, () => ({ ahead: 1, behind: 2, dirty: { modified: 3, staged: 0, untracked: 0 } }), full);
    expect(got).toMatchObject({ path: 'C:\\wf\\x\\api\\', ahead: 1, behind: 2, dirty: { modified: 3 } });
  });
  it('falls back to the older full entry, else nothing', () => {
    expect(cachedWorktree('C:/wf/x/api', light, () => undefined, full)?.ahead).toBe(9);
    expect(cachedWorktree('C:/wf/x/other', light, () => undefined, full)).toBeUndefined();
  });
});
