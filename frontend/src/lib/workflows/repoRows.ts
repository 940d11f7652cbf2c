// Console rows keyed by repository, in order of first appearance, each gathering a log, then the
// trailing rows; `repo_started` and `repo_log` are handled here, the rest by the caller.
import { obj, str, type Obj } from '../payload';
import type { StepRowData } from '../tasks/rows';

export interface RepoRow {
  row: StepRowData;
  log: string[];
}

export function repoRows(payloads: readonly unknown[], handle: (p: Obj, rowOf: (repo: string) => RepoRow, trailing: StepRowData[]) => void): StepRowData[] {
  const rows = new Map<string, RepoRow>();
  const trailing: StepRowData[] = [];
  const rowOf = (repo: string) => {
    let r = rows.get(repo);
    if (!r) {
      r = { row: { key: `repo-${repo}`, status: 'running', label: repo }, log: [] };
      rows.set(repo, r);
    }
    return r;
  };
  for (const raw of payloads) {
    const p = obj(raw);
    if (p.type === 'repo_started') rowOf(str(p.repo)).row.sub = str(p.dir);
    else if (p.type === 'repo_log') rowOf(str(p.repo)).log.push(str(p.line));
    else handle(p, rowOf, trailing);
  }
  return [...[...rows.values()].map((r) => (r.log.length > 0 ? { ...r.row, output: r.log.join('\n') } : r.row)), ...trailing];
}
