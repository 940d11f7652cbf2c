import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createQueryClient } from '../queries';
import type { InputSpec, OptionsOutcome } from '../../models/configurator';
import type { KorvaneBridge } from '../../platform/bridge';
import { useDynamicOptions, useFormValues, usePathChecks } from './hooks';

interface Pending {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}
let pending: Pending[];

beforeEach(() => {
  pending = [];
  window.__KORVANE__ = {
    core: { invoke: (cmd: string, args: Record<string, unknown>) => new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject })) },
    event: { listen: async () => () => {} },
  } as unknown as KorvaneBridge;
});
afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
});

function wrapper() {
  const client = createQueryClient();
  return ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}
const take = (cmd: string) => {
  const i = pending.findIndex((p) => p.cmd === cmd);
  return i < 0 ? undefined : pending.splice(i, 1)[0];
};

const specs: InputSpec[] = [
  { key: 'a', label: 'A', type: 'text', default: 'da' },
  { key: 'b', label: 'B', type: 'text', default: 'db' },
];

async function answer(cmd: string, value: unknown) {
  let p: Pending | undefined;
  await waitFor(() => {
    p = take(cmd);
    expect(p).toBeDefined();
  });
  await act(async () => p!.resolve(value));
  return p!;
}

describe('form values', () => {
  it('keep an edit made before the remembered values arrive, and are pending until then', async () => {
    const { result } = renderHook(() => useFormValues('cfg', specs), { wrapper: wrapper() });
    expect(result.current.pending).toBe(true);
    act(() => result.current.setValue('a', 'typed'));
    await answer('get_app_state', { revision: 3, configurators: { remembered_inputs: { cfg: { a: 'ra', b: 'rb' } }, credentials_files: { cfg: '/c.yaml' } } });
    await waitFor(() => expect(result.current.pending).toBe(false));
    expect(result.current.values).toEqual({ a: 'typed', b: 'rb' });
    expect(result.current.credentialsPath).toBe('/c.yaml');
    expect(result.current.dirty).toBe(true);
    act(() => result.current.adopt({ b: 'computed' }));
    act(() => result.current.setValue('a', 'ra'));
    expect(result.current.values).toEqual({ a: 'ra', b: 'computed' });
    expect(result.current.dirty).toBe(false);
  });

  it('use the defaults when the settings cannot be read', async () => {
    const { result } = renderHook(() => useFormValues('cfg', specs), { wrapper: wrapper() });
    let p: Pending | undefined;
    await waitFor(() => {
      p = take('get_app_state');
      expect(p).toBeDefined();
    });
    await act(async () => p!.reject({ code: 'io', context: 'x', cause: 'y' }));
    // the read is retried once
    await answerReject('get_app_state');
    await waitFor(() => expect(result.current.pending).toBe(false), { timeout: 4000 });
    expect(result.current.values).toEqual({ a: 'da', b: 'db' });
    expect(result.current.dirty).toBe(false);
  });
});

async function answerReject(cmd: string) {
  let p: Pending | undefined;
  await waitFor(() => {
    p = take(cmd);
    expect(p).toBeDefined();
  }, { timeout: 4000 });
  await act(async () => p!.reject({ code: 'io', context: 'x', cause: 'y' }));
}

describe('path checks', () => {
  it('ask once per value and count only the answer for the current value', async () => {
    const folder: InputSpec[] = [{ key: 'd', label: 'D', type: 'folder' }];
    const { result, rerender } = renderHook(({ v }) => usePathChecks(folder, { d: v }), { wrapper: wrapper(), initialProps: { v: '/old' } });
    await waitFor(() => expect(pending.filter((p) => p.cmd === 'path_exists')).toHaveLength(1));
    rerender({ v: '/new' });
    await waitFor(() => expect(pending.filter((p) => p.cmd === 'path_exists')).toHaveLength(2));
    const [old, fresh] = pending.splice(0, 2);
    expect([old.args.path, fresh.args.path]).toEqual(['/old', '/new']);
    await act(async () => old.resolve(true));
    expect(result.current).toEqual({});
    await act(async () => fresh.reject('boom'));
    expect(result.current).toEqual({ d: { value: '/new', exists: null } });
    rerender({ v: '/old' });
    expect(result.current).toEqual({ d: { value: '/old', exists: true } });
    expect(pending).toHaveLength(0);
  });
});

describe('dynamic options', () => {
  const dyn: InputSpec[] = [
    { key: 'model', label: 'M', type: 'select', options_script: 'o.ps1' },
    { key: 'effort', label: 'E', type: 'select', options_script: 'o.ps1', depends_on: 'model' },
  ];
  const loaded = (models: string[]): OptionsOutcome => ({
    status: 'loaded',
    inputs: { model: { options: models.map((m) => ({ value: m, label: m })), default: null }, effort: { by: { [models[0]]: { options: [{ value: 'lo', label: 'lo' }] } } } },
    notes: [`n-${models[0]}`],
  });

  function mount(wanted = true) {
    let values: Record<string, string> = { model: '', effort: '' };
    const adopted: Record<string, string>[] = [];
    const hook = renderHook(
      ({ creds, want }) =>
        useDynamicOptions({
          configuratorId: 'g',
          specs: dyn,
          values,
          credentials: creds,
          wanted: want,
          adopt: (v) => {
            adopted.push(v);
            values = { ...values, ...v };
          },
        }),
      { wrapper: wrapper(), initialProps: { creds: {} as Record<string, string>, want: wanted } },
    );
    return { ...hook, adopted };
  }

  it('wait until wanted, ask once per revision, and drop the answer of an older revision', async () => {
    const { result, rerender, adopted } = mount(false);
    expect(result.current.loading).toBe(true);
    expect(pending).toHaveLength(0);
    rerender({ creds: {}, want: true });
    await waitFor(() => expect(pending).toHaveLength(1));
    const first = pending.shift()!;
    expect(first.args).toEqual({ configuratorId: 'g', values: { model: '', effort: '' }, credentials: {} });
    // a credential change asks again with the new credentials
    rerender({ creds: { key: 'secret' }, want: true });
    expect(pending).toHaveLength(0);
    act(() => result.current.credentialsChanged());
    await waitFor(() => expect(pending).toHaveLength(1));
    const second = pending.shift()!;
    expect(second.args.credentials).toEqual({ key: 'secret' });
    await act(async () => second.resolve(loaded(['new'])));
    await act(async () => first.resolve(loaded(['old'])));
    expect(result.current.loading).toBe(false);
    expect(result.current.notes).toEqual(['n-new']);
    expect(adopted).toEqual([{ model: 'new', effort: 'lo' }]);
    rerender({ creds: { key: 'secret' }, want: true });
    expect(result.current.chosen).toBe(true);
    expect(pending).toHaveLength(0);
  });

  it('keep a failure with its code, a rejected call with its text, and ask again on retry', async () => {
    const { result } = mount();
    await waitFor(() => expect(pending).toHaveLength(1));
    await act(async () => pending.shift()!.resolve({ status: 'failed', code: 'options_script_failed', message: 'la lista fallo' }));
    expect(result.current.failure).toEqual({ code: 'options_script_failed', message: 'la lista fallo' });
    expect(result.current.chosen).toBe(false);
    act(() => result.current.retry());
    await waitFor(() => expect(pending).toHaveLength(1));
    expect(result.current.loading).toBe(true);
    await act(async () => pending.shift()!.reject({ code: 'configurator_not_found', id: 'g' }));
    expect(result.current.failure).toEqual({ code: 'configurator_not_found', message: 'Configurador no encontrado: g' });
  });
});
