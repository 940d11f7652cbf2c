// The TortoiseGit section past its path field: the status of the installation and the actions over
// its preferences, which act at once and apart from the settings screen's save.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { exportTortoiseGitSettings, previewTortoiseGitSettings, tortoisegitStatusQuery } from '../../../api/tortoisegit';
import { Button } from '../../../components/AppDialog';
import { RefreshIcon, Spinner } from '../../../components/Icons';
import { errorText } from '../../../lib/errors';
import { toast } from '../../../lib/toast';
import type { PreviewSource, SettingsPreview, TortoiseGitStatus } from '../../../models/tortoisegit';
import { dialogs } from '../../../platform/bridge';
import { Hint } from '../controls';
import { TortoiseGitPreviewDialog } from './PreviewDialog';

type Action = 'recommended' | 'dark_diffs' | 'import' | 'export';
const VIEWERS = ['TortoiseGit', 'TortoiseGitMerge', 'udiff'] as const;
const PROFILE_NAME = 'preferences.tortoisegit-settings.json';

function viewerState(status: TortoiseGitStatus, i: number): 'dark' | 'darkRequested' | 'light' {
  if (status.dark_effective[i]) return 'dark';
  return status.dark_requested[i] ? 'darkRequested' : 'light';
}

export function TortoiseGitRefresh({ disabled, fetching, onRefresh }: { disabled: boolean; fetching: boolean; onRefresh: () => void }) {
  const { t } = useTranslation();
  return (
    <Button variant="ghost" className="h-7 px-2" aria-label={t('tortoisegitSettings.refresh')} title={t('tortoisegitSettings.refresh')} disabled={disabled} onClick={onRefresh}>
      {fetching ? <Spinner size={13} /> : <RefreshIcon size={14} />}
    </Button>
  );
}

export function TortoiseGitTools() {
  const { t } = useTranslation();
  const status = useQuery(tortoisegitStatusQuery());
  const [action, setAction] = useState<Action | null>(null);
  const [actionError, setActionError] = useState<unknown>(null);
  const [preview, setPreview] = useState<SettingsPreview | null>(null);
  const [note, setNote] = useState<{ kind: 'backup' | 'export'; path: string } | null>(null);
  const s = status.data;
  const fileFilters = [{ name: t('tortoisegitSettings.actions.fileFilter'), extensions: ['json'] }];

  const run = async (kind: Action, body: () => Promise<void>) => {
    if (action) return;
    setAction(kind);
    setActionError(null);
    try {
      await body();
    } catch (e) {
      setActionError(e);
    } finally {
      setAction(null);
    }
  };
  const showPreview = (source: PreviewSource) => previewTortoiseGitSettings(source).then(setPreview);
  const importFile = () =>
    run('import', async () => {
      const chosen = await dialogs.open({ multiple: false, directory: false, filters: fileFilters });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) await showPreview({ kind: 'file', path });
    });
  const exportFile = () =>
    run('export', async () => {
      const path = await dialogs.save({ defaultPath: PROFILE_NAME, filters: fileFilters });
      if (!path) return;
      await exportTortoiseGitSettings(path);
      setNote({ kind: 'export', path });
      toast.success(t('tortoisegitSettings.exportedToast'));
    });
  const applied = (backup: string | null) => {
    setPreview(null);
    toast.success(t('tortoisegitSettings.preview.applied'));
    if (backup) setNote({ kind: 'backup', path: backup });
  };

  const disabled = action !== null || !s?.installed || preview !== null || status.isError;
  const missingViewer = s?.installed && (!s.merge_installed || !s.udiff_installed);
  const error = actionError ?? (status.isError ? status.error : null);
  return (
    <>
      <div className="absolute right-4 top-2.5">
        <TortoiseGitRefresh disabled={status.isFetching || action !== null || preview !== null} fetching={status.isFetching} onRefresh={() => void status.refetch()} />
      </div>
      <Hint>{t('tortoisegitSettings.intro')}</Hint>
      <div className="flex flex-col gap-1 text-[12.5px]" data-testid="tg-status">
        {status.isPending ? (
          <p className="m-0 text-muted-foreground">{t('tortoisegitSettings.status.loading')}</p>
        ) : s ? (
          <>
            <p className="m-0">
              {s.installed ? t('tortoisegitSettings.status.detected', { version: s.version ?? t('tortoisegitSettings.status.unknownVersion') }) : t('tortoisegitSettings.status.notInstalled')}
            </p>
            {s.installed &&
              VIEWERS.map((v, i) => (
                <p key={v} className="m-0 text-muted-foreground" data-testid="tg-viewer">
                  {i === 2 ? t('tortoisegitSettings.groups.udiff') : v}: {t(`tortoisegitSettings.status.${viewerState(s, i)}`)}
                </p>
              ))}
            {missingViewer && <p className="m-0 text-warning">{t('tortoisegitSettings.status.viewerMissing')}</p>}
            {s.dark_block_reason && (
              <p className="m-0 text-warning" data-testid="tg-block-reason">
                {t(`tortoisegitSettings.blockReason.${s.dark_block_reason}`)}
              </p>
            )}
          </>
        ) : null}
      </div>
      <div className="flex flex-wrap gap-2">
        <Button disabled={disabled} onClick={() => void run('recommended', () => showPreview({ kind: 'recommended' }))}>
          {action === 'recommended' && <Spinner size={12} />}
          {t('tortoisegitSettings.actions.recommended')}
        </Button>
        <Button disabled={disabled} onClick={() => void run('dark_diffs', () => showPreview({ kind: 'dark_diffs' }))}>
          {action === 'dark_diffs' && <Spinner size={12} />}
          {t('tortoisegitSettings.actions.darkDiffs')}
        </Button>
        <Button disabled={disabled} onClick={() => void exportFile()}>
          {action === 'export' && <Spinner size={12} />}
          {t('tortoisegitSettings.actions.export')}
        </Button>
        <Button disabled={disabled} onClick={() => void importFile()}>
          {action === 'import' && <Spinner size={12} />}
          {t('tortoisegitSettings.actions.import')}
        </Button>
      </div>
      {error != null && (
        <pre role="alert" className="m-0 whitespace-pre-wrap break-words font-sans text-[11.5px] text-[#fca5a5]" data-testid="tg-error">
          {errorText(error)}
        </pre>
      )}
      {note && (
        <div className="text-[12px]" data-testid="tg-note">
          <p className="m-0 text-muted-foreground">{note.kind === 'export' ? t('tortoisegitSettings.exported') : t('tortoisegitSettings.backupSaved')}</p>
          <p className="m-0 break-all font-mono text-[11.5px]">{note.path}</p>
        </div>
      )}
      {preview && <TortoiseGitPreviewDialog preview={preview} blockReason={s?.dark_block_reason ?? null} onClose={() => setPreview(null)} onApplied={applied} />}
    </>
  );
}
