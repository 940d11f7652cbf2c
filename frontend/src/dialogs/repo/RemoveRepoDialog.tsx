// "Eliminar repositorio": the repository leaves the app; its folders stay on disk.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { workflowsQuery } from '../../api/workflows';
import { AppDialog, Button } from '../../components/AppDialog';
import { toNativePath } from '../../lib/paths';
import { useWorkspace } from '../../api/settings';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { unsavedLabel, unsavedStore } from '../../lib/unsaved';
import { SELF_HOST } from '../../lib/repoNames';
import { removeRepo } from './save';

type Obj = Record<string, unknown>;

// Workflows whose manifest names the repository.
export function workflowsReferencing(list: unknown, repo: string): string[] {
  if (!Array.isArray(list)) return [];
  return (list as Obj[])
    .filter((w) => {
      const repos = w.repos;
      if (!Array.isArray(repos)) return false;
      return repos.some((r) => r === repo || (typeof r === 'object' && r !== null && ((r as Obj).name === repo || (r as Obj).repo === repo)));
    })
    .map((w) => String(w.name ?? w.slug ?? ''));
}

export function RemoveRepoDialog({ repo, onClose }: { repo: string; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const info = useWorkspace().data?.repos.find((r) => r.name === repo);
  const workflows = workflowsReferencing(useQuery({ ...workflowsQuery(), retry: false }).data?.workflows, repo);
  const label = useStore(unsavedStore, (m) => unsavedLabel(m));
  const cancel = useRef<HTMLButtonElement>(null);
  const [busy, setBusy] = useState(false);
  const self = repo === SELF_HOST;

  const remove = async () => {
    if (self || busy) return;
    setBusy(true);
    const path = info?.path ?? '';
    onClose();
    if (await removeRepo(client, repo, path)) toast.success(t('sidebar.repoMenu.removed', { name: repo }));
  };

  return (
    <AppDialog
      open
      onClose={onClose}
      title={t('repoView.remove.title')}
      testId="repo-remove-dialog"
      initialFocus={() => cancel.current}
      footer={
        <>
          <Button ref={cancel} onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button variant="destructive" disabled={self || busy} onClick={() => void remove()} data-testid="repo-remove-confirm">
            {t('common.delete')}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2 text-muted-foreground">
        <p className="m-0 text-foreground">{t('repoView.remove.body', { name: repo })}</p>
        <p className="m-0 break-all font-mono text-[11.5px]">{toNativePath(info?.path ?? '')}</p>
        {workflows.length > 0 && (
          <div data-testid="remove-workflows">
            <p className="m-0">{t('repoView.remove.workflows')}</p>
            <ul className="m-0 pl-5">
              {workflows.map((w) => (
                <li key={w}>{w}</li>
              ))}
            </ul>
          </div>
        )}
        <p className="m-0">{t('repoView.remove.configurators')}</p>
        {label && <p className="m-0 text-warning">{t('repoView.remove.unsaved', { label })}</p>}
        {self && <p className="m-0 text-warning">{t('settings.repos.row.selfHost')}</p>}
      </div>
    </AppDialog>
  );
}
