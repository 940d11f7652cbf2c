// "Aplicar configurador": the apply configurators, those whose targets are all repositories of the
// workflow offered, each handing its target map to the apply wizard.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { configuratorsQuery } from '../../api/configurators';
import { useWorkspace } from '../../api/settings';
import { AppDialog, Button } from '../../components/AppDialog';
import { Amber } from '../../dialogs/workflow/frame';
import { openApplyWizard } from '../../lib/applyWizard';
import { errorText } from '../../lib/errors';
import { applyConfigurators, configuratorFit } from '../../lib/workflows/detail';
import type { WorkflowRepoDetail } from '../../models/workflow';

export function ConfiguratorPicker({ repos, onClose }: { repos: readonly WorkflowRepoDetail[]; onClose: () => void }) {
  const { t } = useTranslation();
  const q = useQuery(configuratorsQuery());
  const workspace = useWorkspace().data;
  const { list, stale } = applyConfigurators(q.data);
  return (
    <AppDialog open onClose={onClose} title={t('workflows.detail.applyConfiguratorPicker.title')} testId="wf-configurator-picker" width="w-[36rem]" footer={<Button onClick={onClose}>{t('common.close')}</Button>}>
      <div className="flex flex-col gap-2">
        {stale && (
          <Amber>
            <strong>{t('configurators.screen.staleTitle')}</strong> {t('configurators.screen.staleBody')}
          </Amber>
        )}
        {q.isPending && <p className="m-0 text-[12px] text-muted-foreground">{t('common.loading')}</p>}
        {q.isError && <p className="m-0 text-[12px] text-[#fca5a5]">{errorText(q.error)}</p>}
        {q.isSuccess && list.length === 0 && <p className="m-0 text-[12px] text-muted-foreground">{t('workflows.detail.applyConfiguratorPicker.empty')}</p>}
        {list.map((c) => {
          const fit = configuratorFit(c.targets, repos);
          const tip = fit.eligible ? undefined : t('workflows.detail.applyConfiguratorPicker.incompatible', { targets: fit.unmatched.join(', ') });
          return (
            <button
              key={c.id}
              type="button"
              title={tip}
              disabled={!fit.eligible}
              data-testid="wf-configurator"
              data-id={c.id}
              onClick={() => {
                onClose();
                openApplyWizard({ configurator: c.raw, targets: fit.targets, repos: workspace?.repos ?? [] });
              }}
              className="flex flex-col gap-1 rounded-[var(--radius)] border border-border bg-card px-3 py-2 text-left enabled:hover:border-border-strong disabled:opacity-60"
            >
              <span className="text-[13px] font-semibold">
                {c.name} <span className="font-mono text-[11px] text-faint">v{c.version}</span>
              </span>
              {c.description && <span className="text-[12px] text-muted-foreground">{c.description}</span>}
              <span className="flex flex-wrap gap-1">
                {c.targets.map((target) => (
                  <span key={target} className={`rounded-full border px-1.5 font-mono text-[10.5px] ${fit.unmatched.includes(target) ? 'border-destructive/50 text-[#fca5a5]' : 'border-border text-muted-foreground'}`}>
                    {target}
                  </span>
                ))}
              </span>
            </button>
          );
        })}
      </div>
    </AppDialog>
  );
}
