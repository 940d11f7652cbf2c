// Agent sessions: the lists, the sessions root, one Claude transcript, one Codex manifest and its
// pages, and the rename, delete and resume commands.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import type { ClaudeTranscript, SessionManifest, SessionSummary, SessionTool, TranscriptPage } from '../models/session';

export const sessionKeys = {
  all: (tool: string) => ['all_sessions', tool] as const,
  ofWorktreeAll: (tool: string) => ['sessions', tool] as const,
  ofWorktree: (tool: string, worktreePath: string) => ['sessions', tool, worktreePath] as const,
  root: (tool: string) => ['sessions_root', tool] as const,
  transcript: (tool: string, path: string) => ['session_transcript', tool, path] as const,
  manifest: (tool: string, path: string) => ['session_transcript_manifest', tool, path] as const,
  pagesOf: (tool: string, path: string) => ['session_transcript_page', tool, path] as const,
  page: (tool: string, path: string, revision: string, section: string, cursor: number | null) =>
    ['session_transcript_page', tool, path, revision, section, cursor] as const,
};

export const allSessionsQuery = (tool: string) =>
  queryOptions({
    queryKey: sessionKeys.all(tool),
    queryFn: () => invokeCommand<SessionSummary[]>('list_all_sessions', { tool }),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });

export const sessionsQuery = (tool: string, worktreePath: string) =>
  queryOptions({
    queryKey: sessionKeys.ofWorktree(tool, worktreePath),
    queryFn: () => invokeCommand<SessionSummary[]>('list_sessions', { tool, worktreePath }),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });

export const sessionsRootQuery = (tool: string) =>
  queryOptions({
    queryKey: sessionKeys.root(tool),
    queryFn: () => invokeCommand<string>('get_sessions_root_dir', { tool }),
    staleTime: Infinity,
  });

export const claudeTranscriptQuery = (path: string) =>
  queryOptions({
    queryKey: sessionKeys.transcript('claude', path),
    queryFn: () => invokeCommand<ClaudeTranscript>('read_session', { tool: 'claude', path }),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });

export const MANIFEST_KEEP_MS = 60_000;

export const manifestQuery = (path: string) =>
  queryOptions({
    queryKey: sessionKeys.manifest('codex', path),
    queryFn: () => invokeCommand<SessionManifest>('read_session_manifest', { tool: 'codex', path }),
    staleTime: Infinity,
    gcTime: MANIFEST_KEEP_MS,
    refetchOnWindowFocus: false,
  });

// Pages are read once, shown, and dropped: nothing of a page stays in the cache after use.
export const pageQuery = (path: string, revision: string, section: string, cursor: number | null) =>
  queryOptions({
    queryKey: sessionKeys.page('codex', path, revision, section, cursor),
    queryFn: () => invokeCommand<TranscriptPage>('read_session_page', { tool: 'codex', path, revision, section, cursor }),
    staleTime: Infinity,
    gcTime: 0,
    retry: false,
    refetchOnWindowFocus: false,
  });

export const renameSession = (tool: SessionTool, path: string, newTitle: string) =>
  invokeCommand<null>('rename_session', { tool, path, newTitle });

export const deleteSession = (tool: SessionTool, path: string) => invokeCommand<null>('delete_session', { tool, path });

// Answers the paths that could not be deleted.
export const deleteSessions = (tool: SessionTool, paths: string[]) => invokeCommand<string[]>('delete_sessions', { tool, paths });

export const continueSession = (tool: SessionTool, sessionId: string, cwd: string) =>
  invokeCommand<null>('continue_session', { tool, sessionId, cwd });
