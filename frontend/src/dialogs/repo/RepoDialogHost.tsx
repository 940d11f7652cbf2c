// The dialogs the sidebar's repository menu opens.
import { setRepoDialog, useNav } from '../../lib/navigation';
import { ModifyRepoDialog } from './ModifyRepoDialog';
import { RemoveRepoDialog } from './RemoveRepoDialog';

export function RepoDialogHost() {
  const dialog = useNav((s) => s.repoDialog);
  if (!dialog) return null;
  const close = () => setRepoDialog(null);
  return dialog.kind === 'edit' ? <ModifyRepoDialog key={dialog.repo} repo={dialog.repo} onClose={close} /> : <RemoveRepoDialog key={dialog.repo} repo={dialog.repo} onClose={close} />;
}
