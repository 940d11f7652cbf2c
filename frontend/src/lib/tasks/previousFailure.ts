import { errorText } from '../errors';
import { t } from '../i18n';
import { taskLabel } from './labels';
import { repoAttentionTask, type TaskState } from './store';

// The note an idle dialog shows for the newest task of the repository that failed or ended badly.
export function previousFailureText(s: TaskState, repoName: string, ofWorktree = false): string | null {
  const entry = repoAttentionTask(s, repoName, ofWorktree);
  if (!entry) return null;
  const info = entry.snapshot;
  const outcome = info.outcome as { type?: string; error?: unknown } | undefined;
  let message: string;
  if (info.status === 'failed') message = errorText(info.error);
  else if (outcome?.type === 'stash_pop_conflict') message = t('tasks.stashPopConflicted');
  else message = typeof outcome?.error === 'string' ? outcome.error : errorText(outcome?.error);
  return t('tasks.previousFailure', { label: taskLabel(info), message });
}
