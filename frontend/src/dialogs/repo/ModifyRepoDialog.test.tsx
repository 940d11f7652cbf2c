import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

const toasts: [string, string][] = [];
vi.mock('../../lib/toast', () => {
  const push = (kind: string) => (m: string) => void toasts.push([kind, m]);
  return { toast: { success: push('success'), warning: push('warning'), error: push('error'), loading: push('loading'), info: push('info'), plain: push('plain'), dismiss: () => {} }, errorToast: () => {} };
});
vi.setConfig({ testTimeout: 30_000 });

import { createQueryClient } from '../../lib/queries';
import { taskStore } from '../../lib/tasks/store';
import type { KorvaneBridge } from '../../platform/bridge';
import { ModifyRepoDialog } from './ModifyRepoDialog';
import { renderInApp } from '../../testing/render';

let starts: Record<string, unknown>[];
let answer: (n: number) => unknown;

beforeEach(() => {
  starts = [];
  toasts.splice(0);
  window.__KORVANE__ = {
    core: {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        if (cmd !== 'start_rename_repo_task') throw { code: 'internal', context: cmd, cause: 'not implemented' };
        starts.push(args);
        const a = answer(starts.length);
        if (a && typeof a === 'object' && 'code' in a) throw a;
        return a;
      },
    },
    event: { listen: async () => () => {} },
  } as unknown as KorvaneBridge;
});

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
  for (const id of [...taskStore.get().tasks.keys()]) taskStore.dismiss(id);
});

function show(onClose = vi.fn()) {
  const client = createQueryClient();
  client.setQueryData(['workspace'], {
    work_root: '/w',
    first_run: false,
    repos: [
      { name: 'alpha', path: '/w/repos/alpha', appearance: null },
      { name: 'beta', path: '/w/repos/beta', appearance: null },
    ],
  });
  renderInApp(<ModifyRepoDialog repo="alpha" onClose={onClose} />, client);
  return { onClose, client };
}

const rename = (to: string) => {
  fireEvent.change(screen.getByRole('textbox', { name: 'Nombre de carpeta' }), { target: { value: to } });
  fireEvent.click(screen.getByRole('button', { name: 'Renombrar' }));
};
const task = (id: number, status: string, extra: Record<string, unknown>) => ({ id, kind: 'rename_repo', status, version: 2, repo_name: 'alpha', ...extra });

it('offers a retry of the same rename when the folders were left as they were', async () => {
  answer = (n) => (n === 1 ? { code: 'dest_exists', path: '/w/repos/delta' } : task(7, 'running', {}));
  show();
  rename(' delta ');
  await screen.findByText('Destino ya existe: /w/repos/delta');
  screen.getByText('Las carpetas quedaron como estaban. Cerra lo que las este usando y reintenta.');
  expect(screen.queryByRole('button', { name: 'Cancelar' })).toBeNull(); // it reads "Cerrar" now
  fireEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
  await waitFor(() => expect(starts).toHaveLength(2));
  expect(starts[1]).toEqual({ repoName: 'alpha', newName: 'delta', linkSessions: true });
});

it('shows both paths of a half-done rename and no way to confirm', async () => {
  answer = () => task(8, 'failed', { error: { code: 'repo_rename_inconsistent', old_path: '/w/repos/alpha', new_path: '/w/repos/delta', cause: 'busy' } });
  show();
  rename('delta');
  await screen.findByText('El renombre quedo a medias y no se pudo deshacer. Revisa ambas rutas a mano (ver docs/repo-rename.md):');
  expect(within(screen.getByTestId('rename-inconsistent')).getAllByText(/^\/w\/repos\/(alpha|delta)$/)).toHaveLength(2);
  expect(screen.queryByRole('button', { name: 'Renombrar' })).toBeNull();
  expect(screen.queryByRole('button', { name: 'Reintentar' })).toBeNull();
});

it('follows the new name and lists the workflows it could not update', async () => {
  answer = () => task(9, 'completed', { outcome: { new_name: 'delta', new_path: '/w/repos/delta', manifests_failed: [{ slug: 'wf-a', error: 'x' }, { slug: 'wf-b', error: 'y' }] } });
  const { onClose, client } = show();
  rename('delta');
  await waitFor(() => expect(onClose).toHaveBeenCalled());
  expect(toasts).toEqual([
    ['success', 'Repositorio renombrado a delta'],
    ['warning', 'El renombre termino, pero estos workflows no se pudieron actualizar: wf-a, wf-b'],
  ]);
  expect((client.getQueryData(['workspace']) as { repos: { name: string; path: string }[] }).repos[0]).toMatchObject({ name: 'delta', path: '/w/repos/delta' });
});

it('refuses the name of another registered repository in any case', () => {
  answer = () => null;
  show();
  fireEvent.change(screen.getByRole('textbox', { name: 'Nombre de carpeta' }), { target: { value: 'BETA' } });
  screen.getByText('Otro repositorio registrado ya usa ese nombre.');
  expect((screen.getByRole('button', { name: 'Renombrar' }) as HTMLButtonElement).disabled).toBe(true);
});
