// One field per input of a configurator's manifest, in manifest order, with its error or note and
// the options block under the last dynamic select.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { DynamicOptions } from '../../lib/configurators/hooks';
import { isDynamic, type Validation, type Values } from '../../lib/configurators/forms';
import type { InputSpec } from '../../models/configurator';
import { dialogs } from '../../platform/bridge';
import { Button } from '../AppDialog';
import { Spinner } from '../Icons';

export const fieldClass =
  'h-8 w-full min-w-0 rounded-md border border-border bg-background px-2 text-[12.5px] text-foreground outline-none focus:border-ring disabled:opacity-50';

async function browse(spec: InputSpec): Promise<string | null> {
  const exts = spec.extensions ?? [];
  const picked =
    spec.type === 'folder'
      ? await dialogs.open({ directory: true, multiple: false })
      : await dialogs.open({ multiple: false, filters: exts.length > 0 ? [{ name: exts.join(', '), extensions: exts }] : undefined });
  return typeof picked === 'string' ? picked : null;
}

function Help({ text }: { text?: string | null }) {
  return text ? <p className="m-0 text-[11.5px] text-faint">{text}</p> : null;
}

export interface ConfiguratorFormProps {
  specs: readonly InputSpec[];
  values: Values;
  onChange: (key: string, value: string) => void;
  validation: Validation;
  options?: DynamicOptions;
  // shown under the last dynamic select
  optionsBlock?: ReactNode;
  testId?: string;
}

export function ConfiguratorForm({ specs, values, onChange, validation, options, optionsBlock, testId = 'cfg-form' }: ConfiguratorFormProps) {
  const { t } = useTranslation();
  if (specs.length === 0) {
    return (
      <p className="m-0 text-muted-foreground" data-testid="cfg-no-inputs">
        {t('configurators.wizard.noInputs')}
      </p>
    );
  }
  const lastDynamic = specs.reduce((at, s, i) => (isDynamic(s) ? i : at), -1);
  return (
    <div className="flex flex-col gap-3" data-testid={testId}>
      {specs.map((spec, i) => {
        const value = values[spec.key] ?? '';
        const error = validation.errors[spec.key];
        const note = validation.notes[spec.key];
        const id = `cfg-input-${spec.key}`;
        let field: ReactNode;
        if (spec.type === 'boolean') {
          field = (
            <label className="flex items-center gap-2 text-[12.5px]">
              <input id={id} type="checkbox" data-key={spec.key} checked={value === 'true'} onChange={(e) => onChange(spec.key, e.target.checked ? 'true' : 'false')} />
              {spec.label}
            </label>
          );
        } else if (spec.type === 'select') {
          const dyn = isDynamic(spec) && options;
          const list = dyn ? options.offered(spec) : spec.options ?? [];
          field = (
            <>
              <label htmlFor={id} className="text-[12px] text-muted-foreground">
                {spec.label}
              </label>
              <div className="flex items-center gap-2">
                <select id={id} data-key={spec.key} className={fieldClass} value={value} disabled={Boolean(dyn) && list.length === 0} onChange={(e) => onChange(spec.key, e.target.value)}>
                  {!list.some((o) => o.value === value) && <option value={value}>{value === '' ? '-' : value}</option>}
                  {list.map((o) => (
                    <option key={o.value} value={o.value}>
                      {o.label}
                    </option>
                  ))}
                </select>
                {dyn && options.loading && (
                  <span className="flex shrink-0 items-center gap-1 text-[11.5px] text-muted-foreground" data-testid="cfg-options-loading">
                    <Spinner size={11} /> {t('configurators.guided.optionsLoading')}
                  </span>
                )}
              </div>
            </>
          );
        } else if (spec.type === 'file' || spec.type === 'folder') {
          field = (
            <>
              <label htmlFor={id} className="text-[12px] text-muted-foreground">
                {spec.label}
              </label>
              <div className="flex items-center gap-2">
                <input id={id} data-key={spec.key} className={fieldClass} value={value} spellCheck={false} onChange={(e) => onChange(spec.key, e.target.value)} />
                <Button
                  data-testid={`cfg-browse-${spec.key}`}
                  onClick={() => {
                    void browse(spec)
                      .then((p) => p !== null && onChange(spec.key, p))
                      .catch(() => {});
                  }}
                >
                  {t('configurators.wizard.browse')}
                </Button>
              </div>
              {error ? (
                <p className="m-0 text-[11.5px] text-[#fca5a5]" data-testid={`cfg-error-${spec.key}`}>
                  {t(`configurators.wizard.${error}`)}
                </p>
              ) : note ? (
                <p className="m-0 text-[11.5px] text-muted-foreground" data-testid={`cfg-note-${spec.key}`}>
                  {t(`configurators.wizard.${note}`)}
                </p>
              ) : null}
            </>
          );
        } else {
          field = (
            <>
              <label htmlFor={id} className="text-[12px] text-muted-foreground">
                {spec.label}
              </label>
              <input id={id} data-key={spec.key} className={fieldClass} value={value} placeholder={spec.placeholder ?? undefined} spellCheck={false} onChange={(e) => onChange(spec.key, e.target.value)} />
              {error && (
                <p className="m-0 text-[11.5px] text-[#fca5a5]" data-testid={`cfg-error-${spec.key}`}>
                  {t(`configurators.wizard.${error}`)}
                </p>
              )}
            </>
          );
        }
        return (
          <div key={spec.key} className="flex flex-col gap-1" data-testid="cfg-field" data-key={spec.key}>
            {field}
            <Help text={spec.help} />
            {i === lastDynamic && optionsBlock}
          </div>
        );
      })}
    </div>
  );
}
