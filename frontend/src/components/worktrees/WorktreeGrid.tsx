// A repository's worktree cards: ordering by drag-and-drop or move buttons, the selection mode
// with its rectangle, and the appearance editor.
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, rectSortingStrategy, sortableKeyboardCoordinates, useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useQueryClient } from '@tanstack/react-query';
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { normalizePathKey } from '../../lib/paths';
import { useTaskState } from '../../lib/tasks/store';
import { AppearancePopover } from './AppearancePopover';
import type { RepoEntryView } from '../../models/settings';
import type { WorkflowSummary } from '../../models/workflow';
import { aliasOrder, arrayMove, cardKey, gridLayout, moveBlock, refillOrder, type WorktreeRow } from './model';
import { retryStatus, useLiveRow } from './rows';
import { saveAppearance, saveOrder } from './save';
import { useStableCallback, useStableValue } from './stable';
import { autoscrollStep, boxFrom, enterSelection, movedBeyond, removalLocked, selectRange, toggleKey, touches, type Box, type Selection } from './selection';
import { WorktreeCard, type WorktreeCardProps } from './WorktreeCard';

export interface WorktreeGridProps {
  repo: string;
  rows: WorktreeRow[];
  shown?: (row: WorktreeRow) => boolean;
  entry: RepoEntryView | undefined;
  workflows: WorkflowSummary[];
  workflowColor?: (slug: string) => string | null;
  listedAt: number | undefined;
  selection: Selection;
  onSelection: (next: Selection) => void;
  onOpen: (row: WorktreeRow) => void;
  onShiftOpen: (row: WorktreeRow) => void;
  onOpenWorkflow?: (slug: string) => void;
  tourAnchor?: boolean;
}

type SortableProps = Omit<WorktreeCardProps, 'handle'> & { id: string; disabled: boolean };

// Cards out of view are neither laid out nor painted until they come near it; the size a card last
// had stands in for it meanwhile.
const OFF_VIEW = { contentVisibility: 'auto', containIntrinsicSize: 'auto 150px' } as const;

// A card that follows its own status read, so that an answer renders this card alone.
const LiveCard = memo(function LiveCard(card: WorktreeCardProps) {
  return <WorktreeCard {...card} row={useLiveRow(card.row)} />;
});

const SortableCard = memo(function SortableCard({ id, disabled, ...card }: SortableProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id, disabled });
  const handle = useMemo(() => ({ attributes, listeners, setActivatorNodeRef }), [attributes, listeners, setActivatorNodeRef]);
  return (
    <div ref={setNodeRef} style={{ ...OFF_VIEW, transform: CSS.Translate.toString(transform), transition, zIndex: isDragging ? 10 : undefined, opacity: isDragging ? 0.8 : 1 }}>
      <LiveCard {...card} handle={handle} />
    </div>
  );
});

// Fixed options keep the sensors, and with them every sortable card's listeners, of one identity.
const POINTER_OPTIONS = { activationConstraint: { distance: 8 } };
const KEYBOARD_OPTIONS = { coordinateGetter: sortableKeyboardCoordinates };

const NOT_A_START = 'button, a, input, textarea, select, [contenteditable=""], [contenteditable="true"]';

export function scrollAreaOf(el: Element | null): HTMLElement | null {
  return (el?.closest('[data-scroll-area]') as HTMLElement | null) ?? null;
}

