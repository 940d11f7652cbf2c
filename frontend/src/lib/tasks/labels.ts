import { t } from '../i18n';
import type { TaskInfo } from '../../models/task';

export function taskLabel(info: TaskInfo): string {
  const key = info.kind === 'workflow' ? `tasks.kind.workflow_${String(info.op)}` : `tasks.kind.${info.kind}`;
  const fields: Record<string, unknown> = { ...info };
  if (info.kind === 'clone_repo' && !info.name) fields.name = info.url;
  return t(key, fields);
}

interface OutcomeWithType {
  type?: string;
  error?: unknown;
}

// An update or sync that ended with a failed outcome reads as failed.
export function displayStatus(info: TaskInfo): TaskInfo['status'] {
  if (
    info.status === 'completed' &&
    (info.kind === 'update_branch' || info.kind === 'sync_from_base') &&
    (info.outcome as OutcomeWithType | undefined)?.type === 'failed'
  ) {
    return 'failed';
  }
  return info.status;
}
