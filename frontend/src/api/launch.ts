// Starting external programs in a worktree: agents, terminals, the IDE, TortoiseGit and saved
// commands; the solution scan and its cache.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import type { SolutionEntry } from '../models/launch';

export const launchKeys = {
  tortoisegitSettings: () => ['tortoisegit-settings'] as const,
};

export const launchTool = (args: { repoName: string; toolName: string; worktreePath: string }) => invokeCommand<unknown>('launch_tool_cmd', { ...args });

export const openTerminal = (args: { repoName: string; alias: string; worktreePath: string }) => invokeCommand<unknown>('open_terminal_cmd', { ...args });

export const launchTortoiseGit = (args: { command: string; worktreePath: string }) => invokeCommand<unknown>('launch_tortoisegit_cmd', { ...args });

export const runRepoCommand = (args: { repoName: string; commandName: string; worktreePath: string; command: string }) =>
  invokeCommand<unknown>('run_repo_command_cmd', { ...args });

export const scanSolutions = (args: { worktreePath: string; repoName: string; forceScan: boolean }) =>
  invokeCommand<SolutionEntry[]>('scan_solutions_cmd', { ...args });

export const openPathInIde = (args: { path: string; command: string }) => invokeCommand<void>('open_path_in_ide_cmd', { ...args });

// Forgets the cached solution scans of these worktrees; null forgets every one.
export const invalidateSolutionCache = (worktreePaths: string[] | null) => invokeCommand<unknown>('invalidate_solution_cache_cmd', { worktreePaths });

export const tortoisegitSettingsQuery = () =>
  queryOptions({
    queryKey: launchKeys.tortoisegitSettings(),
    queryFn: () => invokeCommand<unknown>('get_tortoisegit_settings_status', {}),
    staleTime: 0,
    retry: false,
  });
