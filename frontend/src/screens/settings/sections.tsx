// The settings sections that edit single fields of the draft.
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/AppDialog';
import { SegmentedControl } from '../../components/SegmentedControl';
import { Spinner } from '../../components/Icons';
import { LIMITS, rangeInvalid, tortoisegitPathIssue } from './draft';
import { FieldError, Hint, inputClass, Toggle, type SectionProps } from './controls';
import { PolicyStatus } from './LogsSection';
import { TortoiseGitTools } from './tortoisegit/TortoiseGitTools';

export function GeneralSection({ draft, setDraft, onTour }: SectionProps & { onTour: () => void }) {
  const { t } = useTranslation();
  const reveal = draft.reveal_worktree_in_explorer !== false;
  const policy = draft.policy_overrides_enabled !== false;
  return (
    <>
      <Toggle
        checked={reveal}
        label={t('settings.general.revealLabel')}
        actionLabel={reveal ? t('settings.general.toggleOn') : t('settings.general.toggleOff')}
        onChange={(v) => setDraft((s) => ({ ...s, reveal_worktree_in_explorer: v }))}
      />
      <div className="flex flex-col gap-2">
        <Toggle
          checked={policy}
          label={t('settings.general.policyLabel')}
          actionLabel={policy ? t('settings.general.policyToggleOn') : t('settings.general.policyToggleOff')}
          onChange={(v) => setDraft((s) => ({ ...s, policy_overrides_enabled: v }))}
        />
        <PolicyStatus />
      </div>
      <label className="flex flex-col gap-1 text-[12.5px]">
        <span>{t('settings.general.defaultIdeLabel')}</span>
        <input
          className={`${inputClass} font-mono`}
          placeholder="code"
          spellCheck={false}
          value={typeof draft.default_ide === 'string' ? draft.default_ide : ''}
          onChange={(e) => setDraft((s) => ({ ...s, default_ide: e.target.value }))}
        />
        <Hint>{t('settings.general.defaultIdeHint')}</Hint>
      </label>
      <div>
        <Button onClick={onTour}>{t('tour.settingsButton')}</Button>
      </div>
    </>
  );
}

function NumberField({ label, value, limits, onChange }: { label: string; value: unknown; limits: { min: number; max: number }; onChange: (v: number | null) => void }) {
  const { t } = useTranslation();
  const invalid = rangeInvalid(value, limits);
  return (
    <label className="flex flex-col gap-1 text-[12.5px]">
      <span>{label}</span>
      <input
        type="number"
        className={`${inputClass} w-28`}
        min={limits.min}
        max={limits.max}
        step={1}
        aria-invalid={invalid}
        value={typeof value === 'number' ? value : ''}
        onChange={(e) => onChange(e.target.value === '' ? null : Number(e.target.value))}
      />
      {invalid && <FieldError>{t('settings.cleanSpace.rangeInvalid', limits)}</FieldError>}
    </label>
  );
}

export function CleanSection({ draft, setDraft }: SectionProps) {
  const { t } = useTranslation();
  const mode = draft.clean_guard_mode === 'stop_if_throttled' ? 'stop_if_throttled' : 'keep_going';
  return (
    <>
      <SegmentedControl
        label={t('settings.cleanSpace.modeLabel')}
        value={mode}
        onChange={(v) => setDraft((s) => ({ ...s, clean_guard_mode: v }))}
        options={[
          { value: 'keep_going', label: t('settings.cleanSpace.modeKeepGoing') },
          { value: 'stop_if_throttled', label: t('settings.cleanSpace.modeStopIfThrottled') },
        ]}
      />
      <div className="flex flex-wrap gap-6">
        <NumberField
          label={t('settings.cleanSpace.stallLabel')}
          value={draft.clean_stall_timeout_min === undefined ? 5 : draft.clean_stall_timeout_min}
          limits={LIMITS.clean_stall_timeout_min}
          onChange={(v) => setDraft((s) => ({ ...s, clean_stall_timeout_min: v }))}
        />
        <NumberField
          label={t('settings.cleanSpace.parallelLabel')}
          value={draft.clean_parallel_deletes === undefined ? 8 : draft.clean_parallel_deletes}
          limits={LIMITS.clean_parallel_deletes}
          onChange={(v) => setDraft((s) => ({ ...s, clean_parallel_deletes: v }))}
        />
      </div>
    </>
  );
}

export function ClaudeSection({ draft, setDraft }: SectionProps) {
  const { t } = useTranslation();
  const on = draft.pre_trust_claude_workspace !== false;
  return (
    <Toggle
      checked={on}
      label={t('settings.claude.preTrustLabel')}
      actionLabel={on ? t('settings.claude.toggleOn') : t('settings.claude.toggleOff')}
      onChange={(v) => setDraft((s) => ({ ...s, pre_trust_claude_workspace: v }))}
    />
  );
}

export function TortoiseGitSection({ draft, setDraft }: SectionProps) {
  const { t } = useTranslation();
  const path = typeof draft.tortoisegit_path === 'string' ? draft.tortoisegit_path : '';
  const issue = tortoisegitPathIssue(path);
  return (
    <>
      <label className="flex flex-col gap-1 text-[12.5px]">
        <span>{t('settings.tortoisegit.pathLabel')}</span>
        <input
          className={`${inputClass} font-mono`}
          placeholder="C:\Program Files\TortoiseGit\bin\TortoiseGitProc.exe"
          spellCheck={false}
          aria-invalid={issue !== null}
          value={path}
          onChange={(e) => setDraft((s) => ({ ...s, tortoisegit_path: e.target.value }))}
        />
        {issue && (
          <FieldError>{issue.kind === 'char' ? t('settings.tortoisegit.pathInvalid', { char: issue.char }) : t('settings.tortoisegit.pathControlChar')}</FieldError>
        )}
      </label>
      <Hint>{t('tortoisegitSettings.pathHint')}</Hint>
      <TortoiseGitTools />
    </>
  );
}

export function RootSection({ workRoot, scanning, onScan }: { workRoot: string; scanning: boolean; onScan: () => void }) {
  const { t } = useTranslation();
  return (
    <>
      <div>
        <p className="m-0 rounded-md border border-border bg-input px-2 py-1.5 font-mono text-[12.5px]" data-testid="work-root">
          {workRoot}
        </p>
        <Hint>{t('settings.root.readonlyHint')}</Hint>
      </div>
      <div>
        <Button disabled={workRoot === '' || scanning} onClick={onScan}>
          {scanning && <Spinner size={12} />}
          {scanning ? t('settings.root.scanning') : t('settings.root.scanNow')}
        </Button>
      </div>
    </>
  );
}
