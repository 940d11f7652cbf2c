// The guided-session dialog of a guided configurator: optional secret values, the inputs with
// script-computed options, the summary, and the session folder once the console is open. Secrets
// live only in this dialog's memory.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { startGuidedSession } from '../../api/configurators';
import { rereadAppState } from '../../api/settings';
import { Button } from '../../components/AppDialog';
import { ConfiguratorForm, fieldClass } from '../../components/configurators/ConfiguratorForm';
import { ConfiguratorFrame } from '../../components/configurators/ConfiguratorFrame';
import { EyeIcon, EyeOffIcon } from '../../components/Icons';
import { canJump } from '../../lib/configurators/apply';
import { validate } from '../../lib/configurators/forms';
import { credentialsRequired, credentialsStepValid, displayValue, filledCredentials, guidedPlan, guidedSteps, stringCredentials } from '../../lib/configurators/guided';
import { useDynamicOptions, useFormValues, usePathChecks, type DynamicOptions } from '../../lib/configurators/hooks';
import { errorText } from '../../lib/errors';
import type { ConfiguratorInfo, GuidedStartResult } from '../../models/configurator';
import { Amber } from '../workflow/frame';
import { LaunchedView } from './LaunchedView';

// A secret field whose value lives only in the element's property: a controlled input would copy it
// into the value attribute, and so into the page's markup.
function SecretInput(p: { id: string; dataKey: string; shown: boolean; value: string; placeholder: string; onChange: (value: string) => void }) {
  return (
    <input
      id={p.id}
      data-key={p.dataKey}
      type={p.shown ? 'text' : 'password'}
      className={fieldClass}
      ref={(el) => {
        if (el && el.value !== p.value) el.value = p.value;
      }}
      placeholder={p.placeholder}
      autoComplete="off"
      autoCorrect="off"
      autoCapitalize="off"
      spellCheck={false}
      onChange={(e) => p.onChange(e.target.value)}
    />
  );
}

export function OptionsBlock({ options }: { options: DynamicOptions }) {
  const { t } = useTranslation();
  if (options.failure) {
    return (
      <div role="alert" data-testid="guided-options-failed" data-code={options.failure.code} className="mt-1 flex items-start gap-2 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-3 py-2 text-[11.5px] text-warning">
        <span className="min-w-0 flex-1 whitespace-pre-wrap break-words">{options.failure.message}</span>
        <Button onClick={options.retry} data-testid="guided-options-retry">
          {t('configurators.guided.optionsRetry')}
        </Button>
      </div>
    );
  }
  if (options.notes.length === 0) return null;
  return (
    <div className="mt-1 flex flex-col gap-1" data-testid="guided-options-notes">
      {options.notes.map((n, i) => (
        <p key={i} className="m-0 text-[11.5px] text-muted-foreground">
          {n}
        </p>
      ))}
    </div>
  );
}

