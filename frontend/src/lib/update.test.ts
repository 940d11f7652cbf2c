import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, KorvaneBridge, Update } from '../platform/bridge';
import { taskStore } from './tasks/store';
import { clearUnsaved, registerUnsaved } from './unsaved';
import { bootUpdateCheck, requestInstall, resetUpdateForTests, updateStore } from './update';

vi.mock('./toast', () => ({ toast: { info: vi.fn(), plain: vi.fn(), error: vi.fn() }, errorToast: vi.fn() }));
import { toast } from './toast';

function release(events: DownloadEvent[], seen: number[]): Update {
  return {
    currentVersion: '1.8.24',
    version: '1.9.0',
    date: null,
    body: '',
    rawJson: {},
    download: async () => {},
    install: async () => {},
    downloadAndInstall: async (on) => {
      for (const e of events) {
        on?.(e);
        seen.push(updateStore.get().pct);
      }
    },
  };
}

let check: ReturnType<typeof vi.fn>;
let relaunch: ReturnType<typeof vi.fn>;
let invoke: ReturnType<typeof vi.fn>;

beforeEach(() => {
  check = vi.fn();
  relaunch = vi.fn(() => Promise.resolve());
  invoke = vi.fn(() => Promise.resolve(null));
  window.__KORVANE__ = { core: { invoke }, updater: { check }, process: { relaunch } } as unknown as KorvaneBridge;
  resetUpdateForTests();
});

afterEach(() => {
  delete window.__KORVANE__;
  document.body.innerHTML = '';
  clearUnsaved();
  for (const id of taskStore.get().tasks.keys()) taskStore.dismiss(id);
  taskStore.dismissCloseGuard();
  vi.mocked(toast.info).mockClear();
});

const flush = () => new Promise((r) => setTimeout(r, 0));
const logged = () => invoke.mock.calls.filter((c) => c[0] === 'log_frontend_event').map((c) => (c[1] as { message: string }).message);

describe('update flow', () => {
  it('installs a release found at start and restarts, with progress from the received length', async () => {
    const seen: number[] = [];
    check.mockResolvedValue(
      release(
        [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 400 } }, { event: 'Progress', data: { chunkLength: 600 } }, { event: 'Finished' }],
        seen,
      ),
    );
    bootUpdateCheck();
    bootUpdateCheck();
    await vi.waitFor(() => expect(relaunch).toHaveBeenCalledOnce());
    expect(seen).toEqual([0, 40, 100, 100]);
    expect(updateStore.get().phase).toBe('installing');
    expect(logged()).toEqual(['boot update check: version 1.9.0 disponible, instalando', 'update instalado, relanzando']);
  });

  it('shows 0 % while the total length is unknown', async () => {
    const seen: number[] = [];
    check.mockResolvedValue(release([{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }], seen));
    requestInstall();
    await vi.waitFor(() => expect(relaunch).toHaveBeenCalled());
    expect(seen).toEqual([0, 0, 0]);
  });

  it('asks in order of priority: open dialog, running task, unsaved changes', async () => {
    check.mockResolvedValue(null);
    document.body.innerHTML = '<div data-app-dialog="" tabindex="-1"></div>';
    taskStore.upsertSnapshot({ id: 7, kind: 'clone_repo', status: 'running', version: 1 });
    registerUnsaved('settings-screen', 'Configuracion');
    requestInstall();
    expect(toast.info).toHaveBeenCalledWith('Cerrá el diálogo abierto antes de instalar la actualización.', { id: 'app-modal-block-update' });
    document.body.innerHTML = '';
    requestInstall();
    expect(taskStore.get().closeGuardMode).toBe('update');
    taskStore.dismissCloseGuard();
    taskStore.dismiss(7);
    requestInstall();
    expect(updateStore.get().confirmOpen).toBe(true);
    expect(check).not.toHaveBeenCalled();
    clearUnsaved();
    requestInstall();
    await flush();
    expect(toast.plain).toHaveBeenCalledWith('Korvane Manager ya esta actualizado.');
    expect(updateStore.get().phase).toBe('done');
  });

  it('keeps a release found at start behind the same guards', async () => {
    check.mockResolvedValue(release([], []));
    taskStore.upsertSnapshot({ id: 8, kind: 'clone_repo', status: 'running', version: 1 });
    bootUpdateCheck();
    await vi.waitFor(() => expect(taskStore.get().closeGuardMode).toBe('update'));
    expect(relaunch).not.toHaveBeenCalled();
  });
});
