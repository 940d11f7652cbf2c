// Cache upkeep after the session mutations: the lists change at once, the transcript reads of a
// deleted log go, and both lists are read again.
import type { QueryClient } from '@tanstack/react-query';
import { sessionKeys } from '../../api/sessions';
import type { SessionSummary, SessionTool } from '../../models/session';

export type SessionPlace = 'screen' | 'tab';

function invalidateLists(client: QueryClient, tool: SessionTool): Promise<unknown> {
  return Promise.all([
    client.invalidateQueries({ queryKey: sessionKeys.all(tool) }),
    client.invalidateQueries({ queryKey: sessionKeys.ofWorktreeAll(tool) }),
  ]);
}

const without = (gone: ReadonlySet<string>) => (list: SessionSummary[] | undefined) => (list ? list.filter((s) => !gone.has(s.path)) : list);

function dropFromLists(client: QueryClient, tool: SessionTool, gone: ReadonlySet<string>, all: boolean) {
  client.setQueriesData<SessionSummary[]>({ queryKey: sessionKeys.ofWorktreeAll(tool) }, without(gone));
  if (all) client.setQueryData<SessionSummary[]>(sessionKeys.all(tool), without(gone));
}

function dropReads(client: QueryClient, tool: SessionTool, path: string, transcript: boolean) {
  client.removeQueries({ queryKey: sessionKeys.manifest(tool, path), exact: true });
  client.removeQueries({ queryKey: sessionKeys.pagesOf(tool, path) });
  if (transcript) client.removeQueries({ queryKey: sessionKeys.transcript(tool, path), exact: true });
}

export function afterRename(client: QueryClient, tool: SessionTool, path: string, title: string, place: SessionPlace): Promise<unknown> {
  if (place === 'screen') {
    client.setQueryData<SessionSummary[]>(sessionKeys.all(tool), (list) =>
      list?.map((s) => (s.path === path ? { ...s, title, titleSource: 'custom' } : s)),
    );
  }
  return invalidateLists(client, tool);
}

export function afterDelete(client: QueryClient, tool: SessionTool, path: string, place: SessionPlace): Promise<unknown> {
  dropFromLists(client, tool, new Set([path]), place === 'screen');
  dropReads(client, tool, path, place === 'screen');
  return invalidateLists(client, tool);
}

export function afterBulkDelete(client: QueryClient, tool: SessionTool, deleted: readonly string[]): Promise<unknown> {
  dropFromLists(client, tool, new Set(deleted), true);
  for (const p of deleted) dropReads(client, tool, p, false);
  return invalidateLists(client, tool);
}
