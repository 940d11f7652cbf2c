// Frees the reclaimable space of every worktree of a workflow: the estimate, the run with its
// cancel, the forced rerun after a throttled stop, and the freed total.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { startWorkflowCleanTask } from '../../api/workflows';
import { workflowCleanEstimateQuery } from '../../api/clean';
import { Button } from '../../components/AppDialog';
import { errorText } from '../../lib/errors';
import { formatBytes, t as translate } from '../../lib/i18n';
import type { StepRowData } from '../../lib/tasks/rows';
import { cleanRows, nothingToClean, readCleanEstimate } from '../../lib/workflows/clean';
import { useCleanTask } from '../clean/parts';
import { Amber, WorkflowDialogFrame } from './frame';

export function CleanWorkflowDialog({ target, onClose }: { target: { slug: string; name: string; repoNames: string[] }; onClose: () => void }) {
  const { t } = useTranslation();
  const task = useCleanTask();
  const { runner, phase, busy } = task;
  const estimate = useQuery({ ...workflowCleanEstimateQuery(target.slug), enabled: phase === 'idle' });
  const lines = readCleanEstimate(estimate.data);
  const empty = estimate.isSuccess && nothingToClean(lines);
  const run = (force: boolean) => void runner.start(() => startWorkflowCleanTask(target.slug, target.repoNames, force)).catch(() => {});
  const cancelled = phase === 'cancelled';
  const tail: StepRowData[] = cancelled && runner.events.length > 0 ? [{ key: 'cancelled', status: 'warn', label: t('clean.cancelledNote') }] : [];
  const freed = typeof runner.outcome === 'number' ? runner.outcome : 0;
  return (
    <WorkflowDialogFrame
      title={t('clean.title')}
      testId="workflow-clean-dialog"
      slug={target.slug}
      runner={runner}
      runningText={t('clean.running')}
      onClose={onClose}
      rows={(events) => cleanRows(events, translate)}
      tail={tail}
      confirm={{ label: t('clean.confirm'), disabled: busy || estimate.isPending || empty, onClick: () => run(false) }}
      busyExtra={
        <Button className="mr-auto" disabled={task.cancelling} onClick={task.cancel} data-testid="clean-cancel">
          {task.cancelling ? t('clean.cancelling') : t('clean.cancelRun')}
        </Button>
      }
      endNote={
        phase === 'completed' ? (
          <span className="mr-auto self-center text-[11.5px] text-success" data-testid="clean-freed">
            {t('clean.freed', { freed: formatBytes(freed) })} · {t('clean.done')}
          </span>
        ) : null
      }
      failedExtra={
        task.throttled ? (
          <Button variant="destructive" onClick={() => task.rerun(() => run(true))} data-testid="clean-force">
            {t('clean.forceRun')}
          </Button>
        ) : null
      }
    >
      {phase === 'idle' && (
        <div className="flex flex-col gap-2">
          <p className="m-0">{t('clean.prompt', { name: target.name })}</p>
          <div role="note" className="rounded-[var(--radius)] border border-info/40 bg-info/10 px-3 py-2 text-[11.5px] text-info-foreground">
            {t('clean.note')}
          </div>
          {estimate.isPending ? (
            <div data-testid="clean-placeholder">
              {target.repoNames.map((n) => (
                <div key={n} className="my-1 h-5 animate-pulse rounded bg-secondary" />
              ))}
            </div>
          ) : estimate.isError ? (
            <p className="m-0 text-[12px] text-[#fca5a5]">{errorText(estimate.error)}</p>
          ) : empty ? (
            <p className="m-0 text-[12px] text-muted-foreground" data-testid="clean-nothing">{t('clean.empty')}</p>
          ) : (
            <div className="flex flex-col gap-1" data-testid="clean-estimate">
              {lines.map((l) => (
                <div key={l.dir} data-testid="clean-estimate-line" data-repo={l.repo_name} className="flex items-center gap-2 text-[12px]">
                  <span className="font-semibold">{l.repo_name}</span>
                  <span className="text-muted-foreground">{t('clean.entries', { count: l.entries })}</span>
                  <span className="ml-auto font-mono text-[11.5px] text-faint">{t('clean.approx', { bytes: formatBytes(l.bytes) })}</span>
                </div>
              ))}
            </div>
          )}
        </div>
      )}
      {cancelled && runner.events.length === 0 && <Amber testId="clean-cancelled">{t('clean.cancelledNote')}</Amber>}
    </WorkflowDialogFrame>
  );
}
