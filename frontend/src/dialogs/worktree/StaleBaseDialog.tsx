import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AppDialog, Button } from '../../components/AppDialog';
import { WarningIcon } from '../../components/Icons';
import { staleBaseTexts } from '../../lib/worktreeDialogs';

export type StaleChoice = 'reset_to_remote' | 'keep_local';

export function StaleBaseDialog({
  open,
  repo,
  branch,
  ahead,
  behind,
  mode,
  onChoose,
}: {
  open: boolean;
  repo?: string;
  branch: string;
  ahead: number;
  behind: number;
  mode: 'use_existing' | 'create_new';
  onChoose: (choice: StaleChoice | undefined) => void;
}) {
  const { t } = useTranslation();
  const texts = staleBaseTexts(branch, ahead, behind, mode);
  const option = (choice: StaleChoice, label: string, hint: string, danger: boolean) => (
    <button
      type="button"
      data-testid={`stale-${choice}`}
      onClick={() => onChoose(choice)}
      className={`flex flex-col items-start rounded-md border px-3 py-2 text-left hover:bg-hover ${danger ? 'border-destructive/60 bg-destructive/10' : 'border-border bg-secondary'}`}
    >
      <span className={`text-[12.5px] font-medium ${danger ? 'text-[#fca5a5]' : ''}`}>{label}</span>
      <span className="text-[11.5px] text-muted-foreground">{hint}</span>
    </button>
  );
  return (
    <AppDialog
      open={open}
      onClose={() => onChoose(undefined)}
      layer="guard"
      title={t('worktreeDialogs.staleBase.title')}
      icon={<WarningIcon size={15} className="text-warning" />}
      width="w-[34rem]"
      testId="stale-base-dialog"
      footer={<Button onClick={() => onChoose(undefined)}>{t('common.cancel')}</Button>}
    >
      {repo && <p className="m-0 mb-1 text-[11.5px] text-faint">{t('worktreeDialogs.staleBase.repo', { repo })}</p>}
      <p className="m-0">{texts.body}</p>
      <p className="m-0 mt-3 text-[12px] font-semibold">{t('worktreeDialogs.staleBase.question')}</p>
      <div className="mt-2 flex flex-col gap-2">
        {option('reset_to_remote', t('worktreeDialogs.staleBase.resetLabel'), texts.reset, true)}
        {option('keep_local', t('worktreeDialogs.staleBase.keepLabel'), texts.keep, false)}
      </div>
    </AppDialog>
  );
}

export interface StaleQuestion {
  repo: string;
  branch: string;
  ahead: number;
  behind: number;
}

// Asks the stale-base question of a new branch as a promise: the choice, or undefined when dismissed.
export function useStaleBaseQuestion() {
  const [asking, setAsking] = useState<{ q: StaleQuestion; resolve: (c: StaleChoice | undefined) => void } | null>(null);
  const ask = useCallback((q: StaleQuestion) => new Promise<StaleChoice | undefined>((resolve) => setAsking({ q, resolve })), []);
  const dialog = asking ? (
    <StaleBaseDialog
      open
      repo={asking.q.repo}
      branch={asking.q.branch}
      ahead={asking.q.ahead}
      behind={asking.q.behind}
      mode="create_new"
      onChoose={(choice) => {
        setAsking(null);
        asking.resolve(choice);
      }}
    />
  ) : null;
  return { ask, dialog };
}
