// Pieces both clean-space dialogs share: the tri-state box, the task hook and the footer while a
// clean runs.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { cancelTask } from '../../api/tasks';
import { Button } from '../../components/AppDialog';
import { cleanPhase, cleanRepoRows, cleanWorktreeRows } from '../../lib/clean';
import { isErrorValue } from '../../lib/errors';
import { registerRowBuilder } from '../../lib/tasks/rows';
import { useTaskRunner } from '../../lib/tasks/runner';
import { useTaskState } from '../../lib/tasks/store';
import type { TriState } from '../../lib/worktreeDialogs';

registerRowBuilder('clean_worktree', cleanWorktreeRows);
registerRowBuilder('clean_repo', cleanRepoRows);

export function TriBox({ state, onChange, label, disabled, testId }: { state: TriState; onChange: (on: boolean) => void; label: string; disabled?: boolean; testId?: string }) {
  return (
    <input
      ref={(el) => {
        if (el) el.indeterminate = state === 'some';
      }}
      type="checkbox"
      aria-label={label}
      checked={state === 'all'}
      disabled={disabled}
      data-testid={testId}
      data-state={state}
      onChange={() => onChange(state !== 'all')}
      className="accent-primary"
    />
  );
}

export function useCleanTask() {
  const runner = useTaskRunner();
  const entry = useTaskState((s) => (runner.taskId === null ? undefined : s.tasks.get(runner.taskId)));
  const phase = cleanPhase(runner.status, runner.taskId !== null);
  const busy = phase === 'queued' || phase === 'running';
  const [cancelAsked, setCancelAsked] = useState(false);
  const cancelling = cancelAsked || Boolean(runner.snapshot?.cancel_requested);
  const cancel = () => {
    if (runner.taskId === null) return;
    setCancelAsked(true);
    void cancelTask(runner.taskId).catch(() => setCancelAsked(false));
  };
  const throttled = phase === 'failed' && isErrorValue(runner.error) && runner.error.code === 'clean_throttled';
  // The forced rerun starts over from a fresh task.
  const rerun = (start: () => void) => {
    setCancelAsked(false);
    runner.reset();
    start();
  };
  // A queued or running clean keeps the dialog open; closing drops the ended task.
  const close = (onClose: () => void) => {
    if (busy) return;
    runner.reset();
    onClose();
  };
  return { runner, entry, phase, busy, cancelling, cancel, throttled, rerun, close };
}

// The footer buttons while the clean is queued or running.
export function RunningFooter({ task, onBackground }: { task: ReturnType<typeof useCleanTask>; onBackground: () => void }) {
  const { t } = useTranslation();
  return (
    <>
      <Button className="mr-auto" disabled={task.cancelling} onClick={task.cancel} data-testid="clean-cancel">
        {task.cancelling ? t('cleanDialogs.cancelling') : t('cleanDialogs.cancel')}
      </Button>
      <Button onClick={onBackground} data-testid="clean-background">
        {t('tasks.continueInBackground')}
      </Button>
      <Button variant="primary" disabled data-testid="clean-confirm">
        {task.phase === 'queued' ? t('cleanDialogs.queued') : t('cleanDialogs.cleaning')}
      </Button>
    </>
  );
}
