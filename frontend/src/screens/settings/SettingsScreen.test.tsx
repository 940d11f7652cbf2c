import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

// Rendering the whole screen is slow on a loaded machine: wait generously.
const slow = { timeout: 8000 };
vi.setConfig({ testTimeout: 30_000 });
import { unsavedStore } from '../../lib/unsaved';
import type { KorvaneBridge } from '../../platform/bridge';
import { SettingsScreen } from './SettingsScreen';
import { renderInApp } from '../../testing/render';

const repo = (name: string) => ({ name, path: `/w/repos/${name}`, enabled: true, custom_excludes: [] });
let stored: Record<string, unknown>;
let calls: { cmd: string; args: Record<string, unknown> }[];

function install(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const a = answers[cmd];
    if (!a) throw { code: 'internal', context: cmd, cause: 'not implemented' };
    return a(args);
  };
  window.__KORVANE__ = {
    core: { invoke },
    event: { listen: async () => () => {} },
    opener: { openPath: vi.fn(async () => {}) },
  } as unknown as KorvaneBridge;
}

beforeEach(() => {
  calls = [];
  stored = { revision: 4, locale: 'es', default_ide: 'code', clean_stall_timeout_min: 5, clean_parallel_deletes: 8, tortoisegit_path: '', repos: [repo('alpha')], repo_modes: { modes: [], active_id: null } };
  globalThis.ResizeObserver = class { observe() {} disconnect() {} } as unknown as typeof ResizeObserver;
  Element.prototype.scrollIntoView = () => {};
  install({
    get_app_state: () => structuredClone(stored),
    get_workspace: () => ({ work_root: '/w', first_run: false, repos: [repo('alpha')] }),
    save_app_state: ({ newState }) => {
      const s = newState as { revision: number };
      if (s.revision !== stored.revision) throw { code: 'state_conflict' };
      stored = { ...s, revision: s.revision + 1 };
      return stored.revision;
    },
    reconcile_repo_excludes_cmd: () => null,
    get_builtin_favorites: () => ({}),
    get_builtin_excludes: () => ({}),
    get_repo_head: () => 'main',
    get_log_dir: () => ({ file: 'x', file_exists: false }),
  });
});

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
  unsavedStore.set(new Map());
});

function mount() {
  renderInApp(<SettingsScreen />);
}

it('marks dirty sections, blocks a range error and saves the edit onto the latest state', async () => {
  mount();
  const ide = await screen.findByPlaceholderText('code', undefined, slow);
  const footer = screen.getByTestId('settings-footer-text');
  expect(footer.textContent).toBe('Sin cambios.');
  fireEvent.change(ide, { target: { value: 'cursor' } });
  expect(footer.textContent).toBe('Cambios sin guardar en General.');
  expect(screen.getByRole('img', { name: 'Cambios sin guardar en General' })).toBeTruthy();
  expect(unsavedStore.get().get('settings-screen')).toBe('Configuracion');
  const stall = within(document.getElementById('settings-section-clean')!).getAllByRole('spinbutton')[0];
  fireEvent.change(stall, { target: { value: '21' } });
  expect(screen.getByText('Entero entre 1 y 20.')).toBeTruthy();
  const save = screen.getByRole('button', { name: 'Guardar' }) as HTMLButtonElement;
  expect(save.disabled).toBe(true);
  fireEvent.change(stall, { target: { value: '7' } });
  expect(footer.textContent).toBe('Cambios sin guardar en General y Limpieza de espacio.');
  // a repository registered elsewhere meanwhile (the cache still holds revision 4)
  stored = { ...stored, revision: 5, repos: [repo('alpha'), repo('cloned')] };
  await act(async () => save.click());
  await waitFor(() => expect(footer.textContent).toBe('Guardado.'), slow);
  expect(stored).toMatchObject({ revision: 6, default_ide: 'cursor', clean_stall_timeout_min: 7 });
  expect((stored.repos as { name: string }[]).map((r) => r.name)).toEqual(['alpha', 'cloned']);
  await waitFor(() => expect(calls.filter((c) => c.cmd === 'reconcile_repo_excludes_cmd').map((c) => c.args.repoName)).toEqual(['alpha', 'cloned']), slow);
  expect(unsavedStore.get().size).toBe(0);
});

it('shows an unbuilt policy read as not available yet and only the warning when the log folder is unknown', async () => {
  mount();
  expect(await screen.findByText('Todavia no disponible: esta accion todavia no forma parte de esta version de la app.', undefined, slow)).toBeTruthy();
  expect(await screen.findByText(/LOCALAPPDATA no esta seteado/, undefined, slow)).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Abrir carpeta' })).toBeNull();
});
