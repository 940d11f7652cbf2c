// The configurator forms' rules: default values, validation with path checks, the values'
// baseline and dirtiness, and the options that a configurator script computes.
import type { InputSpec, OptionList, OptionsEntry, SelectOption } from '../../models/configurator';

export type Values = Record<string, string>;

export function defaultValue(spec: InputSpec): string {
  switch (spec.type) {
    case 'boolean':
      return spec.default === true || spec.default === 'true' ? 'true' : 'false';
    case 'select':
      if (typeof spec.default === 'string') return spec.default;
      return spec.options?.[0]?.value ?? '';
    default:
      return typeof spec.default === 'string' ? spec.default : '';
  }
}

export function defaults(specs: readonly InputSpec[]): Values {
  return Object.fromEntries(specs.map((s) => [s.key, defaultValue(s)]));
}

const compiled = new Map<string, RegExp | null>();

// A manifest pattern, compiled once; one this engine cannot compile gives null and checks nothing.
export function compilePattern(pattern: string): RegExp | null {
  if (compiled.has(pattern)) return compiled.get(pattern)!;
  let re: RegExp | null = null;
  for (const flags of ['u', '']) {
    try {
      re = new RegExp(pattern, flags);
      break;
    } catch {
      re = null;
    }
  }
  compiled.set(pattern, re);
  return re;
}

// What a path check answered for one key: the value asked about and whether it exists (null when
// the call failed).
export interface PathCheck {
  value: string;
  exists: boolean | null;
}
export type PathChecks = Record<string, PathCheck>;

// The inputs whose current value is asked about: files that must exist and every folder.
export function pathCheckTargets(specs: readonly InputSpec[], values: Values): { key: string; value: string }[] {
  return specs
    .filter((s) => (s.type === 'file' && s.must_exist === true) || s.type === 'folder')
    .map((s) => ({ key: s.key, value: values[s.key] ?? '' }))
    .filter((x) => x.value.trim() !== '');
}

export type FieldError = 'inputRequired' | 'patternMismatch' | 'pathMustExist';
export type FieldNote = 'folderExists' | 'folderMissing';

export interface Validation {
  valid: boolean;
  errors: Record<string, FieldError>;
  notes: Record<string, FieldNote>;
}

export function validate(specs: readonly InputSpec[], values: Values, checks: PathChecks = {}): Validation {
  const errors: Record<string, FieldError> = {};
  const notes: Record<string, FieldNote> = {};
  for (const s of specs) {
    const value = values[s.key] ?? '';
    if (s.type === 'text') {
      if (value.trim() === '') errors[s.key] = 'inputRequired';
      else if (s.pattern) {
        const re = compilePattern(s.pattern);
        if (re && !re.test(value)) errors[s.key] = 'patternMismatch';
      }
    } else if (s.type === 'file' || s.type === 'folder') {
      // only an answer for exactly the current value counts
      const check = checks[s.key]?.value === value ? checks[s.key] : undefined;
      if (value.trim() === '') errors[s.key] = 'inputRequired';
      else if (s.must_exist === true) {
        if (check && check.exists !== true) errors[s.key] = 'pathMustExist';
      } else if (s.type === 'folder' && check && check.exists !== null) {
        notes[s.key] = check.exists ? 'folderExists' : 'folderMissing';
      }
    }
  }
  return { valid: Object.keys(errors).length === 0, errors, notes };
}

// The form's values against their baseline: the remembered values (or the defaults) once the
// settings arrived, with the keys the user edited before that kept as edited.
export interface ValuesState {
  values: Values;
  baseline: Values | null;
  touched: ReadonlySet<string>;
  credentialsPath: string;
  credentialsPathTouched: boolean;
  rememberedPath: string;
}

export function initialValues(specs: readonly InputSpec[]): ValuesState {
  return { values: defaults(specs), baseline: null, touched: new Set(), credentialsPath: '', credentialsPathTouched: false, rememberedPath: '' };
}

export function editValue(s: ValuesState, key: string, value: string): ValuesState {
  if (s.values[key] === value && s.touched.has(key)) return s;
  return { ...s, values: { ...s.values, [key]: value }, touched: new Set([...s.touched, key]) };
}

export function editValues(s: ValuesState, changes: Values): ValuesState {
  return Object.entries(changes).reduce((acc, [k, v]) => editValue(acc, k, v), s);
}

export function editCredentialsPath(s: ValuesState, path: string): ValuesState {
  return { ...s, credentialsPath: path, credentialsPathTouched: true };
}

