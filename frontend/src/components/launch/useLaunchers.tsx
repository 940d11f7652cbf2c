// The launch actions of one worktree for cards and the detail, with the dialogs and the menu they
// open. Those overlays are rendered inside the caller; their clicks never reach it.
import { useRef, useState, type ReactNode, type SyntheticEvent } from 'react';
import type { SolutionEntry } from '../../models/launch';
import { agentName, ideSteps, launchAgent, launchTortoiseGit, openInIde, openTerminal, runRepoCommand, type LaunchTarget, type TortoiseGitCommand } from '../../lib/launch';
import { useQueryClient } from '@tanstack/react-query';
import { settingsKeys } from '../../api/settings';
import type { AppState } from '../../models/settings';
import type { WorktreeRow } from '../worktrees/model';
import { RunCommandDialog } from './RunCommandDialog';
import { SolutionPicker } from './SolutionPicker';
import { TortoiseGitMenu } from './TortoiseGitMenu';

const stop = (e: SyntheticEvent) => e.stopPropagation();

// Openings in progress, by worktree: a second press while one runs is ignored.
const opening = new Set<string>();

export function launchTarget(row: Pick<WorktreeRow, 'repo_name' | 'path' | 'alias'>, title?: string | null): LaunchTarget & { rawAlias: string } {
  return { repoName: row.repo_name, worktreePath: row.path, alias: title?.trim() || row.alias, rawAlias: row.alias };
}

export function useLaunchers(row: Pick<WorktreeRow, 'repo_name' | 'path' | 'alias'>, title?: string | null) {
  // read when asked for, so that a card does not follow the settings
  const client = useQueryClient();
  const target = launchTarget(row, title);
  const [picking, setPicking] = useState<{ list: SolutionEntry[]; resolve: (s: SolutionEntry | null) => void } | null>(null);
  const [running, setRunning] = useState(false);
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const last = useRef(target);
  last.current = target;

  const ide = () => {
    const key = target.worktreePath;
    if (opening.has(key)) return;
    opening.add(key);
    const choose = (list: SolutionEntry[]) => new Promise<SolutionEntry | null>((resolve) => setPicking({ list, resolve }));
    void openInIde(ideSteps(target, client.getQueryData<AppState>(settingsKeys.appState()), choose)).finally(() => opening.delete(key));
  };
  const pick = (s: SolutionEntry | null) => {
    picking?.resolve(s);
    setPicking(null);
  };

  const overlays: ReactNode = (
    <span className="contents" onClick={stop} onPointerDown={stop} onKeyDown={stop} onDoubleClick={stop}>
      {picking && <SolutionPicker alias={target.alias} list={picking.list} onPick={pick} />}
      {running && (
        <RunCommandDialog
          repo={target.repoName}
          alias={target.alias}
          onClose={() => setRunning(false)}
          onRun={(c) => {
            setRunning(false);
            void runRepoCommand(last.current, c);
          }}
        />
      )}
      {menu && (
        <TortoiseGitMenu
          anchor={menu}
          onClose={() => setMenu(null)}
          onChoose={(c: TortoiseGitCommand) => {
            setMenu(null);
            void launchTortoiseGit(target.worktreePath, c);
          }}
        />
      )}
    </span>
  );

  return {
    agentName,
    claude: () => void launchAgent(target, 'claude'),
    codex: () => void launchAgent(target, 'codex'),
    terminal: () => void openTerminal(target),
    ide,
    command: () => setRunning(true),
    tortoisegit: (anchor: HTMLElement) => setMenu((m) => (m ? null : anchor)),
    overlays,
  };
}
