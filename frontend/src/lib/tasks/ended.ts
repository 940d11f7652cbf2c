import type { QueryClient } from '@tanstack/react-query';
import { errorText } from '../errors';
import { t } from '../i18n';
import { normalizePathKey, toNativePath } from '../paths';
import { obj, strs, type Obj } from '../payload';
import { errorToast, toast } from '../toast';
import { opener } from '../../platform/bridge';
import { taskLabel } from './labels';
import type { TaskInfo } from '../../models/task';

function dropFromLightList(client: QueryClient, repo: string, path: unknown, alias: unknown) {
  const key = ['worktrees', repo, 'light'];
  const list = client.getQueryData<Obj[]>(key);
  if (Array.isArray(list)) {
    const wanted = typeof path === 'string' && path ? normalizePathKey(path) : null;
    client.setQueryData(
      key,
      list.filter((w) => (wanted ? normalizePathKey(String(w.path ?? '')) !== wanted : w.alias !== alias)),
    );
  }
  if (typeof path === 'string' && path) client.removeQueries({ queryKey: ['worktrees', repo, 'status', normalizePathKey(path)] });
}

// The cache entries a finished task made stale.
export function invalidateForEndedTask(client: QueryClient, info: TaskInfo): void {
  const inv = (queryKey: unknown[], exact = false) => void client.invalidateQueries({ queryKey, exact }).catch(() => {});
  const rm = (queryKey: unknown[]) => client.removeQueries({ queryKey });
  const repo = String(info.repo_name ?? '');
  const done = info.status === 'completed';
  const outcome = obj(info.outcome);
  const worktreeLists = () => inv(['worktrees', repo]);
  switch (info.kind) {
    case 'clean_worktree':
      rm(['clean-estimate', 'worktree', info.worktree_path]);
      rm(['clean-estimate', 'workflow']);
      rm(['clean-estimate', 'repo', repo]);
      break;
    case 'clean_repo':
      rm(['clean-estimate', 'repo', repo]);
      rm(['clean-estimate', 'worktree']);
      rm(['clean-estimate', 'workflow']);
      break;
    case 'create_worktree':
      if (!done) break;
      worktreeLists();
      inv(['all_sessions', 'claude']);
      void client.cancelQueries({ queryKey: ['app-state'] }).then(() => inv(['app-state']));
      break;
    case 'remove_worktree':
    case 'move_worktree':
      if (!done && info.status !== 'failed') break;
      dropFromLightList(client, repo, info.kind === 'move_worktree' ? (info.old_dest ?? info.worktree_path) : info.worktree_path, info.alias);
      worktreeLists();
      if (info.kind === 'remove_worktree') {
        inv(['all_sessions', 'claude']);
        if (done) {
          if (info.delete_branch) inv(['branches', info.repo_path]);
          inv(['app-state']);
        }
      }
      break;
    case 'update_branch':
    case 'sync_from_base':
      if (done) inv(['worktrees', repo, 'status', normalizePathKey(String(info.worktree_path ?? ''))], true);
      break;
    case 'repair_worktree':
      if (!done) break;
      worktreeLists();
      inv(['workflow-repo-status']);
      break;
    case 'rename_repo': {
      const inconsistent = obj(info.error).code === 'repo_rename_inconsistent';
      if (done || inconsistent) {
        rm(['worktrees', repo]);
        rm(['branches', info.repo_path]);
        rm(['clean-estimate', 'repo', repo]);
        inv(['all_sessions', 'claude']);
        inv(['builtin-commands']);
        inv(['builtin-favorites']);
        inv(['builtin-excludes']);
        const failedSlugs = Array.isArray(outcome.manifests_failed) ? outcome.manifests_failed.map((f) => String(obj(f).slug)) : [];
        const slugs = [...strs(outcome.manifests_rewritten), ...failedSlugs];
        if (slugs.length > 0 || inconsistent) {
          inv(['workflows']);
          for (const slug of slugs) {
            inv(['workflow', slug]);
            inv(['workflow-repo-status', slug]);
          }
        }
      }
      inv(['workspace']);
      inv(['app-state']);
      break;
    }
    case 'clone_repo':
    case 'import_repo_zip':
      if (!done) break;
      inv(['workspace']);
      inv(['app-state']);
      inv(['builtin-commands']);
      inv(['builtin-favorites']);
      inv(['builtin-excludes']);
      break;
    case 'workflow': {
      const slug = info.slug;
      inv(['workflows']);
      inv(['workflow', slug]);
      inv(['workflow-dirty-summary', slug]);
      inv(['workflow-sessions', slug]);
      inv(['workflow-repo-status', slug]);
      for (const name of strs(info.repo_names)) inv(['worktrees', name]);
      inv(['all_sessions', 'claude']);
      if (info.all_branches) inv(['branches']);
      else for (const p of strs(info.branch_repo_paths)) inv(['branches', p]);
      if (info.cleaned_estimate) {
        inv(['clean-estimate', 'workflow', slug]);
        for (const name of strs(info.repo_names)) rm(['clean-estimate', 'repo', name]);
      }
      inv(['app-state']);
      break;
    }
    case 'apply_configurator':
      if (!done) break;
      inv(['app-state']);
      for (const name of strs(info.target_repo_names)) inv(['worktrees', name]);
      break;
  }
}

