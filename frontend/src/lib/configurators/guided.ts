// The guided-session dialog's rules: its steps, the credentials it may send, the plan and the
// values its summary shows.
import type { ConfiguratorInfo, CredentialSpec, GuidedPlan, InputSpec, SelectOption } from '../../models/configurator';
import type { Values } from './forms';

export type GuidedStep = 'credentials' | 'inputs' | 'summary' | 'launched';

export function stringCredentials(info: ConfiguratorInfo): CredentialSpec[] {
  return (info.manifest.credentials ?? []).filter((c) => c.type === 'string');
}

export function guidedSteps(info: ConfiguratorInfo): GuidedStep[] {
  const steps: GuidedStep[] = [];
  if (stringCredentials(info).length > 0) steps.push('credentials');
  if ((info.manifest.inputs ?? []).length > 0) steps.push('inputs');
  steps.push('summary', 'launched');
  return steps;
}

// Trimmed, non-empty values only: the map the options script and the session get.
export function filledCredentials(specs: readonly CredentialSpec[], secrets: Readonly<Record<string, string>>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const c of specs) {
    const v = (secrets[c.key] ?? '').trim();
    if (v !== '') out[c.key] = v;
  }
  return out;
}

export function credentialsRequired(info: ConfiguratorInfo): boolean {
  return info.manifest.credentials_required !== false;
}

export function credentialsStepValid(info: ConfiguratorInfo, secrets: Readonly<Record<string, string>>): boolean {
  if (!credentialsRequired(info)) return true;
  return stringCredentials(info).every((c) => (secrets[c.key] ?? '').trim() !== '');
}

// `credentials` is null when the configurator declares no string credentials.
export function guidedPlan(info: ConfiguratorInfo, values: Values, secrets: Readonly<Record<string, string>>): GuidedPlan {
  const specs = stringCredentials(info);
  return {
    configurator_id: info.id,
    values: { ...values },
    credentials: specs.length === 0 ? null : filledCredentials(specs, secrets),
    credentials_file: null,
  };
}

// The value a summary line shows for an input.
export function displayValue(spec: InputSpec, value: string | undefined, offered: readonly SelectOption[], t: (key: string) => string): string {
  const v = value ?? '';
  if (spec.type === 'boolean') return v === 'true' ? t('configurators.guided.booleanOn') : t('configurators.guided.booleanOff');
  if (spec.type === 'select') {
    const option = [...(spec.options ?? []), ...offered].find((o) => o.value === v);
    if (option) return option.label;
  }
  return v === '' ? '-' : v;
}
