// "Modificar repositorio": the glyph of a repository and the rename of its folder.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { startRenameRepoTask } from '../../api/repos';
import { worktreeKeys } from '../../api/worktrees';
import { AppDialog, Button } from '../../components/AppDialog';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Spinner } from '../../components/Icons';
import { PreviousFailureNote } from '../../components/PreviousFailureNote';
import { RepoGlyph } from '../../components/RepoGlyph';
import { SegmentedControl } from '../../components/SegmentedControl';
import { isErrorValue, presentError } from '../../lib/errors';
import { joinPath, parentFolder, toNativePath } from '../../lib/paths';
import { useWorkspace } from '../../api/settings';
import { autoLetters, forcedSolid, normalRepoAppearance, resolves, sameAppearance, type RepoAppearance } from '../../lib/repoGlyph';
import { repoNameIssue, SELF_HOST } from '../../lib/repoNames';
import { useTaskRunner } from '../../lib/tasks/runner';
import { toast } from '../../lib/toast';
import { registerUnsaved, unregisterUnsaved } from '../../lib/unsaved';
import { ColorPicker, colorInvalid, colorOf, colorValue } from './ColorPicker';
import { followRename, saveRepoAppearance } from './save';

const RETRYABLE = new Set(['repo_rename_blocked', 'dest_exists', 'repo_name_taken']);
const UNSAVED_ID = 'repo-edit-dialog';

type Obj = Record<string, unknown>;

