import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import { sessionKeys } from '../../api/sessions';
import { readStoredFilter, readStoredTool, storedToolText } from '../../lib/sessionPrefs';
import type { SessionSummary } from '../../models/session';
import { afterBulkDelete, afterDelete, afterRename } from './cache';
import { bulkOutcome, chooseSection, filterCounts, FIRST_PAGE, groupSessions, matchesSearch, nextPage, previousPage, turnMoves, type PageState } from './model';
import { check, EMPTY, toggleMany } from './selection';

const session = (over: Partial<SessionSummary>): SessionSummary => ({
  id: 'id',
  tool: 'claude',
  title: 'Untitled',
  titleSource: 'first_prompt',
  firstPrompt: null,
  lastPrompt: null,
  branch: null,
  cwd: '/w/a',
  subpath: null,
  created: 0,
  lastActivity: 0,
  path: '/logs/x.jsonl',
  cwdExists: true,
  repoName: null,
  ...over,
});

describe('stored values', () => {
  it.each([
    [null, 'claude'],
    [storedToolText('codex'), 'codex'],
    [storedToolText('claude'), 'claude'],
    ['{"state":{"tool":"gemini"},"version":0}', 'claude'],
    ['{"state":{"tool":"CODEX"},"version":0}', 'claude'],
    ['"codex"', 'claude'],
    ['not json', 'claude'],
    ['null', 'claude'],
  ])('tool %j reads as %s', (raw, tool) => expect(readStoredTool(raw)).toBe(tool));

  it('keeps the tool as {state: {tool}, version: 0}', () => expect(JSON.parse(storedToolText('codex'))).toEqual({ state: { tool: 'codex' }, version: 0 }));

  it.each([
    [null, 'all'],
    ['managed', 'managed'],
    ['unmanaged', 'unmanaged'],
    ['"managed"', 'all'],
    ['Managed', 'all'],
    ['x', 'all'],
  ])('filter %j reads as %s', (raw, filter) => expect(readStoredFilter(raw)).toBe(filter));
});

describe('search', () => {
  const s = session({ title: 'Fix Login', firstPrompt: 'first ASK', lastPrompt: 'later', branch: 'feat/x', cwd: '/home/ana/Proj', repoName: 'alpha' });
  it.each([
    ['  login ', false, true],
    ['ask', false, true],
    ['LATER', false, true],
    ['feat/', false, true],
    ['proj', false, false],
    ['proj', true, true],
    ['alpha', false, false],
    ['alpha', true, true],
    ['nothing', true, false],
    ['   ', false, true],
  ])('%j (screen %s) matches: %s', (q, screen, hit) => expect(matchesSearch(s, q, screen)).toBe(hit));

  it('tolerates missing prompt and branch fields', () => expect(matchesSearch(session({ firstPrompt: null, branch: null, repoName: null }), 'x', true)).toBe(false));
});

describe('screen groups and filter counts', () => {
  const list = [
    session({ path: 'a1', cwd: '/a', lastActivity: 10, repoName: 'alpha' }),
    session({ path: 'b1', cwd: '/b', lastActivity: 50 }),
    session({ path: 'a2', cwd: '/a', lastActivity: 30, repoName: 'alpha' }),
    session({ path: 'c1', cwd: '/c', lastActivity: 40, cwdExists: false }),
    session({ path: 'b2', cwd: '/b', lastActivity: 5 }),
  ];

  it('groups by folder, newest first inside, groups by their newest session', () => {
    const groups = groupSessions(list);
    expect(groups.map((g) => g.cwd)).toEqual(['/b', '/c', '/a']);
    expect(groups.map((g) => g.sessions.map((s) => s.path))).toEqual([['b1', 'b2'], ['c1'], ['a2', 'a1']]);
    expect(groups.map((g) => [g.repoName, g.cwdExists])).toEqual([
      [null, true],
      [null, false],
      ['alpha', true],
    ]);
  });

  it('counts all, those without a repository and the others', () => expect(filterCounts(list)).toEqual({ all: 5, unmanaged: 3, managed: 2 }));
});

