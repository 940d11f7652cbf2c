// Pieces the worktree dialogs share: the task console, notes, option rows and the task hook.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { StepRow } from '../../components/StepRow';
import { WarningIcon } from '../../components/Icons';
import { registerRowBuilder, taskRows, type StepRowData } from '../../lib/tasks/rows';
import { useTaskRunner } from '../../lib/tasks/runner';
import { useTaskState } from '../../lib/tasks/store';
import { dialogPhase, removeRows, syncRows, updateRows } from '../../lib/worktreeDialogs';

registerRowBuilder('remove_worktree', removeRows);
registerRowBuilder('update_branch', updateRows);
registerRowBuilder('sync_from_base', syncRows);

// One task runner with the entry it follows and the dialog phase.
export function useDialogTask() {
  const runner = useTaskRunner();
  const entry = useTaskState((s) => (runner.taskId === null ? undefined : s.tasks.get(runner.taskId)));
  const phase = dialogPhase(runner.status, runner.taskId !== null);
  const busy = phase === 'queued' || phase === 'running';
  return { runner, entry, phase, busy };
}

export function TaskConsole({ rows, empty, testId = 'task-console' }: { rows: StepRowData[]; empty?: string; testId?: string }) {
  return (
    <div data-testid={testId} className="mt-3 max-h-64 overflow-y-auto rounded-[var(--radius)] border border-border-soft bg-background px-2 py-1.5">
      {rows.length === 0 && empty ? <p className="m-0 text-[11.5px] text-muted-foreground">{empty}</p> : rows.map((r) => <StepRow key={r.key} row={r} forceOpen={Boolean(r.output) && r.status !== 'fail'} />)}
    </div>
  );
}

export function EntryConsole({ entry, empty }: { entry: Parameters<typeof taskRows>[0] | undefined; empty?: string }) {
  if (!entry) return null;
  return <TaskConsole rows={taskRows(entry)} empty={empty} />;
}

export function Note({ tone = 'warning', children, testId }: { tone?: 'warning' | 'info' | 'success' | 'danger'; children: ReactNode; testId?: string }) {
  const look = {
    warning: 'border-warning/40 bg-warning/10 text-warning',
    info: 'border-info/40 bg-info/10 text-info-foreground',
    success: 'border-success/40 bg-success/10 text-success',
    danger: 'border-destructive/60 bg-destructive/10 text-[#fca5a5]',
  }[tone];
  return (
    <div role={tone === 'danger' ? 'alert' : 'note'} data-testid={testId} className={`mt-2 flex items-start gap-2 rounded-[var(--radius)] border px-3 py-2 text-[11.5px] ${look}`}>
      {tone === 'warning' && <WarningIcon size={14} className="mt-0.5 shrink-0" />}
      <div className="min-w-0 flex-1 whitespace-pre-wrap break-words">{children}</div>
    </div>
  );
}

export function Choice({
  name,
  value,
  checked,
  disabled,
  label,
  hint,
  onChange,
}: {
  name: string;
  value: string;
  checked: boolean;
  disabled?: boolean;
  label: string;
  hint: string;
  onChange: (value: string) => void;
}) {
  return (
    <label className={`flex cursor-pointer items-start gap-2 rounded-md border px-2.5 py-1.5 ${checked ? 'border-primary bg-primary/10' : 'border-border'} ${disabled ? 'opacity-50' : ''}`}>
      <input type="radio" name={name} value={value} checked={checked} disabled={disabled} onChange={() => onChange(value)} className="mt-0.5 accent-primary" />
      <span className="flex flex-col">
        <span className="text-[12.5px] font-medium">{label}</span>
        <span className="font-mono text-[11px] text-muted-foreground">{hint}</span>
      </span>
    </label>
  );
}

export function RunningNote({ queued }: { queued: boolean }) {
  const { t } = useTranslation();
  return <p className="m-0 mt-2 text-[11.5px] text-muted-foreground">{queued ? t('tasks.panel.queuedNote') : t('worktreeDialogs.console.running')}</p>;
}
