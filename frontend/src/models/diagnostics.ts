// The log folder read and the agent-policy status.

export interface LogDir {
  path?: string | null;
  file: string;
  file_exists: boolean;
}

export type PolicyState = 'inactive' | 'applied' | 'pending' | 'blocked';

export interface PolicyRepoStatus {
  repo_name?: string | null;
  repo_path: string;
  error?: unknown;
  status?: { state: PolicyState; reason?: string | null; paths?: string[] } | null;
}

export interface PolicyStatuses {
  version: number;
  checking: boolean;
  error?: unknown;
  repos: PolicyRepoStatus[];
}
