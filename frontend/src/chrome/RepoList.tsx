import * as ContextMenu from '@radix-ui/react-context-menu';
import { DndContext, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, arrayMove, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useQueryClient } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { settingsKeys } from '../api/settings';
import { removeFromActiveMode, reorderRepos } from '../lib/repoOrder';
import type { AppState, Workspace, WorkspaceRepo } from '../models/settings';
import { updateSettingsState } from '../lib/settings';
import { setRepoDialog } from '../lib/navigation';
import { toast } from '../lib/toast';

const SELF_HOST = 'korvane-manager';

function Sortable({ id, disabled, children }: { id: string; disabled: boolean; children: ReactNode }) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id, disabled });
  return (
    <div
      ref={setNodeRef}
      {...attributes}
      {...listeners}
      tabIndex={-1}
      role="presentation"
      style={{ transform: CSS.Transform.toString(transform), transition, opacity: isDragging ? 0.6 : 1 }}
    >
      {children}
    </div>
  );
}

function RepoMenu({ repo, appState, children }: { repo: WorkspaceRepo; appState: AppState; children: ReactNode }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const activeId = appState.repo_modes?.active_id ?? null;
  const mode = appState.repo_modes?.modes?.find((m) => m.id === activeId);
  const item =
    'flex h-8 cursor-default items-center rounded px-2 text-[12.5px] outline-none data-[highlighted]:bg-hover data-[disabled]:opacity-50';
  const removeFromMode = () => {
    client.setQueryData<Workspace>(settingsKeys.workspace(), (w) => (w ? { ...w, repos: w.repos.filter((r) => r.name !== repo.name) } : w));
    void updateSettingsState((s) => removeFromActiveMode(s, repo.name)).then(() => {
      void client.invalidateQueries({ queryKey: settingsKeys.workspace() });
      toast.success(t('sidebar.repoMenu.removedFromMode', { name: repo.name, mode: mode?.name ?? '' }));
    });
  };
  const self = repo.name === SELF_HOST;
  return (
    <ContextMenu.Root modal={false}>
      <ContextMenu.Trigger asChild>{children}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-[55] min-w-[180px] rounded-[var(--radius)] border border-border bg-popover p-1 shadow-2xl">
          <ContextMenu.Item className={item} onSelect={() => setRepoDialog({ kind: 'edit', repo: repo.name })}>
            {t('sidebar.repoMenu.edit')}
          </ContextMenu.Item>
          {mode && (
            <ContextMenu.Item className={item} onSelect={removeFromMode}>
              {t('sidebar.repoMenu.removeFromMode', { mode: mode.name })}
            </ContextMenu.Item>
          )}
          <ContextMenu.Item
            className={`${item} text-[#fca5a5]`}
            disabled={self}
            title={self ? t('settings.repos.row.selfHost') : undefined}
            onSelect={() => setRepoDialog({ kind: 'remove', repo: repo.name })}
          >
            {t('sidebar.repoMenu.remove')}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

// The sidebar's repository buttons; with editing on they can be dragged to reorder and have a menu.
export function RepoList({
  workspace,
  appState,
  editable,
  render,
  onDragging,
}: {
  workspace: Workspace;
  appState: AppState | undefined;
  editable: boolean;
  render: (repo: WorkspaceRepo) => ReactNode;
  onDragging: (dragging: boolean) => void;
}) {
  const client = useQueryClient();
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));
  const [, setTick] = useState(0);
  const names = workspace.repos.map((r) => r.name);
  const onDragEnd = (e: DragEndEvent) => {
    onDragging(false);
    setTick((n) => n + 1);
    if (!e.over || e.active.id === e.over.id) return;
    const order = arrayMove(names, names.indexOf(String(e.active.id)), names.indexOf(String(e.over.id)));
    client.setQueryData<Workspace>(settingsKeys.workspace(), (w) =>
      w ? { ...w, repos: order.map((n) => w.repos.find((r) => r.name === n)!).filter(Boolean) } : w,
    );
    void updateSettingsState((s) => reorderRepos(s, order)).then(() => void client.invalidateQueries({ queryKey: settingsKeys.workspace() }));
  };
  if (!editable || !appState) return <>{workspace.repos.map((r) => <div key={r.name}>{render(r)}</div>)}</>;
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragStart={() => onDragging(true)} onDragEnd={onDragEnd} onDragCancel={() => onDragging(false)}>
      <SortableContext items={names} strategy={verticalListSortingStrategy}>
        {workspace.repos.map((r) => (
          <Sortable key={r.name} id={r.name} disabled={false}>
            <RepoMenu repo={r} appState={appState}>
              <div>{render(r)}</div>
            </RepoMenu>
          </Sortable>
        ))}
      </SortableContext>
    </DndContext>
  );
}