describe('selection', () => {
  const order = ['p1', 'p2', 'p3', 'p4', 'p5'];
  it('Shift-click sets the range from the anchor to the anchor state', () => {
    let s = check(EMPTY, 'p2', false, order);
    s = check(s, 'p4', true, order);
    expect([...s.selected].sort()).toEqual(['p2', 'p3', 'p4']);
    s = check(s, 'p3', false, order); // p3 off, anchor p3
    s = check(s, 'p1', true, order);
    expect([...s.selected].sort()).toEqual(['p4']);
  });

  it('the tri-state box selects every visible path, then none', () => {
    let s = toggleMany(check(EMPTY, 'p1', false, order), ['p1', 'p2']);
    expect([...s.selected].sort()).toEqual(['p1', 'p2']);
    s = toggleMany(s, ['p1', 'p2']);
    expect(s.selected.size).toBe(0);
  });
});

describe('Codex sections and pages', () => {
  const manifest = {
    initialSection: 'turn-3',
    sections: [
      { id: 'setup', kind: 'setup', label: 'Setup' },
      { id: 'turn-1', kind: 'turn', label: '1' },
      { id: 'turn-2', kind: 'turn', label: '2' },
      { id: 'turn-3', kind: 'turn', label: '3' },
    ],
  };

  const at = (index: number) => ({ index, id: manifest.sections[index].id });

  it('keeps a section that still exists and falls back to the initial one after a reload', () => {
    expect(chooseSection(manifest, null)).toEqual(at(3));
    expect(chooseSection(manifest, at(1))).toEqual(at(1));
    const reloaded = { initialSection: 'turn-1', sections: manifest.sections.filter((s) => s.id !== 'turn-2') };
    expect(chooseSection(reloaded, at(2))).toEqual({ index: 1, id: 'turn-1' });
    // a section that moved (an earlier one gone) is found again by its id
    expect(chooseSection(reloaded, at(3))).toEqual({ index: 2, id: 'turn-3' });
    expect(chooseSection({ initialSection: 'gone', sections: manifest.sections }, null)).toEqual(at(0));
  });

  it('stops the previous turn at index 1 and the next at the last section', () => {
    expect(turnMoves(manifest, 0)).toEqual({ previous: null, next: null });
    expect(turnMoves(manifest, 1)).toEqual({ previous: null, next: at(2) });
    expect(turnMoves(manifest, 2)).toEqual({ previous: at(1), next: at(3) });
    expect(turnMoves(manifest, 3)).toEqual({ previous: at(2), next: null });
  });

  it('walks sections by place, so sections sharing an id are each reached', () => {
    const shared = {
      initialSection: 'a',
      sections: [
        { id: 'setup', kind: 'setup', label: 'Setup' },
        { id: 'a', kind: 'turn', label: 'a' },
        { id: 'b', kind: 'turn', label: 'b' },
        { id: 'a', kind: 'turn', label: 'a' },
      ],
    };
    const seen: number[] = [];
    for (let ref: { index: number; id: string } | null = chooseSection(shared, null); ref; ref = turnMoves(shared, ref.index).next) seen.push(ref.index);
    expect(seen).toEqual([1, 2, 3]);
    expect(chooseSection(shared, { index: 3, id: 'a' })).toEqual({ index: 3, id: 'a' });
  });

  it('remembers 20 cursors: the 21st forward forgets the oldest', () => {
    let s: PageState = FIRST_PAGE;
    for (let i = 1; i <= 21; i++) s = nextPage(s, i * 100);
    expect(s.cursor).toBe(2100);
    expect(s.history).toHaveLength(20);
    let back = 0;
    while (s.history.length > 0) {
      s = previousPage(s);
      back += 1;
    }
    expect(back).toBe(20);
    // the start (null) was the oldest and is gone: the earliest reachable page is the first forward one
    expect(s.cursor).toBe(100);
    expect(previousPage(s)).toBe(s);
  });
});

describe('bulk delete outcome', () => {
  it('two failures of five: three deleted, the two failed stay', () => {
    const requested = ['a', 'b', 'c', 'd', 'e'];
    expect(bulkOutcome(requested, ['d', 'b', 'zzz'])).toEqual({ deleted: ['a', 'c', 'e'], failed: ['b', 'd'] });
  });
});

