import { describe, expect, it } from 'vitest';
import type { TaskInfo } from '../../models/task';
import { createTaskStore } from '../../lib/tasks/store';
import * as S from './selection';

const order = ['a', 'b', 'c', 'd', 'e'];
const sel = (selected: string[], anchor: string | null): S.Selection => ({ repo: 'r', selected: new Set(selected), anchor });
const list = (s: S.Selection) => [...s.selected].sort();

describe('selection', () => {
  it('extends the anchor state over a Shift range in either direction', () => {
    const on = S.toggleKey(sel([], null), 'b');
    expect(list(S.selectRange(on, 'd', order))).toEqual(['b', 'c', 'd']);
    const off = S.toggleKey(sel(['a', 'b', 'c', 'd', 'e'], null), 'd');
    expect(list(S.selectRange(off, 'b', order))).toEqual(['a', 'e']);
    expect(list(S.selectRange(sel([], null), 'c', order))).toEqual(['c']);
  });

  it('selects all, then none, and prunes aliases that stopped being selectable', () => {
    const all = S.toggleAll(sel(['a'], 'a'), order);
    expect(list(all)).toEqual(order);
    expect(S.selectAllState(all, order)).toBe('all');
    expect(list(S.toggleAll(all, order))).toEqual([]);
    const pruned = S.pruneSelection(sel(['a', 'c', 'x'], 'x'), ['a', 'b', 'c']);
    expect([list(pruned), pruned.anchor, S.selectAllState(pruned, ['a', 'b', 'c'])]).toEqual([['a', 'c'], null, 'some']);
    const same = sel(['a'], 'a');
    expect(S.pruneSelection(same, order)).toBe(same);
  });

  it('leaves Ctrl+A to text fields', () => {
    const el = (tag: string, attrs: Record<string, string> = {}) => {
      const e = document.createElement(tag);
      for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
      return e;
    };
    expect([el('input'), el('input', { type: 'search' }), el('textarea'), el('div', { contenteditable: 'true' })].map((e) => {
      document.body.append(e);
      return S.isTextTarget(e);
    })).toEqual([true, true, true, true]);
    expect([el('input', { type: 'checkbox' }), el('button'), document.body, null].map(S.isTextTarget)).toEqual([false, false, false, false]);
    const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>>) => S.isSelectAllKey({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
    expect([key('a', { ctrlKey: true }), key('A', { metaKey: true }), key('a', { ctrlKey: true, shiftKey: true }), key('a', { ctrlKey: true, altKey: true }), key('a', {})]).toEqual([true, true, false, false, false]);
  });

  it('locks a removed path until a listing taken after the removal ended', () => {
    const tasks = createTaskStore();
    const task = (id: number, status: TaskInfo['status'], path: string, finished?: number): TaskInfo => ({ id, kind: 'remove_worktree', status, version: id, worktree_path: path, finished_at_ms: finished ?? null });
    tasks.upsertSnapshot(task(1, 'running', 'C:\\w\\Zeta'));
    tasks.upsertSnapshot(task(2, 'completed', 'C:\\w\\done', 1000));
    tasks.upsertSnapshot(task(3, 'failed', 'C:\\w\\bad', 1000));
    const s = tasks.get();
    expect([
      S.removalLocked(s, 'C:/w/Zeta/', 5000),
      S.removalLocked(s, 'C:\\w\\zeta', 5000),
      S.removalLocked(s, 'C:\\w\\done', 1000),
      S.removalLocked(s, 'C:\\w\\done', undefined),
      S.removalLocked(s, 'C:\\w\\done', 1001),
      S.removalLocked(s, 'C:\\w\\bad', 0),
    ]).toEqual([true, false, true, true, false, false]);
  });
});

describe('rectangle', () => {
  const card: S.Box = { left: 100, top: 100, right: 200, bottom: 150 };
  it.each([
    ['overlap', S.boxFrom(150, 120, 300, 300), true],
    ['left edge touching', S.boxFrom(0, 0, 100, 120), true],
    ['corner touching', S.boxFrom(200, 150, 260, 260), true],
    ['one pixel off', S.boxFrom(201, 0, 300, 300), false],
    ['above', S.boxFrom(0, 0, 300, 99), false],
    ['inside', S.boxFrom(120, 110, 130, 120), true],
  ])('%s', (_, rect, hit) => expect(S.touches(rect, card)).toBe(hit));

  it('starts only past 8 px', () => {
    expect([S.movedBeyond(8, 0), S.movedBeyond(6, 6), S.movedBeyond(0, -9)]).toEqual([false, true, true]);
  });

  it.each([
    ['deep in the top band', 0, true, true, -18],
    ['half into the top band', 20, true, true, -9],
    ['at the band edge', 40, true, true, 0],
    ['barely in the band', 39.9, true, true, -2],
    ['beyond the top', -30, true, true, -18],
    ['top band but cannot scroll up', 5, false, true, 0],
    ['bottom band', 390, true, true, 14],
    ['bottom band but cannot scroll down', 395, true, false, 0],
    ['middle', 200, true, true, 0],
  ])('%s', (_, y, up, down, step) => expect(S.autoscrollStep(y, 0, 400, up, down)).toBe(step));
});
