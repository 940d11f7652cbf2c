import type { AppState } from '../../models/settings';
import type { TaskStore } from '../../lib/tasks/store';
import { readAppState } from '../../api/settings';
import type { Invoke } from '../../lib/commands';
import type { BootstrapRepo } from '../../models/repo';
import { findRegistrations, finishedState, isSelected, type Mode, type RepoRow } from './model';

export class RegistrationMissing extends Error {
  constructor(readonly repoName: string) {
    super(repoName);
  }
}

export interface FinishInput {
  mode: Mode;
  repos: BootstrapRepo[];
  rows: RepoRow[];
  root: string;
  reveal: boolean;
  locale: 'es' | 'en';
}

// Reads the settings state, looks up every repository the clones registered and writes the state
// in one save; a missing registration or a failed save rejects and nothing is written.
export async function finishWizard(
  input: FinishInput,
  deps: { invoke?: Invoke; tasks: TaskStore; save: (state: AppState) => Promise<unknown> },
): Promise<void> {
  const wanted =
    input.mode === 'blank'
      ? []
      : input.repos.flatMap((repo, i) => {
          const row = input.rows[i];
          if (!isSelected(repo, row)) return [];
          const task = row.taskId === null ? undefined : deps.tasks.get().tasks.get(row.taskId);
          return [{ dest: row.dest, outcome: task?.snapshot.outcome }];
        });
  const read = await readAppState(deps.invoke);
  const found = findRegistrations(read, wanted);
  if ('missing' in found) throw new RegistrationMissing(found.missing);
  await deps.save(finishedState(read, found.entries, { root: input.root.trim(), reveal: input.reveal, locale: input.locale }));
}
