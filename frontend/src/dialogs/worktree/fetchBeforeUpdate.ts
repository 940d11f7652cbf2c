// "Actualizar rama" and "Pull": fetch the branch's remote first, then open the update dialog only
// when there is something to do.
import { fetchRemoteForBranch } from '../../api/worktrees';
import type { WorktreeRow } from '../../components/worktrees/model';
import { openErrorDetail } from '../../lib/errors';
import { t } from '../../lib/i18n';
import { errorToast, toast } from '../../lib/toast';
import { afterFetch, asFetchFallback, fetchFallbackText } from '../../lib/worktreeDialogs';
import { openWorktreeDialog } from './store';

let fetching = false;
const TOAST = 'worktree-fetch';

export async function fetchBeforeUpdate(row: WorktreeRow): Promise<void> {
  if (!row.upstream_full || !row.upstream_short || fetching) return;
  fetching = true;
  toast.loading(t('worktreeDialogs.fetch.loading', { upstream: row.upstream_short }), { id: TOAST });
  try {
    const answer = await fetchRemoteForBranch({ worktreePath: row.path, branch: row.branch ?? '', remote: row.upstream_short });
    const next = afterFetch(answer);
    if (next.kind === 'fallback_only') {
      const text = fetchFallbackText(asFetchFallback(answer.fetch_fallback)!, answer.upstream_full ?? row.upstream_full);
      toast.warning(text.title, { id: TOAST, duration: 10_000, action: { label: t('errorBanner.showDetail'), onClick: () => openErrorDetail(text.title, text.detail) } });
      return;
    }
    toast.success(t('worktreeDialogs.fetch.ok', { behind: answer.behind, ahead: answer.ahead }), { id: TOAST });
    if (next.kind === 'up_to_date') {
      toast.success(t('worktreeDialogs.fetch.upToDate', { upstream: answer.upstream_full ?? row.upstream_full }), { id: `${TOAST}-up-to-date` });
      return;
    }
    openWorktreeDialog({ kind: 'update', row, answer });
  } catch (error) {
    errorToast(error, (message) => t('worktreeDialogs.fetch.failed', { message }), { id: TOAST });
  } finally {
    fetching = false;
  }
}
