// Keeps the open detail's row current from the cached listing and status of its worktree.
import { Suspense, useCallback } from 'react';
import { useCurrentRow } from '../../components/worktrees/rows';
import { closeDetail, useNav } from '../../lib/navigation';
import { normalizePathKey } from '../../lib/paths';
import { lazyPart } from '../../lib/lazy';

const WorktreeDetail = lazyPart(() => import('./WorktreeDetail'), 'WorktreeDetail');

function Held({ open }: { open: NonNullable<ReturnType<typeof useDetail>> }) {
  const row = useCurrentRow(open.worktree);
  const onClose = useCallback(() => closeDetail(), []);
  return <WorktreeDetail key={normalizePathKey(open.worktree.path)} row={row} open={open} onClose={onClose} />;
}

function useDetail() {
  return useNav((s) => s.detail);
}

export function DetailHost() {
  const open = useDetail();
  return open ? (
    <Suspense fallback={null}>
      <Held open={open} />
    </Suspense>
  ) : null;
}
