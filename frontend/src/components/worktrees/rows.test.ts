import { afterEach, expect, it } from 'vitest';
import { workspaceQuery } from '../../api/settings';
import { createQueryClient } from '../../lib/queries';
import type { KorvaneBridge } from '../../platform/bridge';
import { readListingsAtStart } from './rows';

afterEach(() => {
  delete window.__KORVANE__;
});

const row = (repo: string, alias: string, half = false) => ({ repo_name: repo, repo_path: `/w/${repo}`, alias, path: `/w/${repo}/${alias}`, is_main: false, half_initialized: half });

it('reads every listing once the workspace answers, and each listing its status reads, before any view renders', async () => {
  const sent: string[] = [];
  let firstRun = false;
  const invoke = async (cmd: string, args: Record<string, unknown>) => {
    sent.push(cmd === 'get_worktree_status_cmd' ? `status ${String(args.worktreePath)}` : cmd === 'list_worktrees_light_cmd' ? `light ${String(args.repoName)}` : cmd);
    if (cmd === 'get_workspace') return { first_run: firstRun, repos: [{ name: 'api', path: '/w/api' }, { name: 'web', path: '/w/web' }] };
    if (cmd === 'list_worktrees_light_cmd') return args.repoName === 'api' ? [row('api', 'a'), row('api', 'half', true)] : [row('web', 'b')];
    return { ahead: 0, behind: 0, dirty: { modified: 0, staged: 0, untracked: 0 } };
  };
  window.__KORVANE__ = { core: { invoke }, event: { listen: async () => () => {} } } as unknown as KorvaneBridge;
  const client = createQueryClient();
  readListingsAtStart(client);
  await client.fetchQuery(workspaceQuery());
  await new Promise((r) => setTimeout(r, 20));
  expect(sent).toEqual(['get_workspace', 'light api', 'light web', 'status /w/api/a', 'status /w/web/b']);
  // a later answer of the workspace (a refocus) reads nothing more, even with nothing cached
  client.removeQueries({ queryKey: ['worktrees'] });
  await client.fetchQuery({ ...workspaceQuery(), staleTime: 0 });
  await new Promise((r) => setTimeout(r, 20));
  expect(sent.slice(5)).toEqual(['get_workspace']);

  // the first run has no listings to read
  sent.length = 0;
  firstRun = true;
  const fresh = createQueryClient();
  readListingsAtStart(fresh);
  await fresh.fetchQuery(workspaceQuery());
  await new Promise((r) => setTimeout(r, 20));
  expect(sent).toEqual(['get_workspace']);
});
