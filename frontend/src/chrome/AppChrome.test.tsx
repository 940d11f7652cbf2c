import { act, cleanup, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { App } from '../App';
import { followRename } from '../dialogs/repo/save';
import { createQueryClient } from '../lib/queries';
import { navigate, navStore, setRepoDialog } from '../lib/navigation';
import type { KorvaneBridge } from '../platform/bridge';
import { renderInApp } from '../testing/render';

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
  navStore.set((s) => ({ ...s, view: { kind: 'home' }, repoDialog: null }));
});

const workspace = (name: string) => ({ work_root: '/w', first_run: false, repos: [{ name, path: `/w/repos/${name}`, appearance: null }] });

// the rename reports and the dialog closes, or the dialog closes on a list that lost the repository
it.each([
  ['the new name', true, { kind: 'repo', repo: 'delta' }],
  ['home', false, { kind: 'home' }],
])('keeps a repository view whose name changes while its edit dialog is open, then goes to %s', async (_, reported, after) => {
  let onDisk = 'alpha';
  window.__KORVANE__ = {
    core: {
      invoke: async (cmd: string) => {
        if (cmd === 'get_workspace') return workspace(onDisk);
        if (cmd === 'get_app_state') return { revision: 1, root: '/w', repos: [{ name: 'alpha' }] };
        throw { code: 'internal', context: cmd, cause: 'not here' };
      },
    },
    event: { listen: async () => () => {} },
  } as unknown as KorvaneBridge;
  const client = createQueryClient();
  renderInApp(<App />, client);
  await screen.findAllByText('alpha');
  act(() => navigate({ kind: 'repo', repo: 'alpha' }));
  act(() => setRepoDialog({ kind: 'edit', repo: 'alpha' }));
  // no read of the old list is left to answer after the change below
  await waitFor(() => expect(client.isFetching({ queryKey: ['workspace'] })).toBe(0));
  // a list read answered between the rename's save and its report
  onDisk = 'delta';
  await act(async () => {
    client.setQueryData(['workspace'], workspace('delta'));
    await new Promise((r) => setTimeout(r, 100));
  });
  expect(navStore.get().view).toEqual({ kind: 'repo', repo: 'alpha' });
  act(() => {
    if (reported) followRename(client, 'alpha', 'delta', '/w/repos/delta');
    setRepoDialog(null);
  });
  await waitFor(() => expect(navStore.get().view).toEqual(after));
  await new Promise((r) => setTimeout(r, 100));
  expect(navStore.get().view).toEqual(after);
});
