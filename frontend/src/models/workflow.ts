// Workflows as the listing, the type catalogue and the status command answer them.
export interface WorkflowRepoSummary {
  name: string;
  dir?: string;
  branch?: string | null;
  [k: string]: unknown;
}

export interface WorkflowSummary {
  slug: string;
  name?: string;
  type_id?: string;
  type_name?: string;
  context?: string;
  path?: string;
  folder?: string;
  color?: string | null;
  created_at?: string;
  status?: 'creating' | 'ready' | string;
  repos?: WorkflowRepoSummary[];
  tralvex_pending?: boolean;
  session_count?: number;
  last_session_activity?: number | null;
  [k: string]: unknown;
}

export interface InvalidWorkflow {
  dir_name: string;
  error: unknown;
}

export interface WorkflowList {
  root?: string;
  workflows: WorkflowSummary[];
  invalid: InvalidWorkflow[];
}

export type TypesState = 'available' | 'missing' | 'unreadable' | 'incompatible';

export interface WorkflowsStatus {
  tralvex_detected: boolean;
  types_state: TypesState | string;
  workflows_root: string;
}

export interface SuggestedRepo {
  name: string;
  origin_url: string;
  required: boolean;
  default_base: string | null;
  resolved_name: string | null;
  resolved_path: string | null;
}

export interface WorkflowType {
  id: string;
  context: string;
  name: string;
  description: string;
  version?: number;
  suggested_repos: SuggestedRepo[];
}

export interface WorkflowAppearance {
  title: string | null;
  color: string | null;
  pr_url: string | null;
}

// One workflow as the detail reads it.
export interface WorkflowManifestRepo {
  name: string;
  main_repo_path: string;
  dir: string;
  branch?: string;
  base_branch?: string;
  [k: string]: unknown;
}

export interface WorkflowManifest {
  name: string;
  slug: string;
  type_id?: string;
  type_name?: string;
  status: 'ready' | 'creating' | string;
  docs_dir?: string;
  repos: WorkflowManifestRepo[];
  [k: string]: unknown;
}

export interface WorkflowRepoDetail {
  name: string;
  dir: string;
  branch: string;
  base_branch: string;
  required: boolean;
  created: boolean;
  main_repo_missing: boolean;
  path: string;
  [k: string]: unknown;
}

export interface WorkflowDetail {
  path: string;
  docs_files: number;
  manifest: WorkflowManifest;
  repos: WorkflowRepoDetail[];
}

export interface WorkflowDoc {
  name: string;
  rel_path: string;
  is_dir: boolean;
  extension: string;
  size_bytes?: number;
  modified_epoch: number;
  child_count?: number;
}
