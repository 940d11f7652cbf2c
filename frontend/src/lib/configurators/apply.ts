// The apply wizard's rules: its steps, the input list, the worktree chosen per target, the step
// checks and the plan it sends.
import type { ConfiguratorApplyPlan, ConfiguratorInfo, CredentialPresence, InputSpec } from '../../models/configurator';
import type { TaskStatus } from '../../models/task';
import { repoForTarget } from './screen';
import type { Values } from './forms';

export type ApplyStep = 'detect' | 'inputs' | 'targets' | 'summary' | 'run';

export function applySteps(info: ConfiguratorInfo): ApplyStep[] {
  return [...(info.manifest.detect ? (['detect'] as const) : []), 'inputs', 'targets', 'summary', 'run'];
}

// The manifest's inputs, then the detection's fallback inputs.
export function applyInputs(info: ConfiguratorInfo): InputSpec[] {
  return [...(info.manifest.inputs ?? []), ...(info.manifest.detect?.fallback ?? [])];
}

export interface WorktreeChoice {
  path: string;
  alias: string;
  is_main: boolean;
}

// The worktree each target starts on: the preset's (its keys matched to targets without case),
// else the repository's main worktree, else its first one, once its list is there.
export function initialTargets(
  targets: readonly string[],
  preset: Readonly<Record<string, string>> | undefined,
  worktreesOf: (target: string) => readonly WorktreeChoice[] | undefined,
): Record<string, string> {
  const out: Record<string, string> = {};
  const presetKeys = Object.keys(preset ?? {});
  for (const target of targets) {
    const key = presetKeys.find((k) => k.toLowerCase() === target.toLowerCase());
    if (key !== undefined) {
      out[target] = preset![key];
      continue;
    }
    const list = worktreesOf(target);
    const pick = list?.find((w) => w.is_main) ?? list?.[0];
    if (pick) out[target] = pick.path;
  }
  return out;
}

export function targetsValid<R extends { name: string }>(targets: readonly string[], repos: readonly R[], map: Readonly<Record<string, string>>): boolean {
  return targets.every((t) => repoForTarget(t, repos) !== undefined && (map[t] ?? '') !== '');
}

// The inspection passes when it answered, is not asking again and every declared key is present.
export function credentialsValid(declared: number, inspection: { data: CredentialPresence[] | undefined; isSuccess: boolean; isFetching: boolean }): boolean {
  if (declared === 0) return true;
  return inspection.isSuccess && !inspection.isFetching && (inspection.data ?? []).every((c) => c.present);
}

export function applyPlan(info: ConfiguratorInfo, values: Values, targets: Readonly<Record<string, string>>, credentialsPath: string): ConfiguratorApplyPlan {
  const declared = (info.manifest.credentials ?? []).length > 0;
  return {
    configurator_id: info.id,
    values: { ...values },
    target_worktrees: Object.fromEntries(info.targets.map((t) => [t, targets[t] ?? ''])),
    credentials_file: declared ? credentialsPath.trim() : null,
  };
}

export type RunPhase = 'idle' | 'queued' | 'running' | 'completed' | 'failed' | 'cancelled';

// The wizard's run phase from its runner: a start that failed is a failed run; a start that has an
// id but no snapshot yet counts as queued.
export function runPhase(r: { taskId: number | null; status: string }, starting: boolean): RunPhase {
  if (r.status === 'failed' && r.taskId === null) return 'failed';
  if (r.taskId === null) return starting ? 'queued' : 'idle';
  const s = r.status as TaskStatus | 'idle';
  return s === 'idle' ? 'queued' : s;
}

// The stepper goes to a step while nothing started and every step before it is valid.
export function canJump(target: number, started: boolean, valid: (i: number) => boolean): boolean {
  if (started) return false;
  for (let i = 0; i < target; i++) if (!valid(i)) return false;
  return true;
}
