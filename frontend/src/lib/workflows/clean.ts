// The workflow clean: its console rows and the reading of its estimate.
import { formatBytes } from '../i18n';
import { obj, str } from '../payload';
import { repoRows } from './repoRows';
import type { StepRowData } from '../tasks/rows';

type Tr = (key: string, values?: Record<string, unknown>) => string;

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function cleanRows(payloads: readonly unknown[], t: Tr): StepRowData[] {
  return repoRows(payloads, (p, rowOf, trailing) => {
    switch (p.type) {
      case 'repo_completed': {
        const r = rowOf(str(p.repo));
        const skipped = num(p.skipped);
        const freed = formatBytes(num(p.bytes_freed));
        r.row.status = skipped > 0 ? 'warn' : 'ok';
        r.row.sub = freed;
        r.log.push(t('workflows.console.cleanRepoSummary', { files: num(p.files), dirs: num(p.dirs), freed }));
        if (num(p.recycled) > 0) r.log.push(t('workflows.console.cleanRepoRecycled', { count: num(p.recycled), bytes: formatBytes(num(p.bytes_recycled)) }));
        if (skipped > 0) r.log.push(t('workflows.console.cleanRepoSkipped', { count: skipped }));
        break;
      }
      case 'repo_failed': {
        const r = rowOf(str(p.repo));
        r.row.status = 'fail';
        r.log.push(str(p.error));
        break;
      }
      case 'completed': {
        const freed = formatBytes(num(p.total_bytes_freed));
        const recycled = num(p.total_bytes_recycled);
        trailing.push({
          key: 'total',
          status: 'ok',
          label: recycled > 0 ? t('workflows.console.cleanCompletedRecycled', { freed, recycled: formatBytes(recycled) }) : t('workflows.console.cleanCompleted', { freed }),
        });
        break;
      }
      case 'failed':
        trailing.push({ key: 'failed', status: 'fail', label: t('workflows.console.failed'), output: str(p.error) });
        break;
    }
  });
}

export interface EstimateLine {
  dir: string;
  repo_name: string;
  entries: number;
  bytes: number;
}

export function readCleanEstimate(v: unknown): EstimateLine[] {
  const repos = obj(v).repos;
  return Array.isArray(repos) ? repos.map((r) => ({ dir: str(obj(r).dir), repo_name: str(obj(r).repo_name), entries: num(obj(r).entries), bytes: num(obj(r).bytes) })) : [];
}

export const nothingToClean = (lines: readonly EstimateLine[]): boolean => lines.every((l) => l.entries === 0);
