import { QueryClientProvider } from '@tanstack/react-query';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, expect, it, vi } from 'vitest';
import { i18n } from '../../lib/i18n';
import { createQueryClient } from '../../lib/queries';
import { taskStore } from '../../lib/tasks/store';
import type { KorvaneBridge } from '../../platform/bridge';
import { FirstRunWizard } from './FirstRunWizard';

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
  for (const id of taskStore.get().tasks.keys()) taskStore.dismiss(id);
});

it('in strict mode starts three clones on entering the team step, under the root joined natively', async () => {
  let id = 0;
  const invoke = vi.fn((cmd: string) => {
    if (cmd === 'get_bootstrap_repos') return Promise.resolve(['a', 'b', 'c', 'd'].map((name) => ({ name, url: `https://example.invalid/${name}.git`, default_branch: 'main' })));
    if (cmd === 'start_clone_repo_task') return Promise.resolve({ id: ++id, kind: 'clone_repo', status: 'queued', version: 1 });
    if (cmd === 'path_exists') return Promise.resolve(true);
    return Promise.resolve(null);
  });
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
  render(
    <StrictMode>
      <QueryClientProvider client={createQueryClient()}>
        <I18nextProvider i18n={i18n}>
          <FirstRunWizard onComplete={() => {}} />
        </I18nextProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
  fireEvent.click(screen.getByTestId('bootstrap-full'));
  expect(screen.getByTestId('bootstrap-phase').textContent).toBe('Paso 1 de 3');
  fireEvent.change(screen.getByRole('textbox', { name: 'Carpeta raiz del workspace' }), { target: { value: '/home/ana/dev' } });
  fireEvent.click(screen.getByRole('button', { name: 'Siguiente' }));
  await waitFor(() => expect(screen.getAllByTestId('bootstrap-row')).toHaveLength(4));
  await waitFor(() => expect(invoke.mock.calls.filter(([c]) => c === 'start_clone_repo_task')).toHaveLength(3));
  expect(invoke).toHaveBeenCalledWith('start_clone_repo_task', { url: 'https://example.invalid/a.git', parentDir: '/home/ana/dev/repos', name: 'a' });
  expect(screen.getAllByTestId('bootstrap-dest')[3].textContent).toBe('/home/ana/dev/repos/d');
  expect((screen.getByRole('button', { name: 'Siguiente' }) as HTMLButtonElement).disabled).toBe(true);
});

const renderWizard = (invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) => {
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
  render(
    <QueryClientProvider client={createQueryClient()}>
      <I18nextProvider i18n={i18n}>
        <FirstRunWizard onComplete={() => {}} />
      </I18nextProvider>
    </QueryClientProvider>,
  );
  fireEvent.click(screen.getByTestId('bootstrap-blank'));
};

it('leaves the root step only for a folder that exists or that the user had created, taking the text the field shows', async () => {
  const made = new Set(['/', '/home']);
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'path_exists') return made.has(String(args.path));
    if (cmd === 'create_directory') made.add(`${args.root === '/' ? '' : args.root}/${args.rel}`);
    return null;
  });
  renderWizard(invoke);
  const field = screen.getByRole('textbox', { name: 'Carpeta raiz del workspace' }) as HTMLInputElement;
  const next = screen.getByRole('button', { name: 'Siguiente' });
  // only a path from "/" is a full one here: drive and share forms are names relative to the current folder
  for (const relative of ['dev', 'C:\\Dev', 'C:/Dev', '\\\\srv\\share', '~/dev']) {
    fireEvent.change(field, { target: { value: relative } });
    fireEvent.click(next);
    await screen.findByText('Escribi la ruta completa de la carpeta, que empieza con / (por ejemplo /home/usuario/dev).');
    expect(screen.getByTestId('bootstrap-step').dataset.step).toBe('step1');
  }
  expect(invoke).not.toHaveBeenCalledWith('path_exists', expect.anything());
  fireEvent.change(field, { target: { value: '/home/ana/de' } });
  // the last keystroke is on screen but its change has not reached the wizard yet
  field.value = '/home/ana/dev';
  fireEvent.click(next);
  await screen.findByText('La carpeta /home/ana/dev no existe.');
  expect(screen.getByTestId('bootstrap-step').dataset.step).toBe('step1');
  fireEvent.click(screen.getByRole('button', { name: 'Crear la carpeta' }));
  await waitFor(() => expect(screen.getByTestId('bootstrap-step').dataset.step).toBe('step3'));
  expect(invoke).toHaveBeenCalledWith('create_directory', { root: '/home', rel: 'ana/dev' });
  expect(made.has('/home/ana/dev')).toBe(true);
});
