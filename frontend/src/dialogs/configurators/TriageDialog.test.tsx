import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../lib/queries';
import type { ConfiguratorInfo } from '../../models/configurator';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { TriageDialog } from './TriageDialog';

vi.setConfig({ testTimeout: 30_000 });
const slow = { timeout: 8000 };

const info: ConfiguratorInfo = {
  id: 'triage',
  name: 'Informar de un problema',
  version: '1.0.0',
  description: '',
  targets: [],
  has_readme: true,
  manifest: { kind: 'guided', hidden: true, inputs: [{ key: 'inbox', label: 'Bandeja de informes', type: 'folder', must_exist: true }] },
};

let calls: { cmd: string; args: Record<string, unknown> }[];
function bridge(remembered: Record<string, string> | undefined, exists: (path: string) => boolean = () => true) {
  calls = [];
  window.__KORVANE__ = {
    core: {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args: structuredClone(args) });
        if (cmd === 'get_app_state') return { revision: 1, configurators: { remembered_inputs: remembered ? { triage: remembered } : {}, credentials_files: {} } };
        if (cmd === 'path_exists') return exists(String(args.path));
        if (cmd === 'start_triage_session') return { session_dir: '/data/guided-sessions/triage/1', launch_prompt: 'Lee playbook.md' };
        throw { code: 'internal', context: cmd, cause: 'not implemented' };
      },
    },
    event: { listen: async () => () => {} },
    opener: { openPath: vi.fn(async () => {}) },
  } as unknown as KorvaneBridge;
}
afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
});

const field = () => screen.findByLabelText('Bandeja de informes', {}, slow) as Promise<HTMLInputElement>;
const openButton = () => screen.getByTestId('triage-open') as HTMLButtonElement;
const openEnabled = () => waitFor(() => expect(openButton().disabled).toBe(false), slow);

// An empty field is a valid start: the session then uses the data folder's inbox, as the hint says.
it.each([
  ['nothing remembered', undefined, ''],
  ['an empty remembered inbox', { inbox: '' }, ''],
  ['a remembered inbox', { inbox: '/shared/informes' }, '/shared/informes'],
])('%s: shown and sent as it is; closing asks nothing', async (_name, remembered, shown) => {
  bridge(remembered);
  const onClose = vi.fn();
  renderInApp(<TriageDialog info={info} onClose={onClose} />, createQueryClient());
  await waitFor(async () => expect((await field()).value).toBe(shown), slow);
  await openEnabled();
  expect(screen.getByText(/Si dejas el campo vacio se usa la carpeta triage-inbox de la carpeta de datos del programa\./)).toBeTruthy();
  expect(screen.queryByText('Este campo es obligatorio.')).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(screen.queryByText('Descartar los cambios?')).toBeNull();
  fireEvent.click(openButton());
  await screen.findByTestId('guided-session-dir', {}, slow);
  expect(calls.find((c) => c.cmd === 'start_triage_session')?.args).toEqual({ values: { inbox: shown }, launch: null });
  expect(calls.some((c) => c.cmd === 'get_triage_inbox')).toBe(false);
});

it('a typed inbox must exist; emptied again, the start is allowed', async () => {
  bridge(undefined, (path) => path === '/shared');
  renderInApp(<TriageDialog info={info} onClose={() => {}} />, createQueryClient());
  const input = await field();
  await openEnabled();
  fireEvent.change(input, { target: { value: '/missing' } });
  await screen.findByText('La ruta no existe.', {}, slow);
  expect(openButton().disabled).toBe(true);
  fireEvent.change(input, { target: { value: '' } });
  await openEnabled();
  fireEvent.change(input, { target: { value: '/shared' } });
  await waitFor(() => expect(calls.some((c) => c.cmd === 'path_exists' && c.args.path === '/shared')).toBe(true), slow);
  await openEnabled();
  fireEvent.click(openButton());
  await screen.findByTestId('guided-session-dir', {}, slow);
  expect(calls.find((c) => c.cmd === 'start_triage_session')?.args).toEqual({ values: { inbox: '/shared' }, launch: null });
});
