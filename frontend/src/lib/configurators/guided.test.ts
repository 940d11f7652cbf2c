import { describe, expect, it, vi } from 'vitest';
import type { ConfiguratorInfo, ConfiguratorListing, InputSpec } from '../../models/configurator';
import { credentialsStepValid, displayValue, guidedPlan, guidedSteps } from './guided';
import { openTriage, type TriageOpenerDeps } from './triage';

const guided = (more: Partial<ConfiguratorInfo['manifest']> = {}): ConfiguratorInfo => ({
  id: 'g',
  name: 'Guia',
  version: '1',
  description: '',
  targets: [],
  has_readme: false,
  manifest: { kind: 'guided', inputs: [], credentials: [], ...more },
});
const key = { key: 'apiKey', label: 'Clave', type: 'string' as const };
const cert = { key: 'cert', label: 'Cert', type: 'file' as const, name: 'c.pfx' };

describe('the guided plan', () => {
  it('has only the summary and launched steps and sends null credentials without string credentials', () => {
    const info = guided({ credentials: [cert] });
    expect(guidedSteps(info)).toEqual(['summary', 'launched']);
    expect(guidedPlan(info, {}, { cert: 'x' })).toEqual({ configurator_id: 'g', values: {}, credentials: null, credentials_file: null });
  });

  it('sends trimmed non-empty credentials, an empty map when none was given', () => {
    const info = guided({ credentials: [key, { ...key, key: 'other' }, cert], inputs: [{ key: 'm', label: 'M', type: 'text' }] });
    expect(guidedSteps(info)).toEqual(['credentials', 'inputs', 'summary', 'launched']);
    expect(guidedPlan(info, { m: 'v' }, { apiKey: '  sk-1 ', other: '   ' }).credentials).toEqual({ apiKey: 'sk-1' });
    expect(guidedPlan(info, {}, {}).credentials).toEqual({});
  });

  it('requires every credential unless the manifest says they are optional', () => {
    expect(credentialsStepValid(guided({ credentials: [key] }), { apiKey: '  ' })).toBe(false);
    expect(credentialsStepValid(guided({ credentials: [key] }), { apiKey: 'x' })).toBe(true);
    expect(credentialsStepValid(guided({ credentials: [key], credentials_required: false }), {})).toBe(true);
  });

  it('shows booleans, option labels, raw values and dashes in the summary', () => {
    const tr = (k: string) => k.split('.').pop()!;
    const b: InputSpec = { key: 'b', label: 'B', type: 'boolean' };
    const s: InputSpec = { key: 's', label: 'S', type: 'select', options: [{ value: 'a', label: 'Alfa' }] };
    expect(displayValue(b, 'true', [], tr)).toBe('booleanOn');
    expect(displayValue(b, 'false', [], tr)).toBe('booleanOff');
    expect(displayValue(s, 'a', [], tr)).toBe('Alfa');
    expect(displayValue({ ...s, options: [] }, 'x', [{ value: 'x', label: 'Equis' }], tr)).toBe('Equis');
    expect(displayValue(s, 'zz', [], tr)).toBe('zz');
    expect(displayValue(s, '', [], tr)).toBe('-');
    expect(displayValue({ key: 't', label: 'T', type: 'text' }, undefined, [], tr)).toBe('-');
  });
});

describe('the triage opener', () => {
  const triage = guided({ hidden: true });
  const listing = (withTriage: boolean): ConfiguratorListing => ({ configurators: withTriage ? [{ ...triage, id: 'triage' }] : [], invalid: [], stale: false });
  const deps = (over: Partial<TriageOpenerDeps>): TriageOpenerDeps => ({
    dialogOpen: () => false,
    focusTopDialog: vi.fn(),
    fetchListing: async () => listing(true),
    store: vi.fn(),
    open: vi.fn(),
    blocked: vi.fn(),
    unavailable: vi.fn(),
    failed: vi.fn(),
    ...over,
  });

  it('is refused while a dialog is open, without reading anything', async () => {
    const d = deps({ dialogOpen: () => true, fetchListing: vi.fn() });
    await openTriage(d);
    expect(d.blocked).toHaveBeenCalledTimes(1);
    expect(d.focusTopDialog).toHaveBeenCalledTimes(1);
    expect(d.fetchListing).not.toHaveBeenCalled();
  });

  it('stores the list and opens the triage configurator', async () => {
    const d = deps({});
    await openTriage(d);
    expect(d.store).toHaveBeenCalledWith(listing(true));
    expect(d.open).toHaveBeenCalledWith(expect.objectContaining({ id: 'triage' }));
  });

  it('says it is unavailable without the configurator, reports a failed read, and checks again for a dialog', async () => {
    const none = deps({ fetchListing: async () => listing(false) });
    await openTriage(none);
    expect(none.unavailable).toHaveBeenCalled();
    const failing = deps({ fetchListing: () => Promise.reject({ code: 'io' }) });
    await openTriage(failing);
    expect(failing.failed).toHaveBeenCalledWith({ code: 'io' });
    let calls = 0;
    const late = deps({ dialogOpen: () => calls++ > 0 });
    await openTriage(late);
    expect(late.open).not.toHaveBeenCalled();
    expect(late.blocked).toHaveBeenCalledTimes(1);
  });
});
