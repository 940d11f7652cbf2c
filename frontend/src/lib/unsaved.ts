import { createStore, useStore } from './store';

// Editors that hold unsaved changes, by id, with the label shown when leaving would discard them.
export const unsavedStore = createStore<ReadonlyMap<string, string>>(new Map());

export function registerUnsaved(id: string, label: string): void {
  unsavedStore.set((m) => (m.get(id) === label ? m : new Map(m).set(id, label)));
}

export function unregisterUnsaved(id: string): void {
  unsavedStore.set((m) => {
    if (!m.has(id)) return m;
    const next = new Map(m);
    next.delete(id);
    return next;
  });
}

export function clearUnsaved(): void {
  unsavedStore.set((m) => (m.size === 0 ? m : new Map()));
}

export function unsavedLabel(m: ReadonlyMap<string, string> = unsavedStore.get()): string | null {
  const first = m.values().next();
  return first.done ? null : first.value;
}

export function useUnsavedCount(): number {
  return useStore(unsavedStore, (m) => m.size);
}
