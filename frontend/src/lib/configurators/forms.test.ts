import { describe, expect, it } from 'vitest';
import type { InputSpec, OptionsEntry } from '../../models/configurator';
import {
  adoptOptions,
  adoptValues,
  allChosen,
  defaults,
  editCredentialsPath,
  editValue,
  initialValues,
  offeredOptions,
  pathCheckTargets,
  settingsArrived,
  settleOptions,
  validate,
  valuesDirty,
} from './forms';

const text = (key: string, more: Partial<InputSpec> = {}): InputSpec => ({ key, label: key, type: 'text', ...more });
const opts = (...values: string[]) => values.map((v) => ({ value: v, label: v.toUpperCase() }));

describe('defaults', () => {
  it('follow each type', () => {
    expect(
      defaults([
        text('t'),
        text('t2', { default: 'x' }),
        { key: 's', label: 's', type: 'select', options: opts('a', 'b') },
        { key: 's2', label: 's2', type: 'select', options: opts('a', 'b'), default: 'b' },
        { key: 's3', label: 's3', type: 'select' },
        { key: 'b', label: 'b', type: 'boolean', default: true },
        { key: 'b2', label: 'b2', type: 'boolean' },
        { key: 'f', label: 'f', type: 'folder', default: '/x' },
      ]),
    ).toEqual({ t: '', t2: 'x', s: 'a', s2: 'b', s3: '', b: 'true', b2: 'false', f: '/x' });
  });
});

describe('validation', () => {
  const port = text('port', { pattern: '^[0-9]+$' });
  it.each([
    ['', 'inputRequired'],
    ['   ', 'inputRequired'],
    ['80a', 'patternMismatch'],
    ['8080', undefined],
  ])('required comes before the pattern: %j', (v, err) => expect(validate([port], { port: v }).errors.port).toBe(err));

  it('applies a pattern as a search, and ignores one that does not compile', () => {
    expect(validate([text('k', { pattern: '[0-9]' })], { k: 'abc1def' }).valid).toBe(true);
    expect(validate([text('k', { pattern: 'ab' })], { k: 'xxabxx' }).valid).toBe(true);
    expect(validate([text('k', { pattern: '(unclosed' })], { k: 'anything' }).valid).toBe(true);
    expect(validate([text('k', { pattern: '(unclosed' })], { k: '' }).errors.k).toBe('inputRequired');
  });

  it('checks paths that must exist only once answered for the current value', () => {
    const file: InputSpec = { key: 'f', label: 'f', type: 'file', must_exist: true };
    expect(validate([file], { f: '' }).errors.f).toBe('inputRequired');
    expect(validate([file], { f: '/a' }).valid).toBe(true);
    expect(validate([file], { f: '/a' }, { f: { value: '/a', exists: false } }).errors.f).toBe('pathMustExist');
    expect(validate([file], { f: '/a' }, { f: { value: '/a', exists: null } }).errors.f).toBe('pathMustExist');
    expect(validate([file], { f: '/a' }, { f: { value: '/a', exists: true } }).valid).toBe(true);
    expect(validate([file], { f: '/b' }, { f: { value: '/a', exists: false } }).valid).toBe(true);
  });

  it('notes whether a folder exists for exactly the current value, and never for a failed check', () => {
    const folder: InputSpec = { key: 'd', label: 'd', type: 'folder' };
    expect(validate([folder], { d: '/x' }, { d: { value: '/x', exists: true } })).toEqual({ valid: true, errors: {}, notes: { d: 'folderExists' } });
    expect(validate([folder], { d: '/x' }, { d: { value: '/x', exists: false } }).notes.d).toBe('folderMissing');
    expect(validate([folder], { d: '/y' }, { d: { value: '/x', exists: true } }).notes.d).toBeUndefined();
    expect(validate([folder], { d: '/x' }, { d: { value: '/x', exists: null } }).notes.d).toBeUndefined();
    expect(validate([{ ...folder, must_exist: true }], { d: '/x' }, { d: { value: '/x', exists: true } }).notes.d).toBeUndefined();
  });

  it('asks about files that must exist and every folder with a value', () => {
    const specs: InputSpec[] = [
      { key: 'f1', label: '', type: 'file', must_exist: true },
      { key: 'f2', label: '', type: 'file' },
      { key: 'd1', label: '', type: 'folder' },
      { key: 'd2', label: '', type: 'folder' },
    ];
    expect(pathCheckTargets(specs, { f1: '/a', f2: '/b', d1: '/c', d2: '' })).toEqual([
      { key: 'f1', value: '/a' },
      { key: 'd1', value: '/c' },
    ]);
  });
});

