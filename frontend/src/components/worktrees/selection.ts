// Multi-selection of worktree cards: toggles, ranges, select-all, pruning, removal locks and the
// rectangle drawn over the grid.
import { isAppDialogOpen } from '../../lib/dialogs';
import { normalizePathKey } from '../../lib/paths';
import { isTerminal, removalTask, type TaskState } from '../../lib/tasks/store';

// Cards are named by their path key (aliases can repeat within a repository).
export interface Selection {
  repo: string | null;
  selected: ReadonlySet<string>;
  anchor: string | null;
}

export const NO_SELECTION: Selection = { repo: null, selected: new Set(), anchor: null };

export function enterSelection(repo: string, first?: string): Selection {
  return { repo, selected: new Set(first ? [first] : []), anchor: first ?? null };
}

export function toggleKey(s: Selection, key: string): Selection {
  const selected = new Set(s.selected);
  if (selected.has(key)) selected.delete(key);
  else selected.add(key);
  return { ...s, selected, anchor: key };
}

// Shift+click: every selectable card between the anchor and the clicked one takes the anchor's state.
export function selectRange(s: Selection, key: string, order: readonly string[]): Selection {
  const from = s.anchor === null ? -1 : order.indexOf(s.anchor);
  const to = order.indexOf(key);
  if (from < 0 || to < 0) return toggleKey(s, key);
  const on = s.selected.has(s.anchor!);
  const selected = new Set(s.selected);
  for (let i = Math.min(from, to); i <= Math.max(from, to); i++) {
    if (on) selected.add(order[i]);
    else selected.delete(order[i]);
  }
  return { ...s, selected };
}

// Ctrl+A: all selectable cards, or none when all of them are already selected.
export function toggleAll(s: Selection, selectable: readonly string[]): Selection {
  const all = selectable.length > 0 && selectable.every((a) => s.selected.has(a));
  return { ...s, selected: new Set(all ? [] : selectable) };
}

export function pruneSelection(s: Selection, selectable: readonly string[]): Selection {
  const keep = new Set(selectable);
  if ([...s.selected].every((a) => keep.has(a))) return s;
  return { ...s, selected: new Set([...s.selected].filter((a) => keep.has(a))), anchor: s.anchor && keep.has(s.anchor) ? s.anchor : null };
}

export type TriState = 'none' | 'some' | 'all';
export function selectAllState(s: Selection, selectable: readonly string[]): TriState {
  const n = selectable.filter((a) => s.selected.has(a)).length;
  return n === 0 ? 'none' : n === selectable.length ? 'all' : 'some';
}

// Whether a key press happened where text is edited, so that Ctrl+A belongs to the field.
export function isTextTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  if (el.isContentEditable || el.closest?.('[contenteditable=""], [contenteditable="true"]')) return true;
  if (el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
  if (el.tagName !== 'INPUT') return false;
  const type = (el as HTMLInputElement).type;
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'].includes(type);
}

export function isSelectAllKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'a';
}

// The keys of selection mode, while no dialog is open: Escape leaves it, Ctrl+A toggles every
// selectable card (outside text fields).
export function handleSelectionKey(
  e: KeyboardEvent,
  s: Selection,
  selectable: readonly string[],
  setSelection: (update: Selection | ((cur: Selection) => Selection)) => void,
): void {
  if (!s.repo || isAppDialogOpen()) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    setSelection(NO_SELECTION);
  } else if (isSelectAllKey(e) && !isTextTarget(e.target)) {
    e.preventDefault();
    setSelection((cur) => toggleAll(cur, selectable));
  }
}

// A worktree being removed, or removed and not yet gone from a listing taken after the end.
export function removalLocked(tasks: TaskState, path: string, listedAtMs: number | undefined): boolean {
  const task = removalTask(tasks, normalizePathKey(path), normalizePathKey);
  if (!task) return false;
  const info = task.snapshot;
  if (!isTerminal(info.status)) return true;
  if (info.status !== 'completed') return false;
  const ended = typeof info.finished_at_ms === 'number' ? info.finished_at_ms : Infinity;
  return listedAtMs === undefined || listedAtMs <= ended;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const DRAG_THRESHOLD = 8;

export function boxFrom(x0: number, y0: number, x1: number, y1: number): Box {
  return { left: Math.min(x0, x1), top: Math.min(y0, y1), right: Math.max(x0, x1), bottom: Math.max(y0, y1) };
}

// Touching counts: shared edges and corners are hits.
export function touches(a: Box, b: Box): boolean {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

export const movedBeyond = (dx: number, dy: number): boolean => Math.hypot(dx, dy) > DRAG_THRESHOLD;

export const SCROLL_BAND = 40;
export const SCROLL_MAX = 18;

// Pixels to scroll this frame (negative upwards) with the pointer at y inside an area from top to bottom.
export function autoscrollStep(y: number, top: number, bottom: number, canUp: boolean, canDown: boolean): number {
  const step = (depth: number) => Math.max(2, Math.round(Math.min(1, depth / SCROLL_BAND) * SCROLL_MAX));
  if (canUp && y < top + SCROLL_BAND) return -step(top + SCROLL_BAND - y);
  if (canDown && y > bottom - SCROLL_BAND) return step(y - (bottom - SCROLL_BAND));
  return 0;
}