const ATTENTION = new Set(['stash_pop_conflict', 'worktree_incomplete', 'index_locked']);
const PULL_FINE = new Set(['updated', 'up_to_date', 'no_base']);

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

// The toast for a task that ended while no screen followed it; its id lets a later one replace it.
export function toastForEndedTask(info: TaskInfo): void {
  const id = `task-${info.id}`;
  const label = taskLabel(info);
  const outcome = obj(info.outcome);
  const done = info.status === 'completed';
  const needsAttention = () => toast.warning(t('tasks.toast.needsAttention', { label }), { id });
  if (done && info.kind === 'export_worktree') {
    const dest = String(outcome.dest ?? outcome.path ?? '');
    const sessions = Number(outcome.sessionCount ?? outcome.session_count ?? 0);
    const changes = Number(outcome.changeCount ?? 0);
    const message =
      changes > 0
        ? t('worktreeDetail.toast.exportedWithChanges', { count: sessions, changes, file: fileName(dest) })
        : t('worktreeDetail.toast.exported', { count: sessions, file: fileName(dest) });
    toast.success(message, {
      id,
      action: {
        label: t('tasks.toast.openFolder'),
        onClick: () => void opener.revealItemInDir(toNativePath(dest)).catch(() => {}),
      },
    });
    return;
  }
  if (done && (info.kind === 'update_branch' || info.kind === 'sync_from_base')) {
    const type = String(outcome.type ?? '');
    if (type === 'failed') {
      toast.error(t('tasks.toast.failed', { label, message: errorText(outcome.error) }), { id });
    } else if (ATTENTION.has(type)) {
      needsAttention();
    } else {
      toast.success(t('tasks.toast.completed', { label }), { id });
    }
    return;
  }
  if (done && info.kind === 'workflow' && info.op === 'pull') {
    const repos = Array.isArray(outcome.repos) ? (outcome.repos as Obj[]) : [];
    if (repos.some((r) => !PULL_FINE.has(String(obj(r.result).kind)))) return void needsAttention();
  }
  if (done && info.kind === 'clean_repo' && Number(outcome.failed_worktrees ?? 0) > 0) return void needsAttention();
  if (done && info.kind === 'remove_worktree' && outcome.branch_delete_error) {
    toast.warning(t('dialogs.remove.branchDeleteWarn', { branch: info.delete_branch, reason: errorText(outcome.branch_delete_error) }), { id });
    return;
  }
  if (done) toast.success(t('tasks.toast.completed', { label }), { id });
  else if (info.status === 'failed') errorToast(info.error, (message) => t('tasks.toast.failed', { label, message }), { id });
  else if (info.status === 'cancelled') toast.plain(t('tasks.toast.cancelled', { label }), { id });
}
