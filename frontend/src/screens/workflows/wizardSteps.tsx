// The five steps of the workflow creation wizard.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/AppDialog';
import { BranchPicker, type BranchInfo } from '../../components/BranchPicker';
import { Spinner } from '../../components/Icons';
import { Amber } from '../../dialogs/workflow/frame';
import { quickChips } from '../../lib/createWorktree';
import { errorText } from '../../lib/errors';
import { toNativePath } from '../../lib/paths';
import { pathAdvisory, type SlugIssue } from '../../lib/workflows/slug';
import { displayName, effectiveBranch, enabledRepos, isResolved, type WizardState, type WorktreeLike } from '../../lib/workflows/wizard';
import type { SuggestedRepo, WorkflowType } from '../../models/workflow';

const field = 'h-8 w-full rounded-md border border-border bg-input px-2 font-mono text-[12.5px]';
type Patch = (edit: (s: WizardState) => WizardState) => void;

const Chip = ({ children, tone = 'plain' }: { children: ReactNode; tone?: 'plain' | 'warn' }) => (
  <span className={`rounded-full border px-1.5 text-[10.5px] ${tone === 'warn' ? 'border-warning/50 text-warning' : 'border-border text-muted-foreground'}`}>{children}</span>
);

// Folder shown as root, separator, slug and a trailing separator.
export function folderText(root: string, slug: string): string {
  const native = toNativePath(root);
  const sep = native.includes('\\') ? '\\' : '/';
  return `${native.replace(/[\\/]+$/, '')}${sep}${slug}${sep}`;
}

