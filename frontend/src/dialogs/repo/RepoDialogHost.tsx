// The dialogs the sidebar's repository menu and the repository view open.
import { setRepoDialog, useNav } from '../../lib/navigation';
import { RepoCleanDialog } from '../clean/RepoCleanDialog';
import { ModifyRepoDialog } from './ModifyRepoDialog';
import { RemoveRepoDialog } from './RemoveRepoDialog';

export function RepoDialogHost() {
  const dialog = useNav((s) => s.repoDialog);
  if (!dialog) return null;
  const close = () => setRepoDialog(null);
  if (dialog.kind === 'clean') return <RepoCleanDialog key={dialog.repo} repoName={dialog.repo} repoPath={dialog.path} onClose={close} />;
  return dialog.kind === 'edit' ? <ModifyRepoDialog key={dialog.repo} repo={dialog.repo} onClose={close} /> : <RemoveRepoDialog key={dialog.repo} repo={dialog.repo} onClose={close} />;
}