export function ModifyRepoDialog({ repo, onClose }: { repo: string; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const workspace = useWorkspace().data;
  const info = workspace?.repos.find((r) => r.name === repo);
  const stored = (info?.appearance ?? {}) as Partial<RepoAppearance>;
  const [letters, setLetters] = useState(stored.letters ?? '');
  const [fill, setFill] = useState<'soft' | 'solid'>(stored.fill === 'solid' ? 'solid' : 'soft');
  const [bg, setBg] = useState(colorValue(stored.color));
  const [fg, setFg] = useState(colorValue(stored.text_color));
  const [name, setName] = useState(repo);
  const [linkSessions, setLinkSessions] = useState(true);
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);
  const runner = useTaskRunner();
  const self = repo === SELF_HOST;

  const trimmed = name.trim();
  const rename = !self && trimmed !== repo;
  const nameIssue = rename ? repoNameIssue(name, repo, workspace?.repos.map((r) => r.name) ?? []) : null;
  const glyphName = rename && !nameIssue ? trimmed : repo;
  const color = colorOf(bg);
  const forced = forcedSolid(color);
  const edited: RepoAppearance = { letters, color, text_color: colorOf(fg), fill: forced ? 'solid' : fill === 'solid' ? 'solid' : null };
  const normal = normalRepoAppearance(glyphName, edited);
  const glyphChanged = !sameAppearance(normal, stored);
  const hexBad = colorInvalid(bg) || colorInvalid(fg);
  const status = runner.status;
  const busy = saving || status === 'queued' || status === 'running' || status === 'completed';
  const failed = status === 'failed' || status === 'cancelled';
  const error = runner.error;
  const code = isErrorValue(error) ? error.code : '';
  const inconsistent = failed && code === 'repo_rename_inconsistent';
  const retryable = failed && RETRYABLE.has(code);
  const changed = glyphChanged || rename;

  useEffect(() => {
    if (busy) registerUnsaved(UNSAVED_ID, t('repoView.edit.title'));
    else unregisterUnsaved(UNSAVED_ID);
  }, [busy, t]);
  useEffect(() => () => unregisterUnsaved(UNSAVED_ID), []);

  const startRename = () => {
    void client.cancelQueries({ queryKey: worktreeKeys.repo(repo) });
    runner.start(() => startRenameRepoTask({ repoName: repo, newName: trimmed, linkSessions })).catch(() => {});
  };

  // The end of the rename: the caches and the app chrome follow the new name.
  const outcome = runner.outcome as Obj | undefined;
  useEffect(() => {
    if (status !== 'completed' || !outcome) return;
    const newName = String(outcome.new_name ?? trimmed);
    followRename(client, repo, newName, String(outcome.new_path ?? ''));
    unregisterUnsaved(UNSAVED_ID);
    onClose();
    toast.success(t('repoView.edit.renamed', { name: newName }));
    const failedSlugs = Array.isArray(outcome.manifests_failed) ? (outcome.manifests_failed as Obj[]).map((m) => String(m.slug)) : [];
    if (failedSlugs.length > 0) toast.warning(t('repoView.edit.manifestsFailed', { slugs: failedSlugs.join(', ') }));
    // once per completed task
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [status, outcome]);

  const confirm = async () => {
    if (glyphChanged) {
      setSaving(true);
      try {
        await saveRepoAppearance(client, repo, normal);
      } finally {
        setSaving(false);
      }
    }
    if (!rename) {
      toast.success(t('repoView.edit.updated'));
      onClose();
      return;
    }
    startRename();
  };

  const close = () => {
    if (busy) return;
    if (!failed && changed) return setAsking(true);
    runner.reset();
    onClose();
  };

  const errObj = (isErrorValue(error) ? error : {}) as Obj;
  const footer = (
    <>
      <Button onClick={close} disabled={busy}>
        {failed ? t('common.close') : t('common.cancel')}
      </Button>
      {retryable && (
        <Button variant="primary" onClick={startRename} data-testid="rename-retry">
          {t('repoView.edit.retry')}
        </Button>
      )}
      {!retryable && !inconsistent && (
        <Button variant="primary" disabled={!changed || Boolean(nameIssue) || hexBad || busy} onClick={() => void confirm()} data-testid="repo-edit-confirm">
          {rename ? t('repoView.edit.rename') : t('common.save')}
        </Button>
      )}
    </>
  );

  const lastLine = runner.events.map((p) => (p as Obj)?.line).filter((l): l is string => typeof l === 'string').at(-1);
  return (
    <>
      <AppDialog open onClose={close} dismissible={!busy} title={t('repoView.edit.title')} width="w-[34rem]" testId="repo-edit-dialog" footer={footer}>
        <div className="flex flex-col gap-3">
          {status === 'idle' && <PreviousFailureNote repoName={repo} />}
          <div className="flex items-center gap-3">
            <span className="text-muted-foreground">{t('repoView.edit.preview')}</span>
            <span data-testid="glyph-preview">
              <RepoGlyph name={glyphName} appearance={edited} size={40} />
            </span>
            <span className="font-semibold">{glyphName}</span>
          </div>
          <label className="flex flex-col gap-1">
            <span className="text-muted-foreground">{t('repoView.edit.letters')}</span>
            <input
              className="h-8 w-28 rounded-md border border-input bg-background px-2 font-mono text-[12.5px] outline-none focus:border-ring"
              maxLength={3}
              value={letters}
              placeholder={autoLetters(glyphName)}
              onChange={(e) => setLetters(e.target.value)}
              aria-label={t('repoView.edit.letters')}
            />
            <span className="text-[11px] text-faint">{t('repoView.edit.lettersHint', { auto: autoLetters(glyphName) })}</span>
          </label>
          <div className="flex flex-col gap-1">
            <span className="text-muted-foreground">{t('repoView.edit.fill')}</span>
            <SegmentedControl
              label={t('repoView.edit.fill')}
              value={forced ? 'solid' : fill}
              disabled={!resolves(color) || forced}
              onChange={setFill}
              options={[
                { value: 'soft', label: t('repoView.edit.soft') },
                { value: 'solid', label: t('repoView.edit.solid') },
              ]}
            />
            {forced && <span className="text-[11px] text-faint">{t('repoView.edit.forcedNote')}</span>}
          </div>
          <ColorPicker label={t('repoView.edit.background')} value={bg} onChange={setBg} testId="glyph-background" />
          <div className="flex flex-col gap-1">
            <ColorPicker label={t('repoView.edit.text')} value={fg} onChange={setFg} testId="glyph-text" />
            <span className="text-[11px] text-faint">{t('repoView.edit.textHint')}</span>
          </div>
          <div className="flex flex-col gap-1">
            <span className="text-muted-foreground">{t('repoView.edit.currentFolder')}</span>
            <span className="break-all font-mono text-[11.5px]">{toNativePath(info?.path ?? '')}</span>
          </div>
          <label className="flex flex-col gap-1">
            <span className="text-muted-foreground">{t('repoView.edit.folderName')}</span>
            <input
              className="h-8 rounded-md border border-input bg-background px-2 font-mono text-[12.5px] outline-none focus:border-ring disabled:opacity-50"
              value={name}
              disabled={self || busy}
              onChange={(e) => setName(e.target.value)}
              aria-label={t('repoView.edit.folderName')}
            />
            {self && <span className="text-[11px] text-faint">{t('repoView.edit.selfHostNote')}</span>}
            {nameIssue && (
              <span role="alert" className="text-[11.5px] text-[#fca5a5]">
                {nameIssue}
              </span>
            )}
          </label>
          {rename && !nameIssue && (
            <>
              <div className="flex flex-col gap-1">
                <span className="text-muted-foreground">{t('repoView.edit.newPath')}</span>
                <span className="break-all font-mono text-[11.5px]" data-testid="new-path">
                  {toNativePath(joinPath(parentFolder(info?.path ?? ''), trimmed))}
                </span>
              </div>
              <label className="flex items-start gap-2">
                <input type="checkbox" checked={linkSessions} disabled={busy} onChange={(e) => setLinkSessions(e.target.checked)} className="mt-0.5" />
                <span className="flex flex-col gap-1">
                  <span>{t('repoView.edit.linkSessions')}</span>
                  <span className="text-[11px] text-faint">{t('repoView.edit.linkSessionsHint')}</span>
                  <span className="text-[11px] text-faint">{t('repoView.edit.resumeNote')}</span>
                </span>
              </label>
              <p className="m-0 rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-[11.5px] text-warning">{t('repoView.edit.moveWarning')}</p>
            </>
          )}
          {(status === 'queued' || status === 'running') && (
            <div className="flex items-center gap-2 text-[12px] text-muted-foreground" data-testid="rename-progress">
              <Spinner size={12} />
              <span className="truncate font-mono">{lastLine ?? t('repoView.edit.renaming')}</span>
            </div>
          )}
          {failed && (
            <ErrorBanner error={error} message={presentError(error).message || runner.errorMsg} />
          )}
          {retryable && <p className="m-0 text-[12px] text-muted-foreground">{t('repoView.edit.retryNote')}</p>}
          {inconsistent && (
            <div className="flex flex-col gap-1 text-[12px]" data-testid="rename-inconsistent">
              <span>{t('repoView.edit.inconsistent')}</span>
              <span className="break-all font-mono">{toNativePath(String(errObj.old_path ?? ''))}</span>
              <span className="break-all font-mono">{toNativePath(String(errObj.new_path ?? ''))}</span>
            </div>
          )}
        </div>
      </AppDialog>
      <ConfirmDialog
        open={asking}
        testId="repo-edit-discard"
        title={t('sidebar.confirmDiscard.title')}
        body={t('sidebar.confirmDiscard.body', { label: t('repoView.edit.title') })}
        confirmLabel={t('sidebar.confirmDiscard.confirm')}
        onCancel={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          runner.reset();
          onClose();
        }}
      />
    </>
  );
}
