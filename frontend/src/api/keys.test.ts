import { describe, expect, it } from 'vitest';
import { PERSISTED_PREFIXES } from '../lib/queries';
import { branchesQuery } from './repos';
import { allSessionsQuery } from './sessions';
import { appStateQuery, workspaceQuery } from './settings';
import { workflowQuery, workflowRepoStatusQuery } from './workflows';
import { worktreeKeys, worktreesLightQuery, worktreeStatusQuery } from './worktrees';

describe('query keys', () => {
  it.each([
    [worktreesLightQuery('r').queryKey, true],
    [worktreeStatusQuery('r', 'C:\\W\\a\\').queryKey, true],
    [branchesQuery('/r').queryKey, true],
    [workflowQuery('s').queryKey, true],
    [workflowRepoStatusQuery('s', 'd').queryKey, true],
    [workspaceQuery().queryKey, false],
    [appStateQuery().queryKey, false],
    [allSessionsQuery('claude').queryKey, false],
  ])('%j is kept across reloads: %s', (key, kept) => expect(PERSISTED_PREFIXES.has(String(key[0]))).toBe(kept));

  it('a status read sits under its repository and its normalised path', () => {
    const key = worktreeStatusQuery('r', 'C:\\W\\a\\').queryKey;
    expect(key.slice(0, 3)).toEqual([...worktreeKeys.statuses('r')]);
    expect(key).toEqual([...worktreeKeys.status('r', 'C:/W/a')]);
  });
});
