import type { QueryClient } from '@tanstack/react-query';
import { errorText } from '../errors';
import { t } from '../i18n';
import { normalizePathKey, toNativePath } from '../paths';
import { obj, strs, type Obj } from '../payload';
import { errorToast, toast } from '../toast';
import { opener } from '../../platform/bridge';
import { taskLabel } from './labels';
import type { TaskInfo } from '../../models/task';
import { cleanKeys } from '../../api/clean';
import { repoKeys } from '../../api/repos';
import { sessionKeys } from '../../api/sessions';
import { settingsKeys } from '../../api/settings';
import { workflowKeys } from '../../api/workflows';
import { worktreeKeys } from '../../api/worktrees';

function dropFromLightList(client: QueryClient, repo: string, path: unknown, alias: unknown) {
  const key = worktreeKeys.light(repo);
  const list = client.getQueryData<Obj[]>(key);
  if (Array.isArray(list)) {
    const wanted = typeof path === 'string' && path ? normalizePathKey(path) : null;
    client.setQueryData(
      key,
      list.filter((w) => (wanted ? normalizePathKey(String(w.path ?? '')) !== wanted : w.alias !== alias)),
    );
  }
  if (typeof path === 'string' && path) client.removeQueries({ queryKey: worktreeKeys.status(repo, path) });
}

// The cache entries a finished task made stale.
export function invalidateForEndedTask(client: QueryClient, info: TaskInfo): void {
  const inv = (queryKey: readonly unknown[], exact = false) => void client.invalidateQueries({ queryKey, exact }).catch(() => {});
  const rm = (queryKey: readonly unknown[]) => client.removeQueries({ queryKey });
  const repo = String(info.repo_name ?? '');
  const done = info.status === 'completed';
  const outcome = obj(info.outcome);
  const worktreeLists = () => inv(worktreeKeys.repo(repo));
  switch (info.kind) {
    case 'clean_worktree':
      rm(cleanKeys.estimate('worktree', info.worktree_path));
      rm(cleanKeys.estimates('workflow'));
      rm(cleanKeys.estimate('repo', repo));
      break;
    case 'clean_repo':
      rm(cleanKeys.estimate('repo', repo));
      rm(cleanKeys.estimates('worktree'));
      rm(cleanKeys.estimates('workflow'));
      break;
    case 'create_worktree':
      if (!done) break;
      worktreeLists();
      inv(sessionKeys.all('claude'));
      void client.cancelQueries({ queryKey: settingsKeys.appState() }).then(() => inv(settingsKeys.appState()));
      break;
    case 'remove_worktree':
    case 'move_worktree':
      if (!done && info.status !== 'failed') break;
      dropFromLightList(client, repo, info.kind === 'move_worktree' ? (info.old_dest ?? info.worktree_path) : info.worktree_path, info.alias);
      worktreeLists();
      if (info.kind === 'remove_worktree') {
        inv(sessionKeys.all('claude'));
        if (done) {
          if (info.delete_branch) inv(repoKeys.branches(info.repo_path));
          inv(settingsKeys.appState());
        }
      }
      break;
    case 'update_branch':
    case 'sync_from_base':
      // the branch moved: the listing holds the last commit, the status the counts
      if (!done) break;
      inv(worktreeKeys.light(repo), true);
      inv(worktreeKeys.status(repo, String(info.worktree_path ?? '')), true);
      break;
    case 'repair_worktree':
      if (!done) break;
      worktreeLists();
      inv(workflowKeys.repoStatuses());
      break;
    case 'rename_repo': {
      const inconsistent = obj(info.error).code === 'repo_rename_inconsistent';
      if (done || inconsistent) {
        rm(worktreeKeys.repo(repo));
        rm(repoKeys.branches(info.repo_path));
        rm(cleanKeys.estimate('repo', repo));
        inv(sessionKeys.all('claude'));
        inv(repoKeys.builtinCommands());
        inv(repoKeys.builtinFavorites());
        inv(repoKeys.builtinExcludes());
        const failedSlugs = Array.isArray(outcome.manifests_failed) ? outcome.manifests_failed.map((f) => String(obj(f).slug)) : [];
        const slugs = [...strs(outcome.manifests_rewritten), ...failedSlugs];
        if (slugs.length > 0 || inconsistent) {
          inv(workflowKeys.list());
          for (const slug of slugs) {
            inv(workflowKeys.one(slug));
            inv(workflowKeys.repoStatusesOf(slug));
          }
        }
      }
      inv(settingsKeys.workspace());
      inv(settingsKeys.appState());
      break;
    }
    case 'clone_repo':
    case 'import_repo_zip':
      if (!done) break;
      inv(settingsKeys.workspace());
      inv(settingsKeys.appState());
      inv(repoKeys.builtinCommands());
      inv(repoKeys.builtinFavorites());
      inv(repoKeys.builtinExcludes());
      break;
    case 'workflow': {
      const slug = info.slug as string;
      inv(workflowKeys.list());
      inv(workflowKeys.one(slug));
      inv(workflowKeys.dirtySummary(slug));
      inv(workflowKeys.sessions(slug));
      inv(workflowKeys.repoStatusesOf(slug));
      for (const name of strs(info.repo_names)) inv(worktreeKeys.repo(name));
      inv(sessionKeys.all('claude'));
      if (info.all_branches) inv(repoKeys.allBranches());
      else for (const p of strs(info.branch_repo_paths)) inv(repoKeys.branches(p));
      if (info.cleaned_estimate) {
        inv(cleanKeys.estimate('workflow', slug));
        for (const name of strs(info.repo_names)) rm(cleanKeys.estimate('repo', name));
      }
      inv(settingsKeys.appState());
      break;
    }
    case 'apply_configurator':
      if (!done) break;
      inv(settingsKeys.appState());
      for (const name of strs(info.target_repo_names)) inv(worktreeKeys.repo(name));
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
