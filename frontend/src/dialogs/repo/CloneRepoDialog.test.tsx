import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
vi.setConfig({ testTimeout: 30_000 });

import { navStore, setCloneOpen } from '../../lib/navigation';
import { taskStore } from '../../lib/tasks/store';
import type { KorvaneBridge } from '../../platform/bridge';
import { CloneRepoDialog } from './CloneRepoDialog';
import { renderInApp } from '../../testing/render';

let calls: { cmd: string; args: Record<string, unknown> }[];
let release: (v: unknown) => void;

beforeEach(() => {
  calls = [];
  window.__KORVANE__ = {
    core: {
      invoke: (cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args });
        if (cmd === 'start_clone_repo_task') return new Promise((r) => (release = r));
        return Promise.reject({ code: 'internal', context: cmd, cause: 'not implemented' });
      },
    },
    event: { listen: async () => () => {} },
  } as unknown as KorvaneBridge;
  setCloneOpen(true);
});

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
  setCloneOpen(false);
  for (const id of [...taskStore.get().tasks.keys()]) taskStore.dismiss(id);
});

it('sends a cancel pressed before the start was answered once the task id is known', async () => {
  renderInApp(<CloneRepoDialog />);
  fireEvent.change(screen.getByRole('textbox', { name: 'URL del repositorio' }), { target: { value: '  git@host:org/Repo.GIT/ ' } });
  screen.getByText('Se clonara en repos/Repo');
  fireEvent.click(screen.getByRole('button', { name: 'Clonar' }));
  await screen.findByText('Preparando el clon...');
  expect(calls.find((c) => c.cmd === 'start_clone_repo_task')?.args).toEqual({ url: 'git@host:org/Repo.GIT/', parentDir: null, name: null });
  // the dialog stays while the clone starts, except through "Continuar en segundo plano"
  expect(screen.queryByRole('button', { name: 'Cerrar' })).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
  screen.getByRole('button', { name: 'Cancelando...' });
  expect(calls.some((c) => c.cmd === 'cancel_task')).toBe(false);
  await act(async () => release({ id: 41, kind: 'clone_repo', status: 'running', version: 1, cancellable: true, url: 'git@host:org/Repo.GIT/', name: 'Repo' }));
  await waitFor(() => expect(calls.filter((c) => c.cmd === 'cancel_task')).toEqual([{ cmd: 'cancel_task', args: { taskId: 41 } }]));
  fireEvent.click(screen.getByRole('button', { name: 'Continuar en segundo plano' }));
  expect(navStore.get().cloneOpen).toBe(false);
});

it('fills the address field with the URL it is opened with, each time it opens', async () => {
  setCloneOpen(false);
  renderInApp(<CloneRepoDialog />);
  const field = () => screen.getByRole('textbox', { name: 'URL del repositorio' }) as HTMLInputElement;
  for (const url of ['https://git.example.org/team/pack.git', 'git@host:org/other.git']) {
    act(() => setCloneOpen(true, url));
    expect(field().value).toBe(url);
    screen.getByText(`Se clonara en repos/${url.split('/').pop()?.replace('.git', '')}`);
    act(() => setCloneOpen(false));
  }
  // opened without one: empty
  act(() => setCloneOpen(true));
  expect(field().value).toBe('');
});