// Memoised: with stable props, a status answer elsewhere leaves this grid alone.
export const WorktreeGrid = memo(function WorktreeGrid(p: WorktreeGridProps) {
  const client = useQueryClient();
  const tasks = useTaskState((s) => s);
  const savedOrder = p.entry?.worktree_order;
  const layout = useMemo(() => gridLayout(p.rows, savedOrder, p.workflows), [p.rows, savedOrder, p.workflows]);
  const shown = layout.cards.filter((r) => (p.shown ? p.shown(r) : true));
  // a new list would hand every sortable card a new context
  const draggableSet = new Set(layout.draggable);
  const shownDraggable = useStableValue(shown.map(cardKey).filter((k) => draggableSet.has(k)));
  const selecting = p.selection.repo === p.repo;
  const locked = (r: WorktreeRow) => removalLocked(tasks, r.path, p.listedAt);
  const selectable = (r: WorktreeRow) => draggableSet.has(cardKey(r)) && !locked(r);
  const order = shown.filter(selectable).map(cardKey);
  const [editing, setEditing] = useState<{ alias: string; anchor: HTMLElement } | null>(null);
  const saveAliases = (keys: readonly string[]) => void saveOrder(p.repo, aliasOrder(keys, layout.aliasOf));

  const sensors = useSensors(useSensor(PointerSensor, POINTER_OPTIONS), useSensor(KeyboardSensor, KEYBOARD_OPTIONS));
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const from = shownDraggable.indexOf(String(e.active.id));
    const to = shownDraggable.indexOf(String(e.over.id));
    if (from < 0 || to < 0) return;
    saveAliases(refillOrder(layout.draggable, arrayMove(shownDraggable, from, to)));
  };

  // Rectangle selection over the grid while in selection mode.
  const gridRef = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; scroll0: number; area: HTMLElement | null; lastX: number; lastY: number; active: boolean; raf: number } | null>(null);
  const swallowClick = useRef(false);
  const [rect, setRect] = useState<{ box: Box; clip: Box | null } | null>(null);
  const [hits, setHits] = useState<ReadonlySet<string>>(new Set());
  const hitsRef = useRef<ReadonlySet<string>>(new Set());
  const selRef = useRef(p.selection);
  selRef.current = p.selection;

  const cancelRect = () => {
    if (drag.current) cancelAnimationFrame(drag.current.raf);
    drag.current = null;
    setRect(null);
    hitsRef.current = new Set();
    setHits(hitsRef.current);
  };
  useEffect(() => {
    if (!selecting) cancelRect();
  }, [selecting]);

  const measure = () => {
    const d = drag.current;
    if (!d || !d.active) return;
    const scroll = d.area?.scrollTop ?? 0;
    const box = boxFrom(d.x, d.y - (scroll - d.scroll0), d.lastX, d.lastY);
    const ar = d.area?.getBoundingClientRect();
    setRect({ box, clip: ar ? { left: ar.left, top: ar.top, right: ar.right, bottom: ar.bottom } : null });
    const found = new Set<string>();
    gridRef.current?.querySelectorAll<HTMLElement>('[data-worktree-card][data-selectable]').forEach((el) => {
      const b = el.getBoundingClientRect();
      if (touches(box, { left: b.left, top: b.top, right: b.right, bottom: b.bottom })) found.add(normalizePathKey(el.dataset.path ?? ''));
    });
    hitsRef.current = found;
    setHits(found);
  };
  const tick = () => {
    const d = drag.current;
    if (!d || !d.active) return;
    if (d.area) {
      const ar = d.area.getBoundingClientRect();
      const step = autoscrollStep(d.lastY, ar.top, ar.bottom, d.area.scrollTop > 0, d.area.scrollTop + d.area.clientHeight < d.area.scrollHeight);
      if (step !== 0) {
        d.area.scrollTop += step;
        measure();
      }
    }
    d.raf = requestAnimationFrame(tick);
  };
  const onPointerDown = (e: ReactPointerEvent) => {
    if (!selecting || e.button !== 0) return;
    if ((e.target as Element).closest(NOT_A_START)) return;
    const area = scrollAreaOf(gridRef.current);
    drag.current = { x: e.clientX, y: e.clientY, scroll0: area?.scrollTop ?? 0, area, lastX: e.clientX, lastY: e.clientY, active: false, raf: 0 };
    const move = (ev: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      d.lastX = ev.clientX;
      d.lastY = ev.clientY;
      if (!d.active && movedBeyond(ev.clientX - d.x, ev.clientY - d.y)) {
        d.active = true;
        d.raf = requestAnimationFrame(tick);
      }
      measure();
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      const d = drag.current;
      if (d?.active) {
        swallowClick.current = true;
        setTimeout(() => (swallowClick.current = false), 0);
        const cur = selRef.current;
        if (cur.repo === p.repo) p.onSelection({ ...cur, selected: new Set([...cur.selected, ...hitsRef.current]) });
      }
      cancelRect();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  // One set of callbacks for every card; each gets its row back from the card.
  const cardClick = useStableCallback((r: WorktreeRow, e: MouseEvent) => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    if (e.shiftKey && !selecting) return p.onShiftOpen(r);
    if (selecting) {
      if (!selectable(r)) return;
      p.onSelection(e.shiftKey ? selectRange(p.selection, cardKey(r), order) : toggleKey(p.selection, cardKey(r)));
      return;
    }
    if (e.ctrlKey || e.metaKey) {
      if (selectable(r)) p.onSelection(enterSelection(p.repo, cardKey(r)));
      return;
    }
    p.onOpen(r);
  });
  const handleClick = useStableCallback((r: WorktreeRow, e: MouseEvent) => {
    if (selecting) {
      if (selectable(r)) p.onSelection(e.shiftKey ? selectRange(p.selection, cardKey(r), order) : toggleKey(p.selection, cardKey(r)));
    } else if ((e.ctrlKey || e.metaKey) && !e.shiftKey && selectable(r)) {
      p.onSelection(enterSelection(p.repo, cardKey(r)));
    }
  });
  const openCard = useStableCallback((r: WorktreeRow) => p.onOpen(r));
  const moveCard = useStableCallback((r: WorktreeRow, edge: 'first' | 'last') => {
    const next = moveBlock(layout.draggable, [cardKey(r)], edge);
    if (next) saveAliases(next);
  });
  const editAppearance = useStableCallback((r: WorktreeRow, anchor: HTMLElement) => setEditing({ alias: r.alias, anchor }));
  const retry = useStableCallback((r: WorktreeRow) => retryStatus(client, p.repo, r.path));

  const cardProps = (r: WorktreeRow, i: number): SortableProps => {
    const key = cardKey(r);
    const wf = layout.workflowOfPath.get(key);
    const isDraggable = draggableSet.has(key);
    const first = layout.draggable[0] === key;
    const last = layout.draggable[layout.draggable.length - 1] === key;
    return {
      id: key,
      disabled: !isDraggable || selecting,
      row: r,
      appearance: p.entry?.worktree_appearance?.[r.alias],
      workflow: wf,
      workflowColor: wf && p.workflowColor ? p.workflowColor(wf.slug) : null,
      draggable: isDraggable,
      selecting,
      selectable: selecting && selectable(r),
      selected: selecting && (p.selection.selected.has(key) || hits.has(key)),
      removing: locked(r),
      canMoveFirst: isDraggable && !first,
      canMoveLast: isDraggable && !last,
      tourAnchor: Boolean(p.tourAnchor) && i === 0,
      onClick: cardClick,
      onHandleClick: handleClick,
      onOpen: openCard,
      onMove: moveCard,
      onAppearance: editAppearance,
      onRetry: retry,
      onOpenWorkflow: p.onOpenWorkflow,
    };
  };

  const clip = rect?.clip;
  const drawn = rect && clip && {
    left: Math.max(rect.box.left, clip.left),
    top: Math.max(rect.box.top, clip.top),
    right: Math.min(rect.box.right, clip.right),
    bottom: Math.min(rect.box.bottom, clip.bottom),
  };

  return (
    <>
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
        <SortableContext items={shownDraggable} strategy={rectSortingStrategy}>
          <div ref={gridRef} data-testid="worktree-grid" data-repo={p.repo} onPointerDown={onPointerDown} className="grid gap-2.5" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(340px, 1fr))' }}>
            {shown.map((r, i) => {
              const props = cardProps(r, i);
              if (props.draggable) return <SortableCard key={r.path} {...props} />;
              const { id: _id, disabled: _disabled, ...plain } = props;
              return (
                <div key={r.path} style={OFF_VIEW}>
                  <LiveCard {...plain} />
                </div>
              );
            })}
          </div>
        </SortableContext>
      </DndContext>
      {drawn && drawn.right > drawn.left && drawn.bottom > drawn.top && (
        <div
          data-testid="selection-rect"
          className="pointer-events-none fixed z-30 border border-primary bg-primary/15"
          style={{ left: drawn.left, top: drawn.top, width: drawn.right - drawn.left, height: drawn.bottom - drawn.top }}
        />
      )}
      {editing && (
        <AppearancePopover
          anchor={editing.anchor}
          alias={editing.alias}
          value={p.entry?.worktree_appearance?.[editing.alias]}
          onSave={(a) => void saveAppearance(p.repo, editing.alias, a)}
          onClose={() => setEditing(null)}
        />
      )}
    </>
  );
});

// The cards a selection bar acts on for one repository, by path key: its own order and the
// selectable ones, with the alias each one is saved under.
export function useSelectableCards(rows: WorktreeRow[], entry: RepoEntryView | undefined, workflows: WorkflowSummary[], listedAt: number | undefined) {
  const tasks = useTaskState((s) => s);
  const layout = gridLayout(rows, entry?.worktree_order, workflows);
  const byKey = new Map(rows.map((r) => [cardKey(r), r]));
  const selectable = layout.draggable.filter((k) => {
    const r = byKey.get(k);
    return r !== undefined && !removalLocked(tasks, r.path, listedAt);
  });
  return { order: layout.draggable, selectable, aliasOf: layout.aliasOf };
}
