// The four steps of the create-worktree wizard and its live console.
import { useQuery } from '@tanstack/react-query';
import { useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { repoHeadQuery } from '../../api/repos';
import { Button } from '../../components/AppDialog';
import { BranchPicker, type BranchInfo } from '../../components/BranchPicker';
import { RefreshIcon, WarningIcon } from '../../components/Icons';
import { RepoGlyph } from '../../components/RepoGlyph';
import { SegmentedControl } from '../../components/SegmentedControl';
import { StepRow } from '../../components/StepRow';
import { Swatch } from '../../components/worktrees/AppearancePopover';
import { resolveColor, SHORT_PALETTE } from '../../models/appearance';
import type { BranchAction } from '../../models/worktree';
import { aliasIssue, branchPreview, previewSteps, type ConsoleState, type QuickChip, type WizardData } from '../../lib/createWorktree';
import { toNativePath } from '../../lib/paths';
import type { WorkspaceRepo } from '../../models/settings';

export type Patch = (p: Partial<WizardData>) => void;

const field = 'h-8 w-full rounded-md border border-border bg-input px-2 font-mono text-[12.5px]';

export function Warn({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div role="note" data-testid={testId} className="flex items-start gap-2 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-3 py-2 text-[11.5px] text-warning">
      <WarningIcon size={14} className="mt-0.5 shrink-0" />
      <div className="min-w-0 flex-1 whitespace-pre-wrap break-words">{children}</div>
    </div>
  );
}

function Label({ children, tip }: { children: ReactNode; tip?: string }) {
  return (
    <span className="text-[11.5px] font-semibold text-muted-foreground" title={tip}>
      {children}
    </span>
  );
}

function HeadChip({ path }: { path: string }) {
  const { t } = useTranslation();
  const head = useQuery(repoHeadQuery(path));
  const text = head.isPending ? t('createWorktree.repo.loadingHead') : typeof head.data === 'string' && head.data ? head.data : t('createWorktree.repo.unknownHead');
  return <span className="rounded-full border border-border px-1.5 font-mono text-[10.5px] text-muted-foreground">{text}</span>;
}

export function RepoStep({ repos, value, onPick }: { repos: WorkspaceRepo[]; value: string | null; onPick: (r: WorkspaceRepo) => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-1.5" data-testid="wizard-repo-step">
      <Label>{t('createWorktree.repo.heading')}</Label>
      {repos.map((r) => (
        <button
          key={r.name}
          type="button"
          data-repo={r.name}
          aria-pressed={value === r.name}
          onClick={() => onPick(r)}
          className={`flex items-center gap-2 rounded-md border px-3 py-2 text-left hover:bg-hover ${value === r.name ? 'border-primary bg-primary/10' : 'border-border'}`}
        >
          <RepoGlyph name={r.name} />
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="text-[12.5px] font-medium">{r.name}</span>
            <span className="truncate font-mono text-[11px] text-faint">{toNativePath(r.path)}</span>
          </span>
          <HeadChip path={r.path} />
        </button>
      ))}
    </div>
  );
}

export interface BranchStepProps {
  data: WizardData;
  patch: Patch;
  empty: boolean;
  branches: BranchInfo[] | undefined;
  loading: boolean;
  refreshing: boolean;
  onRefresh: () => void;
  chips: QuickChip[];
  favoritesHint: boolean;
  collision: string | null;
  inUseMap: ReadonlyMap<string, string>;
  existingInUse: string | null;
  twins: string[] | null;
}

export function twinText(t: (k: string, v?: Record<string, unknown>) => string, branch: string, twins: string[]) {
  return t('createWorktree.branch.twins', { branch, twins: twins.join(', ') });
}

function NewName({ data, patch, placeholder, collision }: { data: WizardData; patch: Patch; placeholder: string; collision: string | null }) {
  const { t } = useTranslation();
  return (
    <label className="flex flex-col gap-1">
      <Label>{t('createWorktree.branch.newName')}</Label>
      <span className="relative flex items-center">
        <input
          data-testid="wizard-new-name"
          className={`${field} ${collision ? 'border-warning' : ''}`}
          value={data.newName}
          placeholder={placeholder}
          spellCheck={false}
          aria-invalid={collision !== null}
          onChange={(e) => patch({ newName: e.target.value })}
        />
        {collision && <span className="absolute right-2 rounded bg-warning/20 px-1 text-[10px] text-warning">{t('createWorktree.branch.collisionChip')}</span>}
      </span>
    </label>
  );
}

function FetchFirst({ data, patch }: { data: WizardData; patch: Patch }) {
  const { t } = useTranslation();
  return (
    <label className="flex items-center gap-2 text-[12px]">
      <input type="checkbox" data-testid="wizard-fetch-first" checked={data.fetchFirst} onChange={(e) => patch({ fetchFirst: e.target.checked })} className="accent-primary" />
      {t('createWorktree.branch.fetchFirst')}
      <span className="font-mono text-[11px] text-faint">{t('createWorktree.branch.fetchFirstHint')}</span>
    </label>
  );
}

function RefreshButton({ refreshing, onRefresh }: { refreshing: boolean; onRefresh: () => void }) {
  const { t } = useTranslation();
  return (
    <Button variant="ghost" className="h-6 px-2 text-[11px]" disabled={refreshing} onClick={onRefresh} data-testid="wizard-refresh">
      <RefreshIcon size={12} className={refreshing ? 'animate-spin' : ''} />
      {t('createWorktree.branch.refresh')}
    </Button>
  );
}

export function BranchStep(p: BranchStepProps) {
  const { t } = useTranslation();
  const { data, patch } = p;
  return (
    <div className="flex flex-col gap-3" data-testid="wizard-branch-step">
      {p.refreshing && <p className="m-0 text-[11.5px] text-info-foreground">{t('createWorktree.branch.refreshing')}</p>}
      {p.empty ? (
        <>
          <div className="rounded-[var(--radius)] border border-info/40 bg-info/10 px-3 py-2" data-testid="wizard-empty-repo">
            <p className="m-0 text-[12.5px] font-semibold">{t('createWorktree.branch.emptyTitle')}</p>
            <p className="m-0 text-[11.5px] text-muted-foreground">{t('createWorktree.branch.emptyBody')}</p>
          </div>
          <NewName data={data} patch={patch} placeholder="main" collision={p.collision} />
        </>
      ) : (
        <>
          <SegmentedControl
            label={t('createWorktree.steps.branch')}
            value={data.mode}
            onChange={(mode) => patch({ mode })}
            options={[
              { value: 'use_existing', label: t('createWorktree.branch.existingMode') },
              { value: 'create_new', label: t('createWorktree.branch.newMode') },
            ]}
          />
          {data.mode === 'create_new' ? (
            <>
              <div className="flex flex-wrap items-center gap-1.5" data-testid="wizard-chips">
                <Label>{t('createWorktree.branch.quick')}</Label>
                {p.chips.map((c) => (
                  <span key={c.name} title={c.enabled ? c.name : t('createWorktree.branch.chipMissing', { name: c.name })} className="inline-flex">
                    <button
                      type="button"
                      disabled={!c.enabled}
                      data-chip={c.name}
                      onClick={() => patch({ base: c.name })}
                      className={`rounded-full border px-2 py-0.5 font-mono text-[11px] hover:bg-hover disabled:opacity-40 ${data.base === c.name ? 'border-primary text-primary' : 'border-border'}`}
                    >
                      {c.name}
                      {c.isDefault ? ` ${t('createWorktree.branch.defaultSuffix')}` : ''}
                    </button>
                  </span>
                ))}
                {p.favoritesHint && <span className="text-[11px] text-faint">{t('createWorktree.branch.favoritesHint')}</span>}
              </div>
              <div className="flex flex-col gap-1">
                <span className="flex items-center gap-2">
                  <span className="flex-1">
                    <Label tip={t('createWorktree.branch.baseTip')}>{t('createWorktree.branch.base')}</Label>
                  </span>
                  <RefreshButton refreshing={p.refreshing} onRefresh={p.onRefresh} />
                </span>
                <BranchPicker branches={p.branches} loading={p.loading} value={data.base} onChange={(base) => patch({ base })} limit={6} noMatchHint={t('createWorktree.branch.baseNoMatch')} onRefresh={p.onRefresh} />
              </div>
              {p.twins && <Warn testId="wizard-twins">{twinText(t, data.base, p.twins)}</Warn>}
              <NewName data={data} patch={patch} placeholder={data.base ? `${data.base}_Task_X` : ''} collision={p.collision} />
              {p.collision && (
                <Warn testId="wizard-collision">
                  {t('createWorktree.branch.collision', { name: data.newName.trim() })}
                  <span className="mt-1.5 flex gap-2">
                    <Button className="h-6 px-2 text-[11px]" onClick={() => patch({ newName: `${data.newName.trim()}_v2` })}>{t('createWorktree.branch.suffix')}</Button>
                    <Button className="h-6 px-2 text-[11px]" onClick={() => patch({ mode: 'use_existing', existing: p.collision! })}>{t('createWorktree.branch.switchExisting')}</Button>
                  </span>
                </Warn>
              )}
            </>
          ) : (
            <>
              <div className="flex flex-col gap-1">
                <span className="flex items-center gap-2">
                  <span className="flex-1">
                    <Label>{t('createWorktree.branch.existingPicker')}</Label>
                  </span>
                  <RefreshButton refreshing={p.refreshing} onRefresh={p.onRefresh} />
                </span>
                <BranchPicker branches={p.branches} loading={p.loading} value={data.existing} onChange={(existing) => patch({ existing })} limit={6} noMatchHint={t('createWorktree.branch.baseNoMatch')} onRefresh={p.onRefresh} inUse={p.inUseMap} />
              </div>
              {p.existingInUse && <Warn testId="wizard-in-use">{t('createWorktree.branch.inUse', { branch: data.existing, wt: p.existingInUse })}</Warn>}
              {p.twins && <Warn testId="wizard-twins">{twinText(t, data.existing, p.twins)}</Warn>}
            </>
          )}
        </>
      )}
      <FetchFirst data={data} patch={patch} />
    </div>
  );
}

export interface AliasTemplate {
  pattern: string;
  default_color?: string | null;
}

// `taken`: the destination folder that the alias gives, when it exists already.
export function AliasStep({ data, patch, templates, workRoot, repoSlug, prefix, taken }: { data: WizardData; patch: Patch; templates: AliasTemplate[]; workRoot: string; repoSlug: string; prefix: string; taken: string | null }) {
  const { t } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const issue = data.alias === '' ? null : aliasIssue(data.alias);
  const seen = new Set<string>();
  const chips = templates.filter((tp) => {
    const p = tp.pattern.trim();
    if (p === '' || seen.has(p)) return false;
    seen.add(p);
    return true;
  });
  return (
    <div className="flex flex-col gap-3" data-testid="wizard-alias-step">
      {chips.length > 0 && (
        <div className="flex flex-wrap items-center gap-1.5">
          <Label>{t('createWorktree.alias.templates')}</Label>
          {chips.map((tp) => {
            const dot = resolveColor(tp.default_color ?? null);
            return (
              <button
                key={tp.pattern}
                type="button"
                data-template={tp.pattern.trim()}
                className="flex items-center gap-1 rounded-full border border-border px-2 py-0.5 font-mono text-[11px] hover:bg-hover"
                onClick={() => {
                  const pattern = tp.pattern.trim();
                  patch({ alias: pattern, color: data.color ?? tp.default_color ?? null });
                  requestAnimationFrame(() => {
                    const at = pattern.indexOf('{}');
                    input.current?.focus();
                    if (at >= 0) input.current?.setSelectionRange(at, at + 2);
                  });
                }}
              >
                {dot && <span className="size-2 rounded-full" style={{ background: dot }} />}
                {tp.pattern.trim()}
              </button>
            );
          })}
        </div>
      )}
      <label className="flex flex-col gap-1">
        <Label tip={t('createWorktree.alias.tip', { workRoot: toNativePath(workRoot), repoSlug })}>{t('createWorktree.alias.label')}</Label>
        <span className="flex min-w-0 items-center gap-0.5 font-mono text-[11.5px] text-faint">
          <span className="truncate" data-testid="wizard-alias-prefix">{prefix}</span>
          <input
            ref={input}
            data-testid="wizard-alias"
            className={`${field} min-w-[10rem] flex-1 text-foreground ${issue || taken ? 'border-destructive' : ''}`}
            aria-invalid={Boolean(issue || taken)}
            value={data.alias}
            spellCheck={false}
            onChange={(e) => patch({ alias: e.target.value })}
            onBlur={(e) => e.target.value !== e.target.value.trim() && patch({ alias: e.target.value.trim() })}
          />
          <span>{prefix.includes('\\') ? '\\' : '/'}</span>
        </span>
        {issue?.kind === 'placeholder' && <span className="text-[11.5px] text-destructive" role="alert">{t('createWorktree.alias.placeholderError')}</span>}
        {issue?.kind === 'folder' && <span className="text-[11.5px] text-destructive" role="alert">{issue.message}</span>}
        {taken && (
          <span className="break-all text-[11.5px] text-destructive" role="alert" data-testid="wizard-dest-taken">
            {t('createWorktree.alias.destTaken', { path: taken })}
          </span>
        )}
      </label>
      <fieldset className="m-0 flex flex-col gap-2 rounded-[var(--radius)] border border-border-soft px-3 py-2">
        <legend className="px-1 text-[11.5px] font-semibold text-muted-foreground">{t('createWorktree.alias.appearance')}</legend>
        <label className="flex flex-col gap-1">
          <Label>{t('createWorktree.alias.title')}</Label>
          <input className={field} maxLength={80} data-testid="wizard-title" placeholder={t('createWorktree.alias.titlePlaceholder')} value={data.title} onChange={(e) => patch({ title: e.target.value })} />
        </label>
        <label className="flex flex-col gap-1">
          <Label>{t('createWorktree.alias.pr')}</Label>
          <input className={field} placeholder={t('createWorktree.alias.prPlaceholder')} value={data.prUrl} onChange={(e) => patch({ prUrl: e.target.value })} />
        </label>
        <div className="flex items-center gap-2">
          <Label>{t('createWorktree.alias.color')}</Label>
          {SHORT_PALETTE.map((c) => (
            <Swatch key={c} color={resolveColor(c)} label={c} active={data.color === c} onClick={() => patch({ color: data.color === c ? null : c })} />
          ))}
          <button type="button" className="border-0 bg-transparent text-[11px] text-muted-foreground underline" onClick={() => patch({ color: null })}>
            {t('createWorktree.alias.clear')}
          </button>
        </div>
      </fieldset>
    </div>
  );
}

export function PreviewStep({ repo, dest, action, alias, fetchFirst, twins }: { repo: string; dest: string; action: BranchAction; alias: string; fetchFirst: boolean; twins: ReactNode }) {
  const { t } = useTranslation();
  const line = 'grid grid-cols-[6rem_1fr] gap-2 py-0.5';
  return (
    <div className="flex flex-col gap-3" data-testid="wizard-preview-step">
      <section className="rounded-[var(--radius)] border border-border px-3 py-2">
        <h4 className="m-0 mb-1 text-[12px] font-semibold">{t('createWorktree.preview.heading')}</h4>
        <div className={line}>
          <span className="text-faint">{t('createWorktree.preview.repo')}</span>
          <span className="font-mono">{repo}</span>
        </div>
        <div className={line}>
          <span className="text-faint">{t('createWorktree.preview.dest')}</span>
          <span className="break-all font-mono" data-testid="wizard-dest">{dest}</span>
        </div>
        <div className={line}>
          <span className="text-faint">{t('createWorktree.preview.branch')}</span>
          <span className="font-mono" data-testid="wizard-branch-preview">{branchPreview(action)}</span>
        </div>
      </section>
      {twins}
      <section className="rounded-[var(--radius)] border border-border px-3 py-2">
        <h4 className="m-0 mb-1 text-[12px] font-semibold">{t('createWorktree.preview.steps')}</h4>
        <ol className="m-0 flex list-none flex-col gap-1 p-0" data-testid="wizard-preview-commands">
          {previewSteps(action, alias, fetchFirst).map((s) => (
            <li key={s.number} className="flex gap-2">
              <span className="font-mono text-faint">{s.number}</span>
              <span className="flex flex-col">
                <span className="font-mono text-[12px]">{s.title}</span>
                <span className="font-mono text-[11px] text-muted-foreground">{s.detail}</span>
              </span>
            </li>
          ))}
        </ol>
      </section>
    </div>
  );
}

export function LiveConsole({ state, phase }: { state: ConsoleState; phase: 'queued' | 'running' | 'completed' | 'failed' }) {
  const { t } = useTranslation();
  const header = phase === 'completed' ? t('createWorktree.console.completed') : phase === 'failed' ? t('createWorktree.console.failed') : t('createWorktree.console.running');
  return (
    <section className="rounded-[var(--radius)] border border-border bg-background px-3 py-2" data-testid="wizard-console">
      <div className="mb-1 flex items-center gap-2">
        <span className="flex-1 text-[12px] font-semibold">{header}</span>
        {state.failed > 0 && <span className="rounded-full bg-destructive/20 px-1.5 text-[10.5px] text-[#fca5a5]">{t('createWorktree.console.failChip')}</span>}
        {(phase === 'queued' || phase === 'running') && <span className="text-[11px] text-muted-foreground">{t('createWorktree.console.progress', { current: state.current, total: state.total })}</span>}
      </div>
      {state.rows.map((r) => (
        <StepRow key={r.key} row={r} forceOpen={r.key === 'fetch-fallback'} />
      ))}
    </section>
  );
}
