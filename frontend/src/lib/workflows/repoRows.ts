// Console rows keyed by repository, in order of first appearance, each gathering a log.
import type { StepRowData } from '../tasks/rows';

export function repoRowSet() {
  const rows = new Map<string, { row: StepRowData; log: string[] }>();
  return {
    of(repo: string) {
      let r = rows.get(repo);
      if (!r) {
        r = { row: { key: `repo-${repo}`, status: 'running', label: repo }, log: [] };
        rows.set(repo, r);
      }
      return r;
    },
    // The rows with their logs as output, then the trailing ones.
    done(trailing: readonly StepRowData[]): StepRowData[] {
      return [...[...rows.values()].map((r) => (r.log.length > 0 ? { ...r.row, output: r.log.join('\n') } : r.row)), ...trailing];
    },
  };
}
