import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ensureReposDir } from '../api/settings';
import { BrandGlyph } from '../components/BrandGlyph';
import { CloseIcon, FolderIcon, MaximizeIcon, MinimizeIcon, RestoreIcon, SettingsIcon } from '../components/Icons';
import { focusTopDialog, isAppDialogOpen } from '../lib/dialogs';
import { presentError } from '../lib/errors';
import { navigate, useNav } from '../lib/navigation';
import { toNativePath } from '../lib/paths';
import { useStore } from '../lib/store';
import { toast } from '../lib/toast';
import { requestInstall, updateStore } from '../lib/update';
import { appWindow, isInAppWindow, opener, bridge } from '../platform/bridge';
import { TasksIndicator } from './TasksPanel';
import { TriageOpener } from '../dialogs/configurators/TriageOpener';

function run(action: () => Promise<unknown>) {
  try {
    action().catch(() => {});
  } catch {
    // outside the window there is nothing to control
  }
}

function useMaximized(): boolean {
  const [max, setMax] = useState(false);
  useEffect(() => {
    const s = bridge();
    if (!s?.window) return;
    const read = () => run(() => appWindow.isMaximized().then(setMax));
    read();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const unlisten = s.window.getCurrentWindow().onResized?.(() => {
      clearTimeout(timer);
      timer = setTimeout(read, 100);
    });
    return () => {
      clearTimeout(timer);
      void unlisten?.then((fn) => fn());
    };
  }, []);
  return max;
}

const chromeButton =
  'flex h-full w-10 items-center justify-center border-0 bg-transparent text-muted-foreground hover:bg-secondary hover:text-foreground aria-pressed:text-primary';

export function TitleBar({ context, full }: { context?: string; full: boolean }) {
  const { t } = useTranslation();
  const inWindow = isInAppWindow();
  const maximized = useMaximized();
  const available = useStore(updateStore, (s) => s.available);
  const onSettings = useNav((s) => s.view.kind === 'settings');
  const windowButton =
    'flex w-12 items-center justify-center border-0 bg-transparent text-foreground cursor-default transition-colors duration-[120ms] hover:bg-secondary';

  const openReposFolder = () => {
    ensureReposDir()
      .then((dir) => opener.openPath(toNativePath(dir)))
      .catch((e) => toast.error(t('sidebar.openReposFolderError', { message: presentError(e).message || String(e) })));
  };
  const openSettings = () => {
    if (isAppDialogOpen()) {
      toast.info(t('chrome.settingsBlockedByModal'), { id: 'app-modal-block-settings' });
      focusTopDialog();
      return;
    }
    navigate({ kind: 'settings' });
  };

  return (
    <header className="pointer-events-auto relative z-50 flex h-9 shrink-0 select-none border-b border-border bg-background" data-testid="titlebar" data-titlebar="">
      <div className="flex min-w-0 flex-1 items-center gap-2 px-3" data-korvane-drag-region="">
        <BrandGlyph size={20} className="shrink-0" />
        <span className="shrink-0 text-sm font-semibold text-foreground">Korvane Manager</span>
        {context && (
          <>
            <span className="text-faint">·</span>
            <span className="min-w-0 truncate text-[13px] text-muted-foreground" data-testid="titlebar-context">
              {context}
            </span>
          </>
        )}
      </div>
      <div className="flex items-stretch">
        {full && <TasksIndicator />}
        {full && available && (
          <div className="flex items-center px-1.5">
            <button type="button" onClick={requestInstall} className="h-6 rounded-md border-0 bg-primary px-2 text-[11.5px] font-medium text-primary-foreground">
              {t('update.install')}
            </button>
          </div>
        )}
        {full && (
          <button type="button" className={chromeButton} title={t('sidebar.openReposFolderTitle')} aria-label={t('sidebar.openReposFolderTitle')} onClick={openReposFolder}>
            <FolderIcon size={15} />
          </button>
        )}
        {full && (
          <button
            type="button"
            className={chromeButton}
            title={t('sidebar.settings')}
            aria-label={t('sidebar.settings')}
            aria-pressed={onSettings}
            data-tour="sidebar-settings-btn"
            onClick={openSettings}
          >
            <SettingsIcon size={15} />
          </button>
        )}
        {full && <TriageOpener className={chromeButton} />}
      </div>
      {inWindow && (
        <div className="flex" data-testid="window-controls">
          <button type="button" className={windowButton} aria-label={t('chrome.windowMinimize')} title={t('chrome.windowMinimize')} onClick={() => run(appWindow.minimize)}>
            <MinimizeIcon size={14} />
          </button>
          <button
            type="button"
            className={windowButton}
            aria-label={maximized ? t('chrome.windowRestore') : t('chrome.windowMaximize')}
            title={maximized ? t('chrome.windowRestore') : t('chrome.windowMaximize')}
            onClick={() => run(appWindow.toggleMaximize)}
          >
            {maximized ? <RestoreIcon size={12} /> : <MaximizeIcon size={12} />}
          </button>
          <button
            type="button"
            className={`${windowButton} hover:bg-[#c42b1c] hover:text-white`}
            aria-label={t('common.close')}
            title={t('common.close')}
            onClick={() => run(appWindow.close)}
          >
            <CloseIcon size={14} />
          </button>
        </div>
      )}
    </header>
  );
}
