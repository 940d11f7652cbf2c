import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { exitApp } from '../api/app';
import { killActiveTaskProcesses } from '../api/tasks';
import { AppDialog, Button } from '../components/AppDialog';
import { Spinner } from '../components/Icons';
import { taskLabel } from '../lib/tasks/labels';
import { activeCount, isTerminal, taskStore, useTaskState } from '../lib/tasks/store';
import { installNow, killTasksAndInstall } from '../lib/update';
import { StatusBadge } from './TasksPanel';

const ignore = () => {};

function leave() {
  void exitApp().catch(ignore);
}

// Asks before the window closes, or an update installs, while tasks run.
export function CloseGuard() {
  const { t } = useTranslation();
  const mode = useTaskState((s) => s.closeGuardMode);
  const waiting = useTaskState((s) => s.closeGuardWaiting);
  const active = useTaskState(activeCount);
  const tasks = useTaskState((s) => s.tasks);
  const stay = useRef<HTMLButtonElement>(null);
  const previousFocus = useRef<Element | null>(null);

  useEffect(() => {
    if (mode) previousFocus.current = document.activeElement;
  }, [mode]);

  useEffect(() => {
    if (!mode || !waiting || active > 0) return;
    if (mode === 'close') {
      leave();
    } else {
      taskStore.dismissCloseGuard();
      void installNow();
    }
  }, [mode, waiting, active]);

  const close = () => {
    taskStore.dismissCloseGuard();
    const prev = previousFocus.current as HTMLElement | null;
    setTimeout(() => prev?.focus?.(), 0);
  };
  const list = [...tasks.values()].filter((e) => !isTerminal(e.snapshot.status)).sort((a, b) => a.snapshot.id - b.snapshot.id);

  const footer = waiting ? (
    <Button onClick={() => taskStore.setCloseGuardWaiting(false)}>{t('tasks.closeGuard.back')}</Button>
  ) : (
    <>
      <Button ref={stay} onClick={close}>
        {t('tasks.closeGuard.stay')}
      </Button>
      <Button onClick={() => taskStore.setCloseGuardWaiting(true)}>
        {mode === 'update' ? t('tasks.updateGuard.waitAndInstall') : t('tasks.closeGuard.wait')}
      </Button>
      {mode === 'update' ? (
        <Button variant="destructive" onClick={killTasksAndInstall}>
          {t('tasks.updateGuard.installAnyway')}
        </Button>
      ) : (
        <Button
          variant="destructive"
          onClick={() => {
            void killActiveTaskProcesses()
              .catch(ignore)
              .finally(leave);
          }}
        >
          {t('tasks.closeGuard.closeAnyway')}
        </Button>
      )}
    </>
  );

  return (
    <AppDialog
      open={mode !== null}
      onClose={close}
      dismissible={!waiting}
      layer="guard"
      title={t('tasks.closeGuard.title')}
      testId="close-guard"
      width="w-[34rem]"
      initialFocus={() => stay.current}
      footer={footer}
    >
      {waiting ? (
        <div className="flex items-center gap-2 text-muted-foreground">
          <Spinner size={14} className="text-primary" />
          <span>{t('tasks.closeGuard.waitingTitle')}</span>
        </div>
      ) : (
        <p className="m-0 text-muted-foreground">{mode === 'update' ? t('tasks.updateGuard.body') : t('tasks.closeGuard.body')}</p>
      )}
      <ul className="m-0 mt-3 list-none space-y-1 p-0">
        {list.length === 0 ? (
          <li className="text-[12px] text-muted-foreground">{t('tasks.panel.empty')}</li>
        ) : (
          list.map((e) => (
            <li key={e.snapshot.id} className="flex items-center gap-2 text-[12.5px]">
              <span className="min-w-0 flex-1 truncate">{taskLabel(e.snapshot)}</span>
              <StatusBadge status={e.snapshot.status} />
            </li>
          ))
        )}
      </ul>
    </AppDialog>
  );
}