export function TypeStep({ types, loading, error, onRetry, value, onPick }: { types: WorkflowType[] | undefined; loading: boolean; error: unknown; onRetry: () => void; value: string | null; onPick: (t: WorkflowType) => void }) {
  const { t } = useTranslation();
  if (loading) return <p className="m-0 flex items-center gap-2 text-muted-foreground"><Spinner size={12} /> {t('workflows.wizard.typesLoading')}</p>;
  if (error)
    return (
      <Amber testId="types-error">
        {t('workflows.wizard.typesError', { message: errorText(error) })}
        <span className="mt-1.5 flex">
          <Button className="h-6 px-2 text-[11px]" onClick={onRetry}>{t('workflows.wizard.typesRetry')}</Button>
        </span>
      </Amber>
    );
  if (!types || types.length === 0) return <p className="m-0 text-muted-foreground">{t('workflows.wizard.typesEmpty')}</p>;
  return (
    <div className="flex flex-col gap-2">
      <p className="m-0 text-muted-foreground">{t('workflows.wizard.typeLead')}</p>
      <div className="grid grid-cols-2 gap-2">
        {types.map((ty) => (
          <button
            key={ty.id}
            type="button"
            data-testid="type-card"
            aria-pressed={value === ty.id}
            onClick={() => onPick(ty)}
            className={`flex flex-col gap-1 rounded-[var(--radius)] border px-3 py-2 text-left ${value === ty.id ? 'border-primary bg-primary/10' : 'border-border bg-background hover:border-ring/60'}`}
          >
            <span className="text-[13px] font-semibold">{ty.name}</span>
            {ty.description && <span className="text-[11.5px] text-muted-foreground">{ty.description}</span>}
            <span className="flex flex-wrap gap-1">
              {ty.suggested_repos.map((r) => (
                <Chip key={r.name}>{displayName(r)}</Chip>
              ))}
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}

export function NameStep({ s, patchName, patchSlug, issue, root, repoNames }: { s: WizardState; patchName: (v: string) => void; patchSlug: (v: string) => void; issue: SlugIssue | null; root: string | undefined; repoNames: string[] }) {
  const { t } = useTranslation();
  const shown = issue !== null && (issue.kind === 'taken' || s.name !== '' || s.slugTouched);
  const message = issue ? t(`workflows.wizard.slugError.${issue.kind}`, issue as Record<string, unknown>) : '';
  return (
    <div className="flex flex-col gap-3">
      <label className="flex flex-col gap-1">
        <span className="text-[11.5px] font-semibold text-muted-foreground">{t('workflows.wizard.nameLabel')}</span>
        <input autoFocus data-testid="wf-name" className={field} maxLength={50} value={s.name} onChange={(e) => patchName(e.target.value)} />
        <span className="text-[11px] text-faint">{t('workflows.wizard.nameHint')}</span>
      </label>
      <label className="flex flex-col gap-1">
        <span className="text-[11.5px] font-semibold text-muted-foreground">{t('workflows.wizard.slugLabel')}</span>
        <span className="flex items-center gap-1 font-mono text-[12px]">
          <span className="text-muted-foreground">{root ? folderText(root, '').slice(0, -1) : ''}</span>
          <input data-testid="wf-slug" aria-invalid={shown} className={`${field} ${shown ? 'border-destructive' : ''}`} value={s.slug} onChange={(e) => patchSlug(e.target.value)} />
          <span className="text-muted-foreground">{root?.includes('\\') ? '\\' : '/'}</span>
        </span>
        {shown ? <span className="text-[11px] text-[#fca5a5]" data-testid="slug-error">{message}</span> : <span className="text-[11px] text-faint">{t('workflows.wizard.slugHint')}</span>}
      </label>
      {pathAdvisory(root, s.slug, repoNames) && <Amber testId="path-advisory">{t('workflows.wizard.maxPathAdvisory')}</Amber>}
    </div>
  );
}

export function ReposStep({ s, type, patch, reusable, onClone }: { s: WizardState; type: WorkflowType; patch: Patch; reusable: (r: SuggestedRepo) => WorktreeLike[]; onClone: (r: SuggestedRepo) => void }) {
  const { t } = useTranslation();
  if (type.suggested_repos.length === 0) return <p className="m-0 text-muted-foreground" data-testid="no-repos">{t('workflows.wizard.noRepos')}</p>;
  const set = (name: string, edit: Partial<WizardState['repos'][string]>) => patch((st) => ({ ...st, repos: { ...st.repos, [name]: { ...st.repos[name], ...edit } } }));
  return (
    <div className="flex flex-col gap-2">
      <p className="m-0 text-muted-foreground">{t('workflows.wizard.reposLead')}</p>
      {type.suggested_repos.map((r) => {
        const c = s.repos[r.name] ?? { enabled: false, reuse: false, reusePath: '' };
        const resolved = isResolved(r);
        const options = resolved ? reusable(r) : [];
        return (
          <div key={r.name} data-testid="wf-repo-row" data-repo={r.name} className="flex flex-col gap-1.5 rounded-[var(--radius)] border border-border bg-background px-3 py-2">
            <div className="flex items-center gap-2">
              <input type="checkbox" data-testid="wf-repo-enabled" aria-label={displayName(r)} checked={c.enabled} disabled={r.required} title={r.required ? t('workflows.wizard.requiredTooltip') : undefined} onChange={(e) => set(r.name, { enabled: e.target.checked })} />
              <span className="font-semibold">{displayName(r)}</span>
              <Chip>{t('workflows.wizard.suggestedChip')}</Chip>
              {!resolved && <Chip tone="warn">{t('workflows.wizard.notCloned')}</Chip>}
              <span className="min-w-0 flex-1 truncate text-right font-mono text-[11px] text-muted-foreground">{r.resolved_path ? toNativePath(r.resolved_path) : r.origin_url}</span>
              {!resolved && (
                <Button className="h-6 px-2 text-[11px]" data-testid="wf-repo-clone" onClick={() => onClone(r)}>
                  {t('workflows.wizard.clone')}
                </Button>
              )}
            </div>
            {c.enabled && !resolved && <span className="text-[11px] text-warning">{t('workflows.wizard.notClonedHint')}</span>}
            {c.enabled && resolved && (
              <>
                <label className="flex items-center gap-2 text-[12px]">
                  <input type="checkbox" data-testid="wf-repo-reuse" checked={c.reuse} onChange={(e) => set(r.name, { reuse: e.target.checked, reusePath: '' })} />
                  {t('workflows.wizard.reuseToggle')}
                </label>
                {c.reuse &&
                  (options.length === 0 ? (
                    <span className="text-[11px] text-muted-foreground">{t('workflows.wizard.reuseEmpty')}</span>
                  ) : (
                    <select data-testid="wf-repo-reuse-pick" className={field} value={c.reusePath} onChange={(e) => set(r.name, { reusePath: e.target.value })}>
                      <option value="">{t('workflows.wizard.reusePlaceholder')}</option>
                      {options.map((w) => (
                        <option key={w.path} value={w.path}>{`${w.alias} - ${w.branch}`}</option>
                      ))}
                    </select>
                  ))}
                {c.reuse && c.reusePath !== '' && <Amber>{t('workflows.wizard.reuseNotice')}</Amber>}
              </>
            )}
          </div>
        );
      })}
    </div>
  );
}

export interface BranchRepoView {
  repo: SuggestedRepo;
  branches: BranchInfo[] | undefined;
  loading: boolean;
  empty: boolean;
  taken: boolean;
  head: string | null;
  favorites: string[];
  reuseBranch: string | null;
}

export function BranchesStep({ s, patch, views }: { s: WizardState; patch: Patch; views: BranchRepoView[] }) {
  const { t } = useTranslation();
  const setB = (name: string, edit: Partial<WizardState['branches'][string]>) => patch((st) => ({ ...st, branches: { ...st.branches, [name]: { ...(st.branches[name] ?? { base: null, branch: null }), ...edit } } }));
  return (
    <div className="flex flex-col gap-3">
      <label className="flex items-center gap-2">
        <input type="checkbox" data-testid="wf-fetch-first" checked={s.fetchFirst} onChange={(e) => patch((st) => ({ ...st, fetchFirst: e.target.checked }))} />
        <span>{t('workflows.wizard.fetchFirst')}</span>
        <span className="font-mono text-[11px] text-muted-foreground">{t('workflows.wizard.fetchHint')}</span>
      </label>
      {views.map((v) => {
        const name = v.repo.name;
        const label = displayName(v.repo);
        if (v.reuseBranch !== null)
          return (
            <div key={name} data-testid="wf-branch-row" data-repo={name} className="flex items-center gap-2 rounded-[var(--radius)] border border-border bg-background px-3 py-2">
              <span className="font-semibold">{label}</span>
              <span className="font-mono text-[12px]">{v.reuseBranch}</span>
              <span className="text-[11px] text-muted-foreground">{t('workflows.wizard.keepsBranch')}</span>
            </div>
          );
        const c = s.branches[name] ?? { base: null, branch: null };
        const chips = quickChips(v.head, [], [], v.favorites, v.branches);
        return (
          <div key={name} data-testid="wf-branch-row" data-repo={name} className="flex flex-col gap-2 rounded-[var(--radius)] border border-border bg-background px-3 py-2">
            <span className="font-semibold">{label}</span>
            {v.empty ? (
              <Amber>{t('workflows.wizard.emptyRepoNotice')}</Amber>
            ) : (
              <>
                {chips.length > 0 && (
                  <div className="flex flex-wrap gap-1">
                    {chips.map((ch) => (
                      <button key={ch.name} type="button" disabled={!ch.enabled} onClick={() => setB(name, { base: ch.name })} className={`rounded-full border px-2 font-mono text-[11px] disabled:opacity-40 ${c.base === ch.name ? 'border-primary text-foreground' : 'border-border text-muted-foreground'}`}>
                        {ch.name}
                      </button>
                    ))}
                  </div>
                )}
                <BranchPicker branches={v.branches} loading={v.loading} value={c.base ?? ''} onChange={(b) => setB(name, { base: b })} limit={5} />
                <label className="flex flex-col gap-1">
                  <span className="text-[11.5px] font-semibold text-muted-foreground">{t('workflows.wizard.baseLabel')}</span>
                  <input data-testid="wf-base" className={field} value={c.base ?? ''} onChange={(e) => setB(name, { base: e.target.value })} />
                </label>
              </>
            )}
            <label className="flex flex-col gap-1">
              <span className="text-[11.5px] font-semibold text-muted-foreground">{t('workflows.wizard.newBranchLabel')}</span>
              <input data-testid="wf-new-branch" aria-invalid={v.taken} className={`${field} ${v.taken ? 'border-destructive' : ''}`} placeholder={effectiveBranch(undefined, s.slug)} value={c.branch ?? ''} onChange={(e) => setB(name, { branch: e.target.value === '' ? null : e.target.value })} />
              {v.taken && <span className="text-[11px] text-[#fca5a5]" data-testid="branch-exists">{t('workflows.wizard.branchExists', { repo: label })}</span>}
            </label>
          </div>
        );
      })}
    </div>
  );
}

export function SummaryStep({ s, type, root, reused }: { s: WizardState; type: WorkflowType; root: string; reused: (r: SuggestedRepo) => WorktreeLike | undefined }) {
  const { t } = useTranslation();
  const row = (k: string, v: ReactNode) => (
    <div className="flex gap-3">
      <span className="w-36 shrink-0 text-muted-foreground">{t(`workflows.wizard.${k}`)}</span>
      <span className="min-w-0 break-all">{v}</span>
    </div>
  );
  return (
    <div className="flex flex-col gap-1.5" data-testid="wf-summary">
      {row('summaryName', s.name.trim())}
      {row('summaryType', type.name)}
      {row('summaryFolder', <span className="font-mono">{folderText(root, s.slug)}</span>)}
      {row('summaryFetch', t(s.fetchFirst ? 'workflows.wizard.summaryYes' : 'workflows.wizard.summaryNo'))}
      {row(
        'summaryRepos',
        <span className="flex flex-col">
          {enabledRepos(s, type).map((r) => {
            const c = s.repos[r.name];
            let text: string;
            if (c.reuse) {
              const w = reused(r);
              text = w ? t('workflows.wizard.summaryReuse', { alias: w.alias, branch: w.branch }) : `${toNativePath(c.reusePath)} -`;
            } else {
              text = t('workflows.wizard.summaryCreateBranch', { branch: effectiveBranch(s.branches[r.name], s.slug), base: s.branches[r.name]?.base?.trim() ?? '' });
            }
            return (
              <span key={r.name} className="font-mono text-[12px]">
                {displayName(r)}: {text}
              </span>
            );
          })}
        </span>,
      )}
      <Amber>{t('workflows.wizard.tralvexNote', { context: type.context })}</Amber>
    </div>
  );
}