describe('values against the remembered ones', () => {
  const specs = [text('a', { default: 'da' }), text('b', { default: 'db' })];
  it('keep an edit made before the settings arrive, and take the remembered values elsewhere', () => {
    let s = editValue(initialValues(specs), 'a', 'typed');
    s = editCredentialsPath(s, '/mine.yaml');
    s = settingsArrived(s, specs, { values: { a: 'ra', b: 'rb', gone: 'x' }, path: '/remembered.yaml' });
    expect(s.values).toEqual({ a: 'typed', b: 'rb' });
    expect(s.baseline).toEqual({ a: 'ra', b: 'rb' });
    expect(s.credentialsPath).toBe('/mine.yaml');
    expect(valuesDirty(s, specs)).toBe(true);
    // a second read changes nothing
    expect(settingsArrived(s, specs, { values: { a: 'other' } })).toBe(s);
  });

  it('fall back to the defaults when the settings cannot be read, and take the remembered path', () => {
    const s = settingsArrived(initialValues(specs), specs, undefined);
    expect(s.baseline).toEqual({ a: 'da', b: 'db' });
    expect(valuesDirty(s, specs)).toBe(false);
    const r = settingsArrived(initialValues(specs), specs, { path: '/r.yaml' });
    expect(r.credentialsPath).toBe('/r.yaml');
    expect(valuesDirty(r, specs)).toBe(false);
  });

  it('leave the form clean after adopting computed values, and dirty after an edit back to nothing else', () => {
    let s = settingsArrived(initialValues(specs), specs, { values: { a: 'ra' } });
    s = adoptValues(s, { b: 'computed' });
    expect(s.values.b).toBe('computed');
    expect(valuesDirty(s, specs)).toBe(false);
    s = editValue(s, 'b', 'other');
    expect(valuesDirty(s, specs)).toBe(true);
    s = editValue(s, 'b', 'computed');
    expect(valuesDirty(s, specs)).toBe(false);
  });
});

describe('dynamic options', () => {
  const model: InputSpec = { key: 'model', label: 'Modelo', type: 'select', options_script: 'o.ps1' };
  const effort: InputSpec = { key: 'effort', label: 'Esfuerzo', type: 'select', options_script: 'o.ps1', depends_on: 'model' };
  const free: InputSpec = { key: 'region', label: 'Region', type: 'select', options_script: 'o.ps1' };
  const specs = [model, effort, free];
  const inputs: Record<string, OptionsEntry> = {
    model: { options: opts('m1', 'm2', 'm3'), default: 'm2' },
    effort: { by: { m1: { options: opts('low', 'high'), default: 'high' }, m2: { options: opts('mid'), default: null } } },
  };

  it('offer the list under the parent value of a by map, nothing for a parent without an entry', () => {
    expect(offeredOptions(effort, inputs, { model: 'm1' }).map((o) => o.value)).toEqual(['low', 'high']);
    expect(offeredOptions(effort, inputs, { model: 'm3' })).toEqual([]);
    expect(offeredOptions(effort, inputs, {})).toEqual([]);
    expect(offeredOptions(free, inputs, {})).toEqual([]);
  });

  it('adopt in form order: an offered value stays, a child follows a parent that moved', () => {
    expect(adoptOptions(specs, inputs, { model: '', effort: '', region: 'eu' })).toEqual({ model: 'm2', effort: 'mid' });
    expect(adoptOptions(specs, inputs, { model: 'm1', effort: 'low', region: '' })).toEqual({});
    // the parent was not offered and moves to its default; the child takes the new parent's first
    expect(adoptOptions(specs, inputs, { model: 'zz', effort: 'low', region: '' })).toEqual({ model: 'm2', effort: 'mid' });
    // an unknown default gives the first option
    expect(adoptOptions([model], { model: { options: opts('a', 'b'), default: 'nope' } }, { model: '' })).toEqual({ model: 'a' });
  });

  it('settle dependants after an edit, and block the step when the parent value has no entry', () => {
    expect(settleOptions(specs, inputs, { model: 'm1', effort: 'mid', region: '' })).toEqual({ effort: 'high' });
    expect(settleOptions(specs, inputs, { model: 'm1', effort: 'low', region: '' })).toEqual({});
    const values = { model: 'm3', effort: 'mid', region: '' };
    const settled = { ...values, ...settleOptions(specs, inputs, values) };
    expect(settled.effort).toBe('');
    expect(allChosen([model, effort], inputs, settled)).toBe(false);
    expect(allChosen([model, effort], inputs, { model: 'm1', effort: 'low' })).toBe(true);
    expect(allChosen([model, effort], undefined, { model: 'm1', effort: 'low' })).toBe(false);
  });
});