describe('cache upkeep', () => {
  const a = session({ path: '/l/a', title: 'A' });
  const b = session({ path: '/l/b', title: 'B' });
  const c = session({ path: '/l/c', title: 'C' });

  function seeded() {
    const client = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity } } });
    client.setQueryData(sessionKeys.all('claude'), [a, b, c]);
    client.setQueryData(sessionKeys.ofWorktree('claude', '/w/1'), [a, b]);
    client.setQueryData(sessionKeys.ofWorktree('claude', '/w/2'), [c]);
    client.setQueryData(sessionKeys.ofWorktree('codex', '/w/1'), [session({ path: '/l/a', tool: 'codex' })]);
    client.setQueryData(sessionKeys.transcript('claude', '/l/a'), { text: 't', messageCount: 1 });
    client.setQueryData(sessionKeys.manifest('claude', '/l/a'), { revision: 'r' });
    client.setQueryData(sessionKeys.page('claude', '/l/a', 'r', 's', null), { text: 'p' });
    client.setQueryData(sessionKeys.page('claude', '/l/b', 'r', 's', null), { text: 'p' });
    return client;
  }
  const paths = (client: QueryClient, key: readonly unknown[]) => (client.getQueryData<SessionSummary[]>(key) ?? []).map((s) => s.path);
  const invalid = (client: QueryClient, key: readonly unknown[]) => client.getQueryState(key)?.isInvalidated;

  it('a rename from the screen retitles the row at once; from a tab it only invalidates', async () => {
    const client = seeded();
    await afterRename(client, 'claude', '/l/b', 'Nuevo', 'screen');
    expect(client.getQueryData<SessionSummary[]>(sessionKeys.all('claude'))?.[1]).toMatchObject({ title: 'Nuevo', titleSource: 'custom' });
    expect(invalid(client, sessionKeys.all('claude'))).toBe(true);
    expect(invalid(client, sessionKeys.ofWorktree('claude', '/w/2'))).toBe(true);
    expect(invalid(client, sessionKeys.ofWorktree('codex', '/w/1'))).toBe(false);

    const tab = seeded();
    await afterRename(tab, 'claude', '/l/b', 'Nuevo', 'tab');
    expect(tab.getQueryData<SessionSummary[]>(sessionKeys.all('claude'))?.[1].title).toBe('B');
    expect(invalid(tab, sessionKeys.all('claude'))).toBe(true);
  });

  it('a delete drops the path from the lists and its reads; the screen also drops the transcript', async () => {
    const tab = seeded();
    await afterDelete(tab, 'claude', '/l/a', 'tab');
    expect(paths(tab, sessionKeys.ofWorktree('claude', '/w/1'))).toEqual(['/l/b']);
    expect(paths(tab, sessionKeys.all('claude'))).toEqual(['/l/a', '/l/b', '/l/c']);
    expect(tab.getQueryData(sessionKeys.manifest('claude', '/l/a'))).toBeUndefined();
    expect(tab.getQueryData(sessionKeys.page('claude', '/l/a', 'r', 's', null))).toBeUndefined();
    expect(tab.getQueryData(sessionKeys.transcript('claude', '/l/a'))).toBeDefined();
    expect(paths(tab, sessionKeys.ofWorktree('codex', '/w/1'))).toEqual(['/l/a']);
    expect(invalid(tab, sessionKeys.all('claude'))).toBe(true);

    const screen = seeded();
    await afterDelete(screen, 'claude', '/l/a', 'screen');
    expect(paths(screen, sessionKeys.all('claude'))).toEqual(['/l/b', '/l/c']);
    expect(screen.getQueryData(sessionKeys.transcript('claude', '/l/a'))).toBeUndefined();
  });

  it('a bulk delete drops only the deleted paths from both lists', async () => {
    const client = seeded();
    await afterBulkDelete(client, 'claude', ['/l/a', '/l/c']);
    expect(paths(client, sessionKeys.all('claude'))).toEqual(['/l/b']);
    expect(paths(client, sessionKeys.ofWorktree('claude', '/w/1'))).toEqual(['/l/b']);
    expect(paths(client, sessionKeys.ofWorktree('claude', '/w/2'))).toEqual([]);
    expect(client.getQueryData(sessionKeys.page('claude', '/l/a', 'r', 's', null))).toBeUndefined();
    expect(client.getQueryData(sessionKeys.page('claude', '/l/b', 'r', 's', null))).toBeDefined();
    expect(invalid(client, sessionKeys.ofWorktree('claude', '/w/1'))).toBe(true);
  });
});
