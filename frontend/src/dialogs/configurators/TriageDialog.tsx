// The triage dialog: what the built-in triage configurator gathers, its inputs, and the session
// folder once the console is open.
import { useQueryClient } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { startTriageSession } from '../../api/configurators';
import { rereadAppState } from '../../api/settings';
import { Button } from '../../components/AppDialog';
import { ConfiguratorForm } from '../../components/configurators/ConfiguratorForm';
import { ConfiguratorFrame } from '../../components/configurators/ConfiguratorFrame';
import { TriageIcon } from '../../components/Icons';
import { validate, type Validation } from '../../lib/configurators/forms';
import { useFormValues, usePathChecks } from '../../lib/configurators/hooks';
import { errorText } from '../../lib/errors';
import type { ConfiguratorInfo, GuidedStartResult } from '../../models/configurator';
import { Amber } from '../workflow/frame';
import { LaunchedView } from './LaunchedView';

// An empty inbox is no error: the session then writes to the data folder's "triage-inbox".
function allowEmptyInbox(validation: Validation): Validation {
  if (validation.errors.inbox !== 'inputRequired') return validation;
  const { inbox: _empty, ...errors } = validation.errors;
  return { ...validation, errors, valid: Object.keys(errors).length === 0 };
}

export function TriageDialog({ info, onClose }: { info: ConfiguratorInfo; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const specs = useMemo(() => info.manifest.inputs ?? [], [info]);
  const form = useFormValues(info.id, specs);
  const checks = usePathChecks(specs, form.values);
  const validation = allowEmptyInbox(validate(specs, form.values, checks));
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<unknown>(null);
  const [result, setResult] = useState<GuidedStartResult | null>(null);

  const open = async () => {
    if (starting) return;
    setStarting(true);
    setStartError(null);
    try {
      setResult(await startTriageSession({ ...form.values }));
      await rereadAppState(client);
    } catch (e) {
      setStartError(e);
    } finally {
      setStarting(false);
    }
  };

  const body = result ? (
    <LaunchedView sessionDir={result.session_dir} />
  ) : (
    <div className="flex flex-col gap-3 text-[12.5px]" data-testid="triage-body">
      <p className="m-0 text-muted-foreground">{t('triage.intro')}</p>
      <section className="flex flex-col gap-1">
        <h3 className="m-0 text-[12px] font-semibold">{t('triage.collectsTitle')}</h3>
        <ul className="m-0 flex list-disc flex-col gap-0.5 pl-5 text-muted-foreground">
          <li>{t('triage.collectsVersions')}</li>
          <li>{t('triage.collectsLog')}</li>
          <li>{t('triage.collectsState')}</li>
        </ul>
      </section>
      <p className="m-0 text-[11.5px] text-faint">{t('triage.redactionNote')}</p>
      <ConfiguratorForm specs={specs} values={form.values} onChange={form.setValue} validation={validation} testId="triage-form" />
      <p className="m-0 text-[11.5px] text-faint">{t('triage.inboxHint')}</p>
      {startError != null && <Amber testId="triage-start-error">{errorText(startError)}</Amber>}
    </div>
  );

  const footer = result ? (
    <Button variant="primary" onClick={onClose} data-testid="triage-close">
      {t('common.close')}
    </Button>
  ) : (
    <Button variant="primary" disabled={starting || form.pending || !validation.valid} onClick={() => void open()} data-testid="triage-open">
      {starting ? t('triage.opening') : t('triage.open')}
    </Button>
  );

  return (
    <ConfiguratorFrame
      testId="triage-dialog"
      eyebrow={t('triage.button')}
      title={t('triage.title')}
      icon={<TriageIcon size={15} className="text-primary" />}
      guard={{ dirty: form.dirty, running: starting, done: result !== null }}
      onClose={onClose}
      body={body}
      footer={footer}
    />
  );
}
