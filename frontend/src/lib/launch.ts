// Starting external programs in a worktree: agents, terminals, the IDE, TortoiseGit and the saved
// commands, each with its toasts.
import type { SolutionEntry } from '../models/launch';
import * as launchApi from '../api/launch';
import { presentError } from './errors';
import { t } from './i18n';
import type { AppState } from '../models/settings';
import { queryClient } from './queries';
import { errorToast, toast } from './toast';
import { opener } from '../platform/bridge';
import { settingsKeys } from '../api/settings';

export interface LaunchTarget {
  repoName: string;
  worktreePath: string;
  alias: string; // as shown: the appearance title, else the alias
}

export function defaultIde(state: AppState | undefined): string {
  const v = typeof state?.default_ide === 'string' ? state.default_ide.trim() : '';
  return v === '' ? 'code' : v;
}

export function agentName(tool: string): string {
  if (tool === 'claude') return 'Claude Code';
  if (tool === 'codex') return 'OpenAI Codex';
  return tool;
}

function launch(id: string, loading: string, done: string, failed: (m: string) => string, run: () => Promise<unknown>): Promise<boolean> {
  toast.loading(loading, { id });
  return Promise.resolve()
    .then(run)
    .then(
    () => {
      toast.success(done, { id });
      return true;
    },
    (e) => {
      errorToast(e, failed, { id });
      return false;
    },
  );
}

export function launchAgent(target: LaunchTarget, tool: 'claude' | 'codex'): Promise<boolean> {
  const name = agentName(tool);
  return launch(
    `launch-${tool}-${target.worktreePath}`,
    t('commands.launch.agentOpening', { tool: name }),
    t('commands.launch.agentOpened', { tool: name, alias: target.alias }),
    (message) => t('commands.launch.agentFailed', { tool: name, message }),
    () => launchApi.launchTool({ repoName: target.repoName, toolName: tool, worktreePath: target.worktreePath }),
  );
}

export function openTerminal(target: LaunchTarget & { rawAlias: string }): Promise<boolean> {
  return launch(
    `launch-terminal-${target.worktreePath}`,
    t('commands.launch.terminalOpening'),
    t('commands.launch.terminalOpened', { alias: target.alias }),
    (message) => t('commands.launch.terminalFailed', { message }),
    () => launchApi.openTerminal({ repoName: target.repoName, alias: target.rawAlias, worktreePath: target.worktreePath }),
  );
}

export type TortoiseGitCommand = 'commit' | 'push' | 'log' | 'rebase';

export function launchTortoiseGit(worktreePath: string, command: TortoiseGitCommand): Promise<boolean> {
  return launch(
    `launch-tortoisegit-${worktreePath}`,
    t('tortoisegit.opening'),
    t('tortoisegit.opened'),
    (message) => t('tortoisegit.failed', { message }),
    () => launchApi.launchTortoiseGit({ command, worktreePath }),
  ).finally(() => void queryClient.invalidateQueries({ queryKey: settingsKeys.appState() }));
}

export function runRepoCommand(target: LaunchTarget, command: { name: string; command: string }): Promise<boolean> {
  return launch(
    `run-command-${target.worktreePath}`,
    t('commands.launch.running', { name: command.name }),
    t('commands.launch.ran', { name: command.name, alias: target.alias }),
    (message) => t('commands.launch.runFailed', { name: command.name, message }),
    () =>
      launchApi.runRepoCommand({
        repoName: target.repoName,
        commandName: command.name,
        worktreePath: target.worktreePath,
        command: command.command,
      }),
  );
}

export interface IdeSteps {
  scan(force: boolean): Promise<SolutionEntry[]>;
  openFile(path: string): Promise<void>;
  openFolder(): Promise<void>;
  // Several solutions: the one the user chose, or null when the choice was dropped.
  choose(list: SolutionEntry[]): Promise<SolutionEntry | null>;
  ide: string;
  toastId: string;
}

const messageOf = (e: unknown) => presentError(e).message || String(e);

// Opens the worktree's solution, or its folder in the IDE when it has none. A preloaded entry that
// fails to open asks for one fresh scan; no opening asks twice.
export async function openInIde(steps: IdeSteps): Promise<void> {
  const id = steps.toastId;
  let forced = false;
  const scan = async (force: boolean): Promise<SolutionEntry[] | null> => {
    toast.loading(t('commands.ide.searching'), { id });
    try {
      return await steps.scan(force);
    } catch (e) {
      errorToast(e, (message) => t('commands.ide.scanFailed', { message }), { id });
      return null;
    }
  };
  let list = await scan(false);
  while (list) {
    if (list.length === 0) {
      toast.success(t('commands.ide.noSolution'), { id });
      try {
        await steps.openFolder();
      } catch (e) {
        errorToast(e, (message) => t('commands.ide.folderFailed', { ide: steps.ide, message }), { id });
      }
      return;
    }
    let pick: SolutionEntry | null = list[0];
    if (list.length > 1) {
      toast.dismiss(id);
      pick = await steps.choose(list);
      if (!pick) return;
    }
    try {
      await steps.openFile(pick.abs_path);
      toast.dismiss(id);
      return;
    } catch (e) {
      if (pick.preloaded && !forced) {
        forced = true;
        list = await scan(true);
        continue;
      }
      toast.error(t('commands.ide.openFailed', { message: messageOf(e) }), { id });
      return;
    }
  }
}

// The IDE steps of one worktree through the real commands and the system opener.
export function ideSteps(target: LaunchTarget, state: AppState | undefined, choose: IdeSteps['choose']): IdeSteps {
  const ide = defaultIde(state);
  return {
    ide,
    toastId: `ide-${target.worktreePath}`,
    choose,
    scan: (force) => launchApi.scanSolutions({ worktreePath: target.worktreePath, repoName: target.repoName, forceScan: force }),
    openFile: (path) => opener.openPath(path),
    openFolder: () => launchApi.openPathInIde({ path: target.worktreePath, command: ide }),
  };
}
