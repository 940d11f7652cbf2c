// A solution file found in a worktree.
export interface SolutionEntry {
  abs_path: string;
  rel_path: string;
  name: string;
  preloaded: boolean;
}
