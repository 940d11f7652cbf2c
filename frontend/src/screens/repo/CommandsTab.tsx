// The repository's saved commands: pack commands to hide, show or copy, and its own commands to
// add, edit, delete and reorder.
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/AppDialog';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { GripIcon, PencilIcon, PlusIcon, TrashIcon } from '../../components/Icons';
import { CategoryTabs, useRepoCommands } from '../../components/launch/repoCommandViews';
import {
  addCommand,
  categoryView,
  copyPackCommand,
  deleteCommand,
  editCommand,
  editEntry,
  hidePackCommand,
  reorderCommands,
  showPackCommand,
  type CommandCategory,
  type CommandEntry,
  type CommandFields,
  type RepoCommand,
} from '../../lib/repoCommands';
import { updateSettingsState } from '../../lib/settings';
import { CommandEditor } from './CommandEditor';

export function newCommandId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const hex = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-a${hex.slice(17, 20)}-${hex.slice(20, 32)}`;
}

export function EyeIcon({ off, size = 14 }: { off?: boolean; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
      {off && <path d="M3 3l18 18" />}
    </svg>
  );
}

function Small({ label, onClick, children, testId }: { label: string; onClick: () => void; children: ReactNode; testId?: string }) {
  return (
    <span title={label} className="inline-flex">
      <button type="button" aria-label={label} data-testid={testId} onClick={onClick} className="flex size-7 items-center justify-center rounded-md border-0 bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground">
        {children}
      </button>
    </span>
  );
}

function Line({ c, children, dim, handle }: { c: RepoCommand; children: ReactNode; dim?: boolean; handle?: ReactNode }) {
  return (
    <div className={`flex min-w-0 items-center gap-2 rounded-md border border-border bg-card px-3 py-2 ${dim ? 'opacity-50' : ''}`}>
      {handle}
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-[12.5px] font-medium" data-testid="command-name">
          {c.name}
        </span>
        <span className="truncate font-mono text-[11.5px] text-muted-foreground">{c.command}</span>
      </div>
      {children}
    </div>
  );
}

function OwnRow({ c, onEdit, onDelete }: { c: RepoCommand; onEdit: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: c.id });
  return (
    <div ref={setNodeRef} data-testid="own-command" data-id={c.id} style={{ transform: CSS.Translate.toString(transform), transition, zIndex: isDragging ? 10 : undefined, position: 'relative' }}>
      <Line
        c={c}
        handle={
          <button type="button" ref={setActivatorNodeRef} {...attributes} {...listeners} aria-label={t('commands.reorder', { name: c.name })} className="cursor-grab border-0 bg-transparent p-0 text-faint hover:text-foreground">
            <GripIcon size={14} />
          </button>
        }
      >
        <Small label={t('commands.edit')} onClick={onEdit}>
          <PencilIcon size={13} />
        </Small>
        <Small label={t('commands.delete')} onClick={onDelete}>
          <TrashIcon size={13} />
        </Small>
      </Line>
    </div>
  );
}

type Editing = { kind: 'new' } | { kind: 'own'; c: RepoCommand } | { kind: 'copy'; c: RepoCommand };

export function CommandsTab({ repo }: { repo: string }) {
  const { t } = useTranslation();
  const { entry, pack } = useRepoCommands(repo);
  const [cat, setCat] = useState<CommandCategory>('debug');
  const [editing, setEditing] = useState<Editing | null>(null);
  const [deleting, setDeleting] = useState<RepoCommand | null>(null);
  const view = categoryView(entry, pack, cat);
  const counts = { debug: categoryView(entry, pack, 'debug').visible.length, general: categoryView(entry, pack, 'general').visible.length };
  const save = (edit: (e: CommandEntry) => CommandEntry) => void updateSettingsState((s) => editEntry(s, repo, edit));
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 8 } }), useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }));
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    save((x) => reorderCommands(x, cat, String(e.active.id), String(e.over!.id)));
  };
  const onSave = (f: CommandFields) => {
    const ed = editing;
    setEditing(null);
    if (!ed) return;
    if (ed.kind === 'new') save((x) => addCommand(x, f, newCommandId()));
    else if (ed.kind === 'own') save((x) => editCommand(x, ed.c.id, f));
    else save((x) => copyPackCommand(x, ed.c.id, f, newCommandId()));
  };
  const nothing = view.visible.length === 0 && view.hiddenPack.length === 0;

  return (
    <div className="flex flex-col gap-3" data-testid="commands-tab">
      <div className="flex items-center gap-3">
        <CategoryTabs value={cat} onChange={setCat} counts={counts} testIdPrefix="commands-tab" />
        <Button className="ml-auto" onClick={() => setEditing({ kind: 'new' })} data-testid="add-command">
          <PlusIcon size={14} />
          {t('commands.add')}
        </Button>
      </div>
      {nothing && <p className="m-0 py-6 text-center text-[12.5px] text-muted-foreground">{t('commands.emptyTab')}</p>}
      {view.visible.length === 0 && view.hiddenPack.length > 0 && (
        <p className="m-0 py-2 text-[12.5px] text-muted-foreground">{t('commands.onlyHidden', { count: view.hiddenPack.length })}</p>
      )}
      <div className="flex flex-col gap-1.5">
        {view.pack.map((c) => (
          <div key={c.id} data-testid="pack-command" data-id={c.id}>
            <Line c={c}>
              <span title={t('commands.packTip')} className="rounded-full border border-info/50 px-1.5 text-[10.5px] text-info-foreground">
                {t('commands.packBadge')}
              </span>
              <Small label={t('commands.editCopy')} onClick={() => setEditing({ kind: 'copy', c })}>
                <PencilIcon size={13} />
              </Small>
              <Small label={t('commands.hide')} onClick={() => save((x) => hidePackCommand(x, c.id))}>
                <EyeIcon off />
              </Small>
            </Line>
          </div>
        ))}
        {view.hiddenPack.map((c) => (
          <div key={c.id} data-testid="hidden-pack-command" data-id={c.id}>
            <Line c={c} dim>
              <span title={t('commands.packTip')} className="rounded-full border border-info/50 px-1.5 text-[10.5px] text-info-foreground">
                {t('commands.packBadge')}
              </span>
              <Small label={t('commands.show')} onClick={() => save((x) => showPackCommand(x, c.id))}>
                <EyeIcon />
              </Small>
            </Line>
          </div>
        ))}
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
          <SortableContext items={view.own.map((c) => c.id)} strategy={verticalListSortingStrategy}>
            {view.own.map((c) => (
              <OwnRow key={c.id} c={c} onEdit={() => setEditing({ kind: 'own', c })} onDelete={() => setDeleting(c)} />
            ))}
          </SortableContext>
        </DndContext>
      </div>
      {editing && (
        <CommandEditor
          isNew={editing.kind === 'new'}
          initial={editing.kind === 'new' ? { name: '', command: '', category: 'debug' } : { name: editing.c.name, command: editing.c.command, category: editing.c.category }}
          onSave={onSave}
          onClose={() => setEditing(null)}
        />
      )}
      <ConfirmDialog
        open={deleting !== null}
        testId="command-delete-dialog"
        title={t('commands.deleteTitle')}
        body={t('commands.deleteBody', { name: deleting?.name ?? '' })}
        confirmLabel={t('common.delete')}
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const c = deleting;
          setDeleting(null);
          if (c) save((x) => deleteCommand(x, c.id));
        }}
      />
    </div>
  );
}
