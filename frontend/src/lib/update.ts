import { killActiveTaskProcesses } from '../api/tasks';
import { focusTopDialog, isAppDialogOpen } from './dialogs';
import { t } from './i18n';
import { logFrontendEvent } from '../api/diagnostics';
import { createStore } from './store';
import { activeCount, taskStore } from './tasks/store';
import { toast } from './toast';
import { clearUnsaved, unsavedStore } from './unsaved';
import { app, type DownloadEvent, type Update } from '../platform/bridge';

export type UpdatePhase = 'idle' | 'checking' | 'done' | 'downloading' | 'installing';

export interface UpdateState {
  phase: UpdatePhase;
  pct: number;
  available: boolean;
  latestVersion: string | null;
  confirmOpen: boolean;
}

export const updateStore = createStore<UpdateState>({
  phase: 'idle',
  pct: 0,
  available: false,
  latestVersion: null,
  confirmOpen: false,
});

const patch = (p: Partial<UpdateState>) => updateStore.set((s) => ({ ...s, ...p }));

function reason(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

const log = (level: 'info' | 'warn', message: string) => void logFrontendEvent(level, 'updater', message);

// Downloads, installs and restarts, following the download's progress.
async function downloadInstallRestart(update: Update): Promise<void> {
  let total = 0;
  let received = 0;
  await update.downloadAndInstall((e: DownloadEvent) => {
    if (e.event === 'Started') {
      total = e.data.contentLength ?? 0;
      received = 0;
      patch({ phase: 'downloading', pct: 0 });
    } else if (e.event === 'Progress') {
      received += e.data.chunkLength;
      patch({ pct: total > 0 ? Math.min(100, Math.round((received / total) * 100)) : 0 });
    } else {
      patch({ phase: 'installing' });
    }
  });
  log('info', 'update instalado, relanzando');
  await app.relaunch();
}

let bootStarted = false;

// Once per page: a release found at start installs at once, but only through the same guards as a
// requested install, so nothing open or running is lost behind the user's back.
export function bootUpdateCheck(): void {
  if (bootStarted) return;
  bootStarted = true;
  patch({ phase: 'checking' });
  void (async () => {
    try {
      const update = await app.checkForUpdate();
      if (!update) {
        log('info', 'boot update check: ya al dia');
        patch({ phase: 'done' });
        return;
      }
      log('info', `boot update check: version ${update.version} disponible, instalando`);
      patch({ phase: 'done', available: true, latestVersion: update.version });
      requestInstall();
    } catch (e) {
      log('warn', `boot update fallo: ${reason(e)}`);
      patch({ phase: 'done' });
    }
  })();
}

export const POLL_MS = 300_000;

export async function checkAvailability(): Promise<Update | null> {
  const update = await app.checkForUpdate();
  patch({ available: Boolean(update), latestVersion: update?.version ?? null });
  return update;
}

export function startAvailabilityPoll(): () => void {
  const timer = setInterval(() => {
    checkAvailability().catch((e) => {
      log('warn', `check on-demand fallo: ${reason(e)}`);
      patch({ available: false, latestVersion: null });
    });
  }, POLL_MS);
  return () => clearInterval(timer);
}

export function requestInstall(): void {
  if (isAppDialogOpen()) {
    toast.info(t('update.blockedByModal'), { id: 'app-modal-block-update' });
    focusTopDialog();
    return;
  }
  if (activeCount(taskStore.get()) > 0) {
    taskStore.openCloseGuard('update');
    return;
  }
  if (unsavedStore.get().size > 0) {
    patch({ confirmOpen: true });
    return;
  }
  void installNow();
}

export function closeUpdateConfirm(discard: boolean): void {
  patch({ confirmOpen: false });
  if (discard) {
    clearUnsaved();
    void installNow();
  }
}

function installFailedToast() {
  toast.error(t('update.installFailed'), { description: t('update.installFailedDesc') });
}

export async function installNow(): Promise<void> {
  patch({ phase: 'downloading', pct: 0 });
  let update: Update | null;
  try {
    update = await app.checkForUpdate();
  } catch (e) {
    log('warn', `install on-demand: check fallo: ${reason(e)}`);
    patch({ phase: 'done' });
    installFailedToast();
    return;
  }
  if (!update) {
    patch({ phase: 'done' });
    toast.plain(t('update.alreadyUpToDate'));
    return;
  }
  try {
    await downloadInstallRestart(update);
  } catch (e) {
    log('warn', `install on-demand fallo: ${reason(e)}`);
    patch({ phase: 'done' });
    installFailedToast();
  }
}

export function killTasksAndInstall(): void {
  void killActiveTaskProcesses().catch(() => {});
  taskStore.dismissCloseGuard();
  void installNow();
}

// Test hook: forget that the boot check ran.
export function resetUpdateForTests(): void {
  bootStarted = false;
  updateStore.set({ phase: 'idle', pct: 0, available: false, latestVersion: null, confirmOpen: false });
}