// The first settings read after the form opened; `remembered` undefined when it failed.
export function settingsArrived(s: ValuesState, specs: readonly InputSpec[], remembered: { values?: Values; path?: string } | undefined): ValuesState {
  if (s.baseline !== null) return s;
  const baseline: Values = {};
  for (const spec of specs) {
    const r = remembered?.values?.[spec.key];
    baseline[spec.key] = typeof r === 'string' ? r : defaultValue(spec);
  }
  const values: Values = { ...baseline };
  for (const key of s.touched) if (key in s.values) values[key] = s.values[key];
  const rememberedPath = remembered?.path ?? '';
  return { ...s, baseline, values, rememberedPath, credentialsPath: s.credentialsPathTouched ? s.credentialsPath : rememberedPath };
}

// Values computed for the form (dynamic options) go into the baseline too: they are no user edit.
export function adoptValues(s: ValuesState, changes: Values): ValuesState {
  const keys = Object.keys(changes).filter((k) => s.values[k] !== changes[k]);
  if (keys.length === 0) return s;
  const picked = Object.fromEntries(keys.map((k) => [k, changes[k]]));
  return { ...s, values: { ...s.values, ...picked }, baseline: s.baseline ? { ...s.baseline, ...picked } : s.baseline };
}

function sameValues(a: Values, b: Values): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) if ((a[k] ?? '') !== (b[k] ?? '')) return false;
  return true;
}

export function valuesDirty(s: ValuesState, specs: readonly InputSpec[]): boolean {
  return !sameValues(s.values, s.baseline ?? defaults(specs)) || s.credentialsPath !== s.rememberedPath;
}

// Dynamic options.

export const isDynamic = (s: InputSpec) => s.type === 'select' && Boolean(s.options_script);

export function hasDynamic(specs: readonly InputSpec[]): boolean {
  return specs.some(isDynamic);
}

// The option list a dynamic select is offered now: its entry, or for a `by` map the entry under the
// current value of its parent.
export function offeredList(spec: InputSpec, entries: Record<string, OptionsEntry> | undefined, values: Values): OptionList | undefined {
  const entry = entries?.[spec.key];
  if (!entry) return undefined;
  if ('by' in entry) return entry.by[values[spec.depends_on ?? ''] ?? ''];
  return entry;
}

export function offeredOptions(spec: InputSpec, entries: Record<string, OptionsEntry> | undefined, values: Values): SelectOption[] {
  return offeredList(spec, entries, values)?.options ?? [];
}

// A list's default when it is offered, else its first option; empty when it offers nothing.
function fallbackValue(list: OptionList | undefined): string {
  const options = list?.options ?? [];
  if (list?.default != null && options.some((o) => o.value === list.default)) return list.default;
  return options[0]?.value ?? '';
}

// After options load: walking in form order, a select keeps its value when it is offered and its
// parent kept its own; otherwise it takes the list's default or first option.
export function adoptOptions(specs: readonly InputSpec[], entries: Record<string, OptionsEntry>, values: Values): Values {
  const next = { ...values };
  const kept = new Set<string>();
  for (const s of specs) {
    if (!isDynamic(s)) {
      kept.add(s.key);
      continue;
    }
    if (!entries[s.key]) {
      kept.add(s.key);
      continue;
    }
    const list = offeredList(s, entries, next);
    const current = next[s.key] ?? '';
    const parentKept = !s.depends_on || kept.has(s.depends_on) || !specs.some((p) => p.key === s.depends_on);
    if (parentKept && current !== '' && (list?.options ?? []).some((o) => o.value === current)) {
      kept.add(s.key);
      continue;
    }
    next[s.key] = fallbackValue(list);
  }
  return changedOnly(values, next);
}

// After an edit: a dependent select whose value is no longer offered takes its list's default or
// first option, in form order so that chains follow.
export function settleOptions(specs: readonly InputSpec[], entries: Record<string, OptionsEntry> | undefined, values: Values): Values {
  if (!entries) return {};
  const next = { ...values };
  for (const s of specs) {
    if (!isDynamic(s) || !s.depends_on || !entries[s.key]) continue;
    const list = offeredList(s, entries, next);
    const current = next[s.key] ?? '';
    if (!(list?.options ?? []).some((o) => o.value === current)) next[s.key] = fallbackValue(list);
  }
  return changedOnly(values, next);
}

function changedOnly(before: Values, after: Values): Values {
  return Object.fromEntries(Object.entries(after).filter(([k, v]) => before[k] !== v));
}

// Every dynamic select holds a value among those it is offered.
export function allChosen(specs: readonly InputSpec[], entries: Record<string, OptionsEntry> | undefined, values: Values): boolean {
  return specs.filter(isDynamic).every((s) => {
    const v = values[s.key] ?? '';
    return v !== '' && offeredOptions(s, entries, values).some((o) => o.value === v);
  });
}

// The options' sequencing: each request carries a number and the revision it was asked for; an
// answer counts only when nothing newer was asked and the revision did not move meanwhile.
export interface OptionsTicket {
  seq: number;
  revision: number;
}

export function answerCounts(ticket: OptionsTicket, latest: OptionsTicket): boolean {
  return ticket.seq === latest.seq && ticket.revision === latest.revision;
}
