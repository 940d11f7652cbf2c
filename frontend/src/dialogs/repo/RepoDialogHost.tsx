// The dialogs the sidebar's repository menu and the repository view open.
import { setRepoDialog, useNav, type NavState } from '../../lib/navigation';
import { Suspense } from 'react';
import { lazyPart } from '../../lib/lazy';

const RepoCleanDialog = lazyPart(() => import('../clean/RepoCleanDialog'), 'RepoCleanDialog');
const ModifyRepoDialog = lazyPart(() => import('./ModifyRepoDialog'), 'ModifyRepoDialog');
const RemoveRepoDialog = lazyPart(() => import('./RemoveRepoDialog'), 'RemoveRepoDialog');

export function RepoDialogHost() {
  const dialog = useNav((s) => s.repoDialog);
  if (!dialog) return null;
  return (
    <Suspense fallback={null}>
      <Shown dialog={dialog} />
    </Suspense>
  );
}

function Shown({ dialog }: { dialog: NonNullable<NavState['repoDialog']> }) {
  const close = () => setRepoDialog(null);
  if (dialog.kind === 'clean') return <RepoCleanDialog key={dialog.repo} repoName={dialog.repo} repoPath={dialog.path} onClose={close} />;
  return dialog.kind === 'edit' ? <ModifyRepoDialog key={dialog.repo} repo={dialog.repo} onClose={close} /> : <RemoveRepoDialog key={dialog.repo} repo={dialog.repo} onClose={close} />;
}
