import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../lib/queries';
import type { ConfiguratorInfo } from '../../models/configurator';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { GuidedDialog } from './GuidedDialog';

vi.setConfig({ testTimeout: 30_000 });
const slow = { timeout: 8000 };
const SECRET = 'sk-distinctive-7f3a9c';

const info: ConfiguratorInfo = {
  id: 'notas',
  name: 'Asistente de notas',
  version: '0.3.0',
  description: '',
  targets: [],
  has_readme: false,
  manifest: {
    kind: 'guided',
    credentials: [{ key: 'providerKey', label: 'Clave del proveedor', type: 'string' }],
    inputs: [
      { key: 'model', label: 'Modelo', type: 'select', options_script: 'o.ps1' },
      { key: 'startAtSignIn', label: 'Arrancar', type: 'boolean', default: true },
    ],
  },
};

let calls: { cmd: string; args: Record<string, unknown> }[];
beforeEach(() => {
  calls = [];
  localStorage.clear();
  window.__KORVANE__ = {
    core: {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args: structuredClone(args) });
        if (cmd === 'get_app_state') return { revision: 1, configurators: { remembered_inputs: {}, credentials_files: {} } };
        if (cmd === 'load_configurator_options') return { status: 'loaded', inputs: { model: { options: [{ value: 'm1', label: 'Modelo uno' }], default: 'm1' } }, notes: ['Dos modelos mas requieren clave.'] };
        if (cmd === 'start_guided_session') return { session_dir: '/data/guided-sessions/notas-1', launch_prompt: 'Lee playbook.md' };
        throw { code: 'internal', context: cmd, cause: 'not implemented' };
      },
    },
    event: { listen: async () => () => {} },
    opener: { openPath: vi.fn(async () => {}) },
  } as unknown as KorvaneBridge;
});
afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
});

it('passes the secret only to the options script and the session, and keeps it in no cache, storage or page afterwards', async () => {
  const client = createQueryClient();
  renderInApp(<GuidedDialog info={info} onClose={() => {}} />, client);
  const secret = (await screen.findByLabelText('Clave del proveedor', {}, slow)) as HTMLInputElement;
  expect(secret.type).toBe('password');
  expect(secret.autocomplete).toBe('off');
  expect(secret.getAttribute('spellcheck')).toBe('false');
  fireEvent.change(secret, { target: { value: `  ${SECRET} ` } });
  // typed, the secret is in the field but not in the page's markup
  expect(secret.value).toBe(`  ${SECRET} `);
  expect(document.body.innerHTML).not.toContain(SECRET);
  fireEvent.click(screen.getByTestId('guided-next'));
  await waitFor(() => expect((screen.getByLabelText('Modelo') as HTMLSelectElement).value).toBe('m1'), slow);
  expect(screen.getByTestId('guided-options-notes').textContent).toContain('Dos modelos mas requieren clave.');
  fireEvent.click(screen.getByTestId('guided-next'));
  expect(screen.getByTestId('guided-summary').textContent).toContain('proporcionada');
  expect(screen.getByTestId('guided-summary').textContent).toContain('Modelo uno');
  fireEvent.click(screen.getByTestId('guided-open'));
  expect((await screen.findByTestId('guided-session-dir', {}, slow)).textContent).toBe('/data/guided-sessions/notas-1');

  expect(calls.find((c) => c.cmd === 'load_configurator_options')?.args).toEqual({ configuratorId: 'notas', values: { model: '', startAtSignIn: 'true' }, credentials: { providerKey: SECRET } });
  expect(calls.find((c) => c.cmd === 'start_guided_session')?.args).toEqual({
    plan: { configurator_id: 'notas', values: { model: 'm1', startAtSignIn: 'true' }, credentials: { providerKey: SECRET }, credentials_file: null },
    launch: null,
  });
  const cached = JSON.stringify([client.getQueryCache().getAll().map((q) => [q.queryKey, q.state.data]), client.getMutationCache().getAll().map((m) => m.state)]);
  expect(cached).not.toContain(SECRET);
  expect(JSON.stringify({ ...localStorage })).not.toContain(SECRET);
  expect(document.body.innerHTML).not.toContain(SECRET);
  expect(screen.queryByTestId('guided-back')).toBeNull();
  // the options are asked again for the next time
  await waitFor(() => expect(calls.filter((c) => c.cmd === 'get_app_state').length).toBeGreaterThanOrEqual(2));
});

it('a start that fails shows why and gives the focus back to "Abrir guia" for another try', async () => {
  const invoke = window.__KORVANE__!.core.invoke as (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  (window.__KORVANE__!.core as { invoke: unknown }).invoke = async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'start_guided_session') throw { code: 'guided_session_failed', id: 'notas', cause: 'sin terminal' };
    return invoke(cmd, args);
  };
  renderInApp(<GuidedDialog info={info} onClose={() => {}} />);
  fireEvent.change(await screen.findByLabelText('Clave del proveedor', {}, slow), { target: { value: SECRET } });
  fireEvent.click(screen.getByTestId('guided-next'));
  await waitFor(() => expect((screen.getByLabelText('Modelo') as HTMLSelectElement).value).toBe('m1'), slow);
  fireEvent.click(screen.getByTestId('guided-next'));
  const open = screen.getByTestId('guided-open');
  open.focus();
  fireEvent.click(open);
  expect((await screen.findByTestId('guided-start-error', {}, slow)).textContent).toContain("No se pudo abrir la guia 'notas': sin terminal");
  await waitFor(() => expect(document.activeElement).toBe(open));
});
