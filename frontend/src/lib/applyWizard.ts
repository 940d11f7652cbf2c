// The hand-off to the configurator apply wizard: pickers ask for it here and the wizard's host
// answers. Until a host is registered a request is only logged.
import { logFrontendEvent } from '../api/diagnostics';
import type { WorkspaceRepo } from '../models/settings';

export interface ApplyWizardRequest {
  configurator: unknown;
  // target name -> worktree path
  targets: Record<string, string>;
  repos: WorkspaceRepo[];
}

let host: ((r: ApplyWizardRequest) => void) | null = null;

export function setApplyWizardHost(fn: ((r: ApplyWizardRequest) => void) | null): void {
  host = fn;
}

export function openApplyWizard(r: ApplyWizardRequest): void {
  if (host) host(r);
  else void logFrontendEvent('warn', 'configurators', 'apply wizard not available');
}
