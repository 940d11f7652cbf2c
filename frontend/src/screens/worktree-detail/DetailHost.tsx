// Keeps the open detail's row current from the cached listing and status of its worktree.
import { useQuery } from '@tanstack/react-query';
import { useCallback } from 'react';
import { mergeRow, type StatusAnswer, type WorktreeInfo } from '../../components/worktrees/model';
import { closeDetail, useNav } from '../../lib/navigation';
import { normalizePathKey } from '../../lib/paths';
import { reads } from '../../lib/queries';
import { WorktreeDetail } from './WorktreeDetail';

function Held({ open }: { open: NonNullable<ReturnType<typeof useDetail>> }) {
  const held = open.worktree;
  const light = useQuery(reads.worktreesLight(held.repo_name));
  const key = normalizePathKey(held.path);
  const listed = (light.data as WorktreeInfo[] | undefined)?.find((w) => normalizePathKey(w.path) === key) ?? held;
  const status = useQuery({ ...reads.worktreeStatus(held.repo_name, held.path), enabled: !listed.half_initialized });
  const read = status.isError ? { failed: true, error: status.error } : status.isSuccess ? { failed: false, data: status.data as StatusAnswer } : undefined;
  const row = mergeRow(listed, read, held);
  const onClose = useCallback(() => closeDetail(), []);
  return <WorktreeDetail key={key} row={row} open={open} onClose={onClose} />;
}

function useDetail() {
  return useNav((s) => s.detail);
}

export function DetailHost() {
  const open = useDetail();
  return open ? <Held open={open} /> : null;
}