export function GuidedDialog({ info, onClose }: { info: ConfiguratorInfo; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const steps = useMemo(() => guidedSteps(info), [info]);
  const specs = useMemo(() => info.manifest.inputs ?? [], [info]);
  const secretSpecs = useMemo(() => stringCredentials(info), [info]);
  const [step, setStep] = useState(0);
  const [secrets, setSecrets] = useState<Record<string, string>>({});
  const [visible, setVisible] = useState<Record<string, boolean>>({});
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<unknown>(null);
  const [result, setResult] = useState<GuidedStartResult | null>(null);
  const form = useFormValues(info.id, specs);
  const checks = usePathChecks(specs, form.values);
  const validation = validate(specs, form.values, checks);
  const sent = useMemo(() => filledCredentials(secretSpecs, secrets), [secretSpecs, secrets]);
  const current = steps[step];
  const options = useDynamicOptions({ configuratorId: info.id, specs, values: form.values, credentials: sent, wanted: current === 'inputs' && !form.pending, adopt: form.adopt });
  const launched = current === 'launched';

  const valid = (i: number): boolean => {
    switch (steps[i]) {
      case 'credentials':
        return credentialsStepValid(info, secrets);
      case 'inputs':
        return !form.pending && validation.valid && options.chosen;
      case 'summary':
        return true;
      default:
        return false;
    }
  };

  const setSecret = (key: string, value: string) => {
    const before = (secrets[key] ?? '').trim();
    setSecrets((s) => ({ ...s, [key]: value }));
    if (value.trim() !== before) options.credentialsChanged();
  };
  const onChange = (key: string, value: string) => {
    form.setValue(key, value);
    options.settle({ ...form.values, [key]: value });
  };

  // A failed start gives the focus back to its button, which the start had disabled.
  const openButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (startError != null && !starting) openButton.current?.focus();
  }, [startError, starting]);
  const open = async () => {
    if (starting) return;
    setStarting(true);
    setStartError(null);
    try {
      const answer = await startGuidedSession(guidedPlan(info, form.values, secrets));
      setResult(answer);
      setSecrets({});
      setVisible({});
      options.credentialsChanged();
      setStep(steps.indexOf('launched'));
      await rereadAppState(client);
    } catch (e) {
      setStartError(e);
    } finally {
      setStarting(false);
    }
  };

  let body: React.ReactNode;
  if (current === 'credentials') {
    body = (
      <div className="flex flex-col gap-3" data-testid="guided-credentials">
        {!credentialsRequired(info) && <p className="m-0 text-muted-foreground">{t('configurators.guided.credentialsOptional')}</p>}
        {secretSpecs.map((c) => {
          const label = c.label;
          const shown = visible[c.key] === true;
          return (
            <div key={c.key} className="flex flex-col gap-1">
              <label htmlFor={`guided-secret-${c.key}`} className="text-[12px] text-muted-foreground">
                {label}
              </label>
              <div className="flex items-center gap-2">
                <SecretInput
                  id={`guided-secret-${c.key}`}
                  dataKey={c.key}
                  shown={shown}
                  value={secrets[c.key] ?? ''}
                  placeholder={t('configurators.guided.credentialPlaceholder')}
                  onChange={(v) => setSecret(c.key, v)}
                />
                <Button
                  aria-label={shown ? t('configurators.guided.hideCredential', { label }) : t('configurators.guided.showCredential', { label })}
                  title={shown ? t('configurators.guided.hideCredential', { label }) : t('configurators.guided.showCredential', { label })}
                  onClick={() => setVisible((v) => ({ ...v, [c.key]: !shown }))}
                  data-testid="guided-secret-toggle"
                >
                  {shown ? <EyeOffIcon size={13} /> : <EyeIcon size={13} />}
                </Button>
              </div>
              {c.help && <p className="m-0 text-[11.5px] text-faint">{c.help}</p>}
            </div>
          );
        })}
      </div>
    );
  } else if (current === 'inputs') {
    body = <ConfiguratorForm specs={specs} values={form.values} onChange={onChange} validation={validation} options={options} optionsBlock={<OptionsBlock options={options} />} />;
  } else if (current === 'summary') {
    body = (
      <div className="flex flex-col gap-3 text-[12.5px]" data-testid="guided-summary">
        <p className="m-0 text-muted-foreground">{t('configurators.guided.summaryIntro')}</p>
        {secretSpecs.length > 0 && (
          <section className="flex flex-col gap-1">
            <dl className="m-0 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5">
              {secretSpecs.map((c) => (
                <div key={c.key} className="contents">
                  <dt className="text-muted-foreground">{c.label}</dt>
                  <dd className="m-0" data-testid="guided-summary-credential">
                    {sent[c.key] ? t('configurators.guided.credentialProvided') : t('configurators.guided.credentialNotProvided')}
                  </dd>
                </div>
              ))}
            </dl>
            <p className="m-0 text-[11.5px] text-faint">{t('configurators.guided.secretsNote')}</p>
          </section>
        )}
        {specs.length > 0 && (
          <section className="flex flex-col gap-1">
            <dl className="m-0 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5">
              {specs.map((s) => (
                <div key={s.key} className="contents">
                  <dt className="text-muted-foreground">{s.label}</dt>
                  <dd className="m-0 break-all" data-testid="guided-summary-value" data-key={s.key}>
                    {displayValue(s, form.values[s.key], options.offered(s), t)}
                  </dd>
                </div>
              ))}
            </dl>
            {options.notes.map((n, i) => (
              <p key={i} className="m-0 text-[11.5px] text-muted-foreground">
                {n}
              </p>
            ))}
          </section>
        )}
        {startError != null && <Amber testId="guided-start-error">{errorText(startError)}</Amber>}
      </div>
    );
  } else {
    body = result && <LaunchedView sessionDir={result.session_dir} />;
  }

  const footer = launched ? (
    <Button variant="primary" onClick={onClose} data-testid="guided-close">
      {t('common.close')}
    </Button>
  ) : (
    <>
      <Button disabled={step === 0 || starting} onClick={() => setStep((s) => s - 1)} data-testid="guided-back">
        {t('common.back')}
      </Button>
      {current === 'summary' ? (
        <Button ref={openButton} variant="primary" disabled={starting} onClick={() => void open()} data-testid="guided-open">
          {starting ? t('configurators.guided.opening') : t('configurators.guided.open')}
        </Button>
      ) : (
        <Button variant="primary" disabled={!valid(step)} onClick={() => setStep((s) => s + 1)} data-testid="guided-next">
          {t('common.next')}
        </Button>
      )}
    </>
  );

  const launchedAt = steps.indexOf('launched');
  return (
    <ConfiguratorFrame
      testId="guided-dialog"
      eyebrow={t('configurators.guided.eyebrow')}
      title={`${info.name} v${info.version}`}
      guard={{ dirty: step > 0 || form.dirty || Object.values(secrets).some((v) => v !== ''), running: starting, done: launched }}
      onClose={onClose}
      steps={{
        labels: steps.map((s) => t(`configurators.guided.steps.${s}`)),
        current: step,
        canGo: (i) => i !== launchedAt && canJump(i, starting || launched, valid),
        onGo: setStep,
      }}
      body={body}
      footer={footer}
    />
  );
}
