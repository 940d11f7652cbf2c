// The comparison of TortoiseGit preferences before they are applied: samples, the changed values and
// the apply, which may answer with a fresh comparison instead.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { applyTortoiseGitSettings, previewTortoiseGitSettings, tortoisegitKeys } from '../../../api/tortoisegit';
import { AppDialog, Button } from '../../../components/AppDialog';
import { Spinner } from '../../../components/Icons';
import { SegmentedControl } from '../../../components/SegmentedControl';
import { errorText, isErrorValue } from '../../../lib/errors';
import { hasText } from '../../../lib/i18n';
import type { ColorPair, DarkBlockReason, PaletteSample, SettingsGroup, SettingsPreview } from '../../../models/tortoisegit';
import { contrastText, labelText, subLabel, valueText } from './model';

const TITLES = { recommended: 'titleRecommended', dark_diffs: 'titleDarkDiffs', file: 'titleFile' } as const;
const GROUP_ORDER: SettingsGroup[] = ['tortoisegit', 'merge', 'udiff'];

// A pair of the user's own colours, drawn as they are whatever their contrast (data-user-colors).
function Swatch({ pair, patterned }: { pair: ColorPair; patterned: boolean }) {
  const { t } = useTranslation();
  if (patterned) {
    return (
      <div
        className="flex h-12 items-center justify-center rounded-md border border-border-soft px-2 text-[11px]"
        style={{ background: `repeating-linear-gradient(45deg, ${pair.background} 0 6px, ${pair.foreground} 6px 9px)` }}
        data-testid="sample-pattern"
        data-user-colors=""
      >
        <span className="rounded bg-black/60 px-1 text-white">{t('tortoisegitSettings.preview.conflictPattern')}</span>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-0.5 rounded-md border border-border-soft px-2 py-1.5" style={{ backgroundColor: pair.background }} data-testid="sample-swatch" data-user-colors="">
      <span className="text-[12.5px]" style={{ color: pair.foreground }}>
        {t('tortoisegitSettings.preview.sampleText')}
      </span>
      <span className="font-mono text-[10.5px]" style={{ color: pair.foreground }}>
        {pair.foreground} · {contrastText(pair.contrast, t)}
      </span>
    </div>
  );
}

function Samples({ samples }: { samples: PaletteSample[] }) {
  const { t } = useTranslation();
  const groups = GROUP_ORDER.filter((g) => samples.some((s) => s.group === g));
  const [group, setGroup] = useState<SettingsGroup>(groups[0]);
  const [mode, setMode] = useState<'dark' | 'light'>('dark');
  const shownGroup = groups.includes(group) ? group : groups[0];
  const shown = samples.filter((s) => s.group === shownGroup && s.mode === mode);
  return (
    <div className="flex flex-col gap-2" data-testid="tg-samples">
      <div className="flex flex-wrap gap-3">
        <SegmentedControl label={t('tortoisegitSettings.preview.viewer')} value={shownGroup} onChange={setGroup} options={groups.map((g) => ({ value: g, label: t(`tortoisegitSettings.groups.${g}`) }))} />
        <SegmentedControl
          label={t('tortoisegitSettings.preview.sampleMode')}
          value={mode}
          onChange={setMode}
          options={[
            { value: 'dark', label: t('tortoisegitSettings.modes.dark') },
            { value: 'light', label: t('tortoisegitSettings.modes.light') },
          ]}
        />
      </div>
      <p className="m-0 text-[11.5px] text-muted-foreground">{t('tortoisegitSettings.preview.samplesNote')}</p>
      {shownGroup === 'merge' && <p className="m-0 text-[11.5px] text-muted-foreground">{t('tortoisegitSettings.preview.mergeNote')}</p>}
      <div className="grid grid-cols-[minmax(7rem,auto)_1fr_1fr] items-center gap-x-3 gap-y-1.5 text-[12px]">
        <span />
        <span className="text-[11px] uppercase tracking-wider text-faint">{t('tortoisegitSettings.preview.current')}</span>
        <span className="text-[11px] uppercase tracking-wider text-faint">{t('tortoisegitSettings.preview.incoming')}</span>
        {shown.map((s) => (
          <SampleRow key={`${s.group}.${s.mode}.${s.label}`} sample={s} />
        ))}
      </div>
    </div>
  );
}

function SampleRow({ sample }: { sample: PaletteSample }) {
  const { t } = useTranslation();
  return (
    <>
      <span data-testid="sample-label">{labelText(sample.label, t, hasText)}</span>
      <Swatch pair={sample.current} patterned={sample.patterned} />
      <Swatch pair={sample.incoming} patterned={sample.patterned} />
    </>
  );
}

export function TortoiseGitPreviewDialog({
  preview,
  blockReason,
  onClose,
  onApplied,
}: {
  preview: SettingsPreview;
  blockReason: DarkBlockReason | null;
  onClose: () => void;
  onApplied: (backupPath: string | null) => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [shown, setShown] = useState(preview);
  const [busy, setBusy] = useState<'apply' | 'refresh' | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [refreshed, setRefreshed] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(preview.samples.length === 0 || preview.changes.length === 0);

  const replace = (next: SettingsPreview) => {
    setShown(next);
    setRefreshed(true);
    setError(null);
  };
  const apply = async () => {
    if (busy) return;
    setBusy('apply');
    try {
      const answer = await applyTortoiseGitSettings(shown.token);
      if (answer.status === 'refreshed') replace(answer.preview);
      else onApplied(answer.backup_path ?? null);
    } catch (e) {
      setError(e);
    } finally {
      setBusy(null);
      void client.invalidateQueries({ queryKey: tortoisegitKeys.status() });
    }
  };
  const refresh = async () => {
    if (busy) return;
    setBusy('refresh');
    try {
      replace(await previewTortoiseGitSettings(shown.source));
    } catch (e) {
      setError(e);
    } finally {
      setBusy(null);
    }
  };

  const rollbackErrors = isErrorValue(error) && error.code === 'tortoise_git_settings_apply_failed' ? error.rollback_errors : undefined;
  const rollbackNote =
    rollbackErrors === undefined ? null : Array.isArray(rollbackErrors) && rollbackErrors.length > 0 ? t('tortoisegitSettings.preview.rollbackIncomplete') : t('tortoisegitSettings.preview.rollbackDone');
  const noChanges = shown.changes.length === 0;
  return (
    <AppDialog
      open
      onClose={onClose}
      dismissible={busy === null}
      title={t(`tortoisegitSettings.preview.${TITLES[shown.source.kind]}`)}
      width="w-[46rem]"
      testId="tg-preview"
      footer={
        <>
          <Button disabled={busy !== null} onClick={onClose}>
            {t('common.cancel')}
          </Button>
          {error != null && (
            <Button disabled={busy !== null} onClick={() => void refresh()}>
              {busy === 'refresh' && <Spinner size={12} />}
              {t('tortoisegitSettings.preview.refreshComparison')}
            </Button>
          )}
          <Button variant="primary" disabled={busy !== null || noChanges} onClick={() => void apply()}>
            {busy === 'apply' && <Spinner size={12} />}
            {t('tortoisegitSettings.preview.apply')}
          </Button>
        </>
      }
    >
      <div className="flex max-h-[65vh] flex-col gap-3 overflow-auto">
        <p className="m-0" data-testid="tg-summary">
          {t('tortoisegitSettings.preview.summary', { count: shown.changes.length, total: shown.preference_count })}
        </p>
        {blockReason && <p className="m-0 text-[12px] text-warning">{t(`tortoisegitSettings.blockReason.${blockReason}`)}</p>}
        {refreshed && (
          <p role="status" className="m-0 rounded-md border border-primary/40 bg-primary/10 px-2 py-1.5 text-[12px]" data-testid="tg-refreshed">
            {t('tortoisegitSettings.preview.refreshed')}
          </p>
        )}
        {shown.samples.length > 0 && <Samples samples={shown.samples} />}
        <details open={detailsOpen} onToggle={(e) => setDetailsOpen((e.currentTarget as HTMLDetailsElement).open)} data-testid="tg-details">
          <summary className="cursor-pointer text-[12.5px] font-medium">{t('tortoisegitSettings.preview.details')}</summary>
          {noChanges ? (
            <p className="m-0 mt-2 text-[12px] text-muted-foreground">{t('tortoisegitSettings.preview.noChanges')}</p>
          ) : (
            <table className="mt-2 w-full border-collapse text-[12px]">
              <thead>
                <tr className="text-left text-[11px] uppercase tracking-wider text-faint">
                  <th className="py-1 font-normal">{t('tortoisegitSettings.preview.preference')}</th>
                  <th className="py-1 font-normal">{t('tortoisegitSettings.preview.current')}</th>
                  <th className="py-1 font-normal">{t('tortoisegitSettings.preview.incoming')}</th>
                </tr>
              </thead>
              <tbody>
                {shown.changes.map((c) => (
                  <tr key={c.id} className="border-t border-border-soft align-top" data-testid="tg-change">
                    <td className="py-1 pr-2">
                      <span>{labelText(c.label, t, hasText)}</span>
                      <span className="block text-[11px] text-muted-foreground">{subLabel(c, t)}</span>
                    </td>
                    <td className="py-1 pr-2 font-mono">{valueText(c, c.current, t)}</td>
                    <td className="py-1 font-mono">{valueText(c, c.incoming, t)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </details>
        <p className="m-0 text-[11.5px] text-muted-foreground">{t('tortoisegitSettings.preview.closeWindows')}</p>
        {error != null && (
          <div role="alert" className="rounded-[var(--radius)] border border-destructive/60 bg-destructive/10 px-3 py-2 text-[12px] text-[#fca5a5]" data-testid="tg-preview-error">
            <pre className="m-0 whitespace-pre-wrap break-words font-sans">{errorText(error)}</pre>
            {rollbackNote && <p className="m-0 mt-1">{rollbackNote}</p>}
          </div>
        )}
      </div>
    </AppDialog>
  );
}
