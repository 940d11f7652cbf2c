// Workflows as the listing answers them.
export interface WorkflowSummary {
  slug: string;
  name?: string;
  path?: string;
  folder?: string;
  color?: string | null;
  [k: string]: unknown;
}
