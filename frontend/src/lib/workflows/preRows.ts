// Rows the creation wizard shows before its task's rows: what the base check reported.
import { asFetchFallback } from '../worktreeDialogs';
import type { StepRowData } from '../tasks/rows';
import type { BaseReports } from './wizard';

type Tr = (key: string, values?: Record<string, unknown>) => string;

export function preRows(r: BaseReports, t: Tr): StepRowData[] {
  const out: StepRowData[] = [];
  r.fallbacks.forEach(({ repo, fallback }, i) => {
    const fb = asFetchFallback(fallback);
    if (!fb) return;
    const collided = fb.collided.length > 0;
    const label = collided
      ? t('wizard.console.fetchCollisionLabel', { branches: fb.collided.map((b) => `origin/${b}`).join(', ') })
      : t('wizard.console.fetchFallbackLabel', { branch: fb.branch });
    let output = `${fb.error}\n\n${t(collided ? 'wizard.console.fetchCollisionHint' : 'wizard.console.fetchFallbackHint')}`;
    if (fb.heal_error) output += `\n\n${fb.heal_error}`;
    out.push({ key: `pre-fallback-${i}`, status: 'warn', label, sub: repo, output });
  });
  r.twins.forEach(({ repo, branch, twins }, i) => {
    out.push({ key: `pre-twin-${i}`, status: 'warn', label: t('wizard.console.caseTwinLine', { branch, twins: twins.join(', ') }), sub: repo });
  });
  return out;
}
