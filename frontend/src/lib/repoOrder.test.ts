import { describe, expect, it } from 'vitest';
import type { AppState } from '../models/settings';
import { removeFromActiveMode, reorderRepos } from './repoOrder';

const state = (active: string | null): AppState => ({
  revision: 1,
  repos: [
    { name: 'a', enabled: true },
    { name: 'h', enabled: false },
    { name: 'b', enabled: true },
    { name: 'c', enabled: true },
  ],
  repo_modes: { active_id: active, modes: [{ id: 'm', name: 'Mode', repos: ['c', 'gone', 'a'] }] },
});

describe('sidebar reorder', () => {
  it('moves visible repositories through their slots and keeps hidden ones in place', () => {
    const next = reorderRepos(state(null), ['c', 'a', 'b']);
    expect((next.repos as { name: string }[]).map((r) => r.name)).toEqual(['c', 'h', 'a', 'b']);
  });

  it('reorders the active mode even when it names a repository that no longer exists', () => {
    const next = reorderRepos(state('m'), ['a', 'c']);
    expect(next.repo_modes?.modes?.[0].repos).toEqual(['a', 'gone', 'c']);
  });

  it('changes nothing when the sets differ or the order is the same', () => {
    const s = state(null);
    expect(reorderRepos(s, ['a', 'b'])).toBe(s);
    expect(reorderRepos(s, ['a', 'b', 'c'])).toBe(s);
  });

  it('removes a repository from the active mode only', () => {
    expect(removeFromActiveMode(state('m'), 'c').repo_modes?.modes?.[0].repos).toEqual(['gone', 'a']);
    const s = state(null);
    expect(removeFromActiveMode(s, 'c')).toBe(s);
  });
});
