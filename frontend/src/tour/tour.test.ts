import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { navStore } from '../lib/navigation';
import type { AppState, Workspace } from '../models/settings';
import { createQueryClient } from '../lib/queries';
import { unsavedStore } from '../lib/unsaved';
import { armTour, autoStartDecision, runAutoStart, startTourFromSettings, tourArmed } from './autostart';
import { TOUR_STEPS } from './steps';
import { IDLE, tourStore } from './store';
import { endTour, startTour, tourRunning, waitForAnchor, type TourHandlers } from './tour';

function fakeView() {
  const shown: { index: number; target: Element | null }[] = [];
  let handlers!: TourHandlers;
  let destroyed = 0;
  const factory = (h: TourHandlers) => {
    handlers = h;
    return { show: (index: number, target: Element | null) => shown.push({ index, target }), destroy: () => (destroyed += 1) };
  };
  return { factory, shown, h: () => handlers, destroyed: () => destroyed };
}

function anchor(value: string) {
  const el = document.createElement('div');
  el.dataset.tour = value;
  document.body.append(el);
  return el;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  endTour();
  vi.useRealTimers();
  document.body.innerHTML = '';
  tourStore.set(IDLE);
  tourArmed.set(false);
  unsavedStore.set(new Map());
  navStore.set((s) => ({ ...s, view: { kind: 'home' }, pending: null }));
});

describe('anchor wait', () => {
  it('finds an anchor placed later and gives up after 500 ms', async () => {
    const found = vi.fn();
    void waitForAnchor('late').then(found);
    await vi.advanceTimersByTimeAsync(40);
    expect(found).not.toHaveBeenCalled();
    const el = anchor('late');
    await vi.advanceTimersByTimeAsync(8);
    expect(found).toHaveBeenCalledWith(el);

    const missing = vi.fn();
    void waitForAnchor('never').then(missing);
    await vi.advanceTimersByTimeAsync(496);
    expect(missing).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(8);
    expect(missing).toHaveBeenCalledWith(null);
  });
});

describe('tour', () => {
  it('applies each step, moves after the anchor wait (also without a target) and ignores clicks during a move', async () => {
    const v = fakeView();
    const repos = anchor('sidebar-repos');
    const onClose = vi.fn();
    startTour(['alpha', 'beta'], onClose, v.factory);
    expect(navStore.get().tourActive).toBe(true);
    expect(tourStore.get()).toEqual({ tourActive: true, activeRepoName: 'alpha', activeTab: 'worktrees', createWorktreeDialogOpen: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(v.shown).toEqual([{ index: 0, target: repos }]);

    v.h().prev();
    await vi.advanceTimersByTimeAsync(600);
    expect(v.shown).toHaveLength(1);

    v.h().next();
    v.h().next();
    v.h().prev();
    await vi.advanceTimersByTimeAsync(499);
    expect(v.shown).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10);
    expect(v.shown[1]).toEqual({ index: 1, target: null });

    for (let i = 2; i < TOUR_STEPS.length; i += 1) {
      if (i === 7) anchor('sidebar-settings-btn');
      v.h().next();
      await vi.advanceTimersByTimeAsync(600);
    }
    expect(v.shown.map((s) => s.index)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(v.shown[7].target).not.toBeNull();
    expect(tourStore.get()).toMatchObject({ activeRepoName: null, activeTab: null });
    expect(onClose).not.toHaveBeenCalled();

    v.h().next();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(v.destroyed()).toBe(1);
    expect(tourStore.get()).toEqual(IDLE);
    expect(navStore.get().tourActive).toBe(false);
    expect(navStore.get().view).toEqual({ kind: 'home' });
    expect(tourRunning()).toBe(false);
  });

  it('changes only the fields that differ between steps', async () => {
    const v = fakeView();
    const sets = vi.fn();
    const unsubscribe = tourStore.subscribe(sets);
    for (const a of ['sidebar-repos', 'repo-detail-header', 'repo-tab-worktrees']) anchor(a);
    startTour(['alpha'], () => {}, v.factory);
    await vi.advanceTimersByTimeAsync(0);
    const before = sets.mock.calls.length;
    v.h().next();
    await vi.advanceTimersByTimeAsync(0);
    v.h().next();
    await vi.advanceTimersByTimeAsync(0);
    expect(v.shown.map((s) => s.index)).toEqual([0, 1, 2]);
    expect(sets.mock.calls.length).toBe(before);
    unsubscribe();
  });

  it('ends from the close button while a move waits, and never shows that move', async () => {
    const v = fakeView();
    const onClose = vi.fn();
    startTour([], onClose, v.factory);
    expect(tourStore.get().activeRepoName).toBeNull();
    v.h().close();
    await vi.advanceTimersByTimeAsync(600);
    expect(v.shown).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('automatic start', () => {
  const ws = (names: string[], firstRun = false): Workspace => ({ work_root: '/w', first_run: firstRun, repos: names.map((name) => ({ name, path: `/w/${name}` })) });
  const st = (tourSeen: boolean): AppState => ({ revision: 2, tour_seen: tourSeen });

  it('waits for its conditions, disarms without a repository and starts otherwise', () => {
    expect(autoStartDecision(false, st(false), ws(['a']))).toBe('wait');
    expect(autoStartDecision(true, undefined, ws(['a']))).toBe('wait');
    expect(autoStartDecision(true, st(true), ws(['a']))).toBe('wait');
    expect(autoStartDecision(true, st(false), undefined)).toBe('wait');
    expect(autoStartDecision(true, st(false), ws(['a'], true))).toBe('wait');
    expect(autoStartDecision(true, st(false), ws([]))).toBe('disarm');
    expect(autoStartDecision(true, st(false), ws(['a']))).toBe('start');
  });

  it('with no repository disarms, starts nothing and leaves tour_seen alone', () => {
    const v = fakeView();
    const client = createQueryClient();
    client.setQueryData(['app-state'], st(false));
    armTour();
    runAutoStart(st(false), ws([]), v.factory, client);
    expect(tourArmed.get()).toBe(false);
    expect(tourRunning()).toBe(false);
    expect(client.getQueryData<AppState>(['app-state'])!.tour_seen).toBe(false);
  });

  it('records tour_seen through the quick save when the started tour closes', async () => {
    const invoke = vi.fn((_cmd: string, _args?: unknown) => Promise.resolve(3));
    window.__KORVANE__ = { core: { invoke } } as never;
    const v = fakeView();
    const client = createQueryClient();
    client.setQueryData(['app-state'], { ...st(false), locale: 'en' });
    armTour();
    runAutoStart(st(false), ws(['a', 'b']), v.factory, client);
    expect(tourArmed.get()).toBe(false);
    expect(tourStore.get().activeRepoName).toBe('a');
    v.h().close();
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke).toHaveBeenCalledWith('save_app_state', { newState: { revision: 2, tour_seen: true, locale: 'en' } });
    delete window.__KORVANE__;
  });

  it('from settings goes home and starts in the next turn only with no unsaved changes', async () => {
    const v = fakeView();
    navStore.set((s) => ({ ...s, view: { kind: 'settings' } }));
    unsavedStore.set(new Map([['settings-screen', 'Configuracion']]));
    startTourFromSettings(() => ['a'], v.factory);
    expect(navStore.get().pending).not.toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(tourRunning()).toBe(false);

    unsavedStore.set(new Map());
    navStore.set((s) => ({ ...s, pending: null }));
    startTourFromSettings(() => ['a'], v.factory);
    expect(navStore.get().view).toEqual({ kind: 'home' });
    expect(tourRunning()).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(tourRunning()).toBe(true);
  });
});
