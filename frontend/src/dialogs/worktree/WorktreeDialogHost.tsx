// Mounted once by the shell: the worktree dialog that the card or the detail opened.
import { ExportDialog } from './ExportDialog';
import { RemoveDialog } from './RemoveDialog';
import { RenameDialog } from './RenameDialog';
import { closeWorktreeDialog, useWorktreeDialog } from './store';
import { SyncDialog } from './SyncDialog';
import { UpdateDialog } from './UpdateDialog';

export function WorktreeDialogHost() {
  const d = useWorktreeDialog();
  if (!d) return null;
  const key = `${d.kind}-${d.row.path}`;
  switch (d.kind) {
    case 'remove':
      return <RemoveDialog key={key} row={d.row} onClose={closeWorktreeDialog} />;
    case 'rename':
      return <RenameDialog key={key} row={d.row} onClose={closeWorktreeDialog} />;
    case 'update':
      return <UpdateDialog key={key} row={d.row} answer={d.answer} onClose={closeWorktreeDialog} />;
    case 'sync':
      return <SyncDialog key={key} row={d.row} onClose={closeWorktreeDialog} />;
    case 'export':
      return <ExportDialog key={key} row={d.row} onClose={closeWorktreeDialog} />;
  }
}
