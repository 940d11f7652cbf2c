// Rules of the workflow detail: the card of each repository, the removal watcher, which
// configurators fit the workflow, the documents browser and the cached placeholder of a status.
import { normalizePathKey, toNativePath } from '../paths';
import { obj, str, strs } from '../payload';
import type { TaskInfo } from '../../models/task';
import type { WorkflowDetail, WorkflowDoc, WorkflowRepoDetail } from '../../models/workflow';
import type { StatusAnswer, WorktreeInfo } from '../../models/worktree';

// A status read as the card sees it; `data` null: the worktree cannot be shown.
export interface RepoStatusRead {
  pending: boolean;
  failed: boolean;
  data?: WorktreeInfo | null;
}

export type RepoCardState = 'mainMissing' | 'pending' | 'incomplete' | 'loaded' | 'failed';

// First match wins.
export function repoCardState(entry: Pick<WorkflowRepoDetail, 'main_repo_missing'>, read: RepoStatusRead, ready: boolean, busy: boolean): RepoCardState {
  if (entry.main_repo_missing) return 'mainMissing';
  if (read.pending) return 'pending';
  const loaded = !read.failed && read.data != null;
  if (loaded && read.data!.half_initialized && ready && !busy) return 'incomplete';
  if (loaded) return 'loaded';
  return 'failed';
}

// Why the card's remove button is locked, or null when it opens the remove-repository dialog.
export function repoRemovalLock(entry: Pick<WorkflowRepoDetail, 'required'>, busyText: string | null, requiredText: string): string | null {
  if (busyText) return busyText;
  return entry.required ? requiredText : null;
}

export const hasPullBase = (repos: readonly Pick<WorkflowRepoDetail, 'base_branch'>[]): boolean => repos.some((r) => (r.base_branch ?? '').trim() !== '');

// Remembers the removals of this workflow seen running while the detail is open; answers true once,
// when one of them completed. A removal that had ended before it was first seen never counts.
export function createRemovalWatcher(slug: string) {
  const seen = new Set<number>();
  let fired = false;
  return (tasks: Iterable<TaskInfo>): boolean => {
    if (fired) return false;
    for (const i of tasks) {
      if (i.kind !== 'workflow' || i.op !== 'remove' || i.slug !== slug) continue;
      if (i.status === 'queued' || i.status === 'running') seen.add(i.id);
      else if (i.status === 'completed' && seen.has(i.id)) {
        fired = true;
        return true;
      }
    }
    return false;
  };
}

// Configurators: one is eligible when it has targets and each names a repository of the workflow
// (by name or folder, any case); the matched ones map to that repository's worktree.
export interface ConfiguratorFit {
  eligible: boolean;
  unmatched: string[];
  targets: Record<string, string>;
}

export function configuratorFit(targets: readonly string[], repos: readonly Pick<WorkflowRepoDetail, 'name' | 'dir' | 'path'>[]): ConfiguratorFit {
  const map: Record<string, string> = {};
  const unmatched: string[] = [];
  for (const target of targets) {
    const k = target.toLowerCase();
    const repo = repos.find((r) => r.name.toLowerCase() === k || (r.dir ?? '').toLowerCase() === k);
    if (repo) map[target] = repo.path;
    else unmatched.push(target);
  }
  return { eligible: targets.length > 0 && unmatched.length === 0, unmatched, targets: map };
}

export interface PickerConfigurator {
  id: string;
  name: string;
  version: string;
  description: string;
  targets: string[];
  raw: unknown;
}

// The apply configurators of a `get_configurators` answer.
export function applyConfigurators(answer: unknown): { list: PickerConfigurator[]; stale: boolean } {
  const a = obj(answer);
  const list = (Array.isArray(a.configurators) ? a.configurators : [])
    .filter((c) => obj(obj(c).manifest).kind === 'apply' && obj(obj(c).manifest).hidden !== true)
    .map((c) => {
      const o = obj(c);
      return { id: str(o.id), name: str(o.name), version: str(o.version), description: str(o.description), targets: strs(o.targets), raw: c };
    });
  return { list, stale: a.stale === true };
}

// Document rename: a name without separators that differs from the current one.
export function docRenameIssue(name: string, current: string): 'empty' | 'separator' | 'same' | null {
  const n = name.trim();
  if (n === '') return 'empty';
  if (n.includes('/') || n.includes('\\')) return 'separator';
  if (n === current) return 'same';
  return null;
}

const IMAGE = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico'];
const PREVIEW = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg'];
const TEXT = ['md', 'markdown', 'txt', 'log'];
const SCRIPT = ['ps1', 'psm1', 'bat', 'cmd', 'sh'];
const CODE = ['js', 'ts', 'jsx', 'tsx', 'html', 'htm', 'xml', 'yaml', 'yml', 'toml', 'ini', 'py'];

export type DocIcon = 'image' | 'text' | 'json' | 'sql' | 'script' | 'code' | 'file';

export function docIcon(ext: string): DocIcon {
  const e = ext.toLowerCase();
  if (IMAGE.includes(e)) return 'image';
  if (TEXT.includes(e)) return 'text';
  if (e === 'json') return 'json';
  if (e === 'sql') return 'sql';
  if (SCRIPT.includes(e)) return 'script';
  if (CODE.includes(e)) return 'code';
  return 'file';
}

export const canPreview = (ext: string): boolean => PREVIEW.includes(ext.toLowerCase());

// Folders only at the root; inside a sub-folder nothing but files.
export function docsView(entries: readonly WorkflowDoc[], atRoot: boolean): { folders: WorkflowDoc[]; files: WorkflowDoc[] } {
  return { folders: atRoot ? entries.filter((e) => e.is_dir) : [], files: entries.filter((e) => !e.is_dir) };
}

export const docsDirOf = (d: Pick<WorkflowDetail, 'manifest'>): string => (d.manifest.docs_dir ?? '') || 'docs';

// The absolute folder of the documents (or of one of its sub-folders, or of one document).
// Shown and opened in the native form (backslashes for a Windows path).
export function docsPath(workflowPath: string, docsDir: string, rel = ''): string {
  const parts = [docsDir, rel].filter((p) => p !== '').map((p) => p.replace(/^[\\/]+|[\\/]+$/g, ''));
  return toNativePath([workflowPath.replace(/[\\/]+$/, ''), ...parts].join('/'));
}

// The main repository path of a manifest entry, by folder.
export function mainRepoPathOf(d: Pick<WorkflowDetail, 'manifest'>, dir: string): string {
  return d.manifest.repos.find((r) => r.dir === dir)?.main_repo_path ?? '';
}

// While a repository's status loads: what the repository screens hold for the same worktree (the
// light entry with its status, else the older full entry).
export function cachedWorktree(
  path: string,
  light: readonly WorktreeInfo[] | undefined,
  statusOf: (path: string) => StatusAnswer | undefined,
  full: readonly WorktreeInfo[] | undefined,
): WorktreeInfo | undefined {
  const key = normalizePathKey(path);
  const l = light?.find((w) => normalizePathKey(w.path) === key);
  if (l) {
    const s = statusOf(l.path);
    if (s) return { ...l, ahead: s.ahead, behind: s.behind, dirty: s.dirty };
  }
  return full?.find((w) => normalizePathKey(w.path) === key);
}
