// Mounted once by the app chrome: the worktree dialog that the card or the detail opened.
import { Suspense, useRef } from 'react';
import type { WorktreeRow } from '../../components/worktrees/model';
import { useCurrentRow } from '../../components/worktrees/rows';
import { closeWorktreeDialog, useWorktreeDialog, type WorktreeDialog } from './store';
import { lazyPart } from '../../lib/lazy';

const WorktreeCleanDialog = lazyPart(() => import('../clean/WorktreeCleanDialog'), 'WorktreeCleanDialog');
const ExportDialog = lazyPart(() => import('./ExportDialog'), 'ExportDialog');
const RemoveDialog = lazyPart(() => import('./RemoveDialog'), 'RemoveDialog');
const RenameDialog = lazyPart(() => import('./RenameDialog'), 'RenameDialog');
const SyncDialog = lazyPart(() => import('./SyncDialog'), 'SyncDialog');
const UpdateDialog = lazyPart(() => import('./UpdateDialog'), 'UpdateDialog');

// A dialog keeps the row it opened with. One opened before the worktree's status arrived follows
// the current row until the status is there, so its warnings (uncommitted changes) still show.
function useSettledRow(held: WorktreeRow): WorktreeRow {
  const settled = useRef<WorktreeRow | null>(held.status.kind === 'ready' ? held : null);
  const current = useCurrentRow(held, settled.current === null);
  if (settled.current === null && current.status.kind === 'ready') settled.current = current;
  return settled.current ?? current;
}

function Open({ d }: { d: WorktreeDialog }) {
  const row = useSettledRow(d.row);
  switch (d.kind) {
    case 'remove':
      return <RemoveDialog row={row} onClose={closeWorktreeDialog} />;
    case 'rename':
      return <RenameDialog row={row} onClose={closeWorktreeDialog} />;
    case 'update':
      return <UpdateDialog row={row} answer={d.answer} onClose={closeWorktreeDialog} />;
    case 'sync':
      return <SyncDialog row={row} onClose={closeWorktreeDialog} />;
    case 'export':
      return <ExportDialog row={row} onClose={closeWorktreeDialog} />;
    case 'clean':
      return <WorktreeCleanDialog row={row} onClose={closeWorktreeDialog} />;
  }
}

export function WorktreeDialogHost() {
  const d = useWorktreeDialog();
  return d ? (
    <Suspense fallback={null}>
      <Open key={`${d.kind}-${d.row.path}`} d={d} />
    </Suspense>
  ) : null;
}
