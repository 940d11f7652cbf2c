import { useSortable, SortableContext, sortableKeyboardCoordinates, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { CSS } from '@dnd-kit/utilities';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { SettingsSection } from '../../lib/navigation';
import type { AppState } from '../../models/settings';

export type SetDraft = (edit: (s: AppState) => AppState) => void;

export interface SectionProps {
  draft: AppState;
  setDraft: SetDraft;
}

export function SectionCard({ id, title, flash, children }: { id: SettingsSection; title: string; flash?: boolean; children: ReactNode }) {
  return (
    <section
      id={`settings-section-${id}`}
      tabIndex={-1}
      aria-label={title}
      className={`relative scroll-mt-2 rounded-[var(--radius)] border bg-card p-4 outline-none transition-colors duration-[1200ms] motion-reduce:transition-none ${flash ? 'border-primary bg-primary/10 duration-0' : 'border-border'}`}
    >
      <h2 className="m-0 mb-3 text-sm font-semibold">{title}</h2>
      <div className="flex flex-col gap-3">{children}</div>
    </section>
  );
}

export function Toggle({ checked, onChange, label, actionLabel }: { checked: boolean; onChange: (v: boolean) => void; label: string; actionLabel: string }) {
  return (
    <label className="flex items-center gap-3 text-[12.5px]">
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={actionLabel}
        onClick={() => onChange(!checked)}
        className={`relative h-5 w-9 shrink-0 rounded-full transition-colors ${checked ? 'bg-primary' : 'bg-secondary border border-border'}`}
      >
        <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-foreground transition-all ${checked ? 'left-[18px]' : 'left-0.5'}`} />
      </button>
      <span>{label}</span>
    </label>
  );
}

export const inputClass = 'h-8 rounded-md border border-border bg-input px-2 text-[12.5px] aria-[invalid=true]:border-destructive';

export function FieldError({ children }: { children: ReactNode }) {
  return <p className="m-0 mt-1 text-[11.5px] text-[#fca5a5]">{children}</p>;
}

export function Hint({ children }: { children: ReactNode }) {
  return <p className="m-0 text-[11.5px] text-muted-foreground">{children}</p>;
}

export function EmptySection() {
  const { t } = useTranslation();
  return <Hint>{t('settings.emptySection')}</Hint>;
}

// A vertical list reordered by dragging a handle (after 4 px) or with the keyboard.
export function SortableList({ ids, onMove, children }: { ids: string[]; onMove: (from: number, to: number) => void; children: ReactNode }) {
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    onMove(ids.indexOf(String(e.active.id)), ids.indexOf(String(e.over.id)));
  };
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <SortableContext items={ids} strategy={verticalListSortingStrategy}>
        {children}
      </SortableContext>
    </DndContext>
  );
}

export function SortableRow({ id, handleLabel, className = '', children }: { id: string; handleLabel: string; className?: string; children: ReactNode }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id });
  return (
    <div ref={setNodeRef} style={{ transform: CSS.Transform.toString(transform), transition, opacity: isDragging ? 0.6 : 1 }} className={className}>
      <div className="flex items-center gap-2">
        <button
          type="button"
          ref={setActivatorNodeRef}
          {...attributes}
          {...listeners}
          aria-label={handleLabel}
          className="cursor-grab px-1 text-faint hover:text-foreground"
        >
          ⋮⋮
        </button>
        <div className="min-w-0 flex-1">{children}</div>
      </div>
    </div>
  );
}
