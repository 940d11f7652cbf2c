// One workflow: its header and actions, the busy banner, the workspace and documents tabs, and the
// dialogs they open.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useDeferredValue, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { renameWorkflow, workflowKeys, workflowQuery, workflowsQuery } from '../../api/workflows';
import { useAppState } from '../../api/settings';
import { AppDialog, Button } from '../../components/AppDialog';
import { BackIcon, BroomIcon, FileIcon, FolderIcon, PencilIcon, PlusIcon, RefreshIcon, Spinner, TrashIcon } from '../../components/Icons';
import { TabBar } from '../../components/TabBar';
import { copyText } from '../../components/worktrees/CopyControl';
import { AddRepoDialog } from '../../dialogs/workflow/AddRepoDialog';
import { CleanWorkflowDialog } from '../../dialogs/workflow/CleanDialog';
import { PullDialog } from '../../dialogs/workflow/PullDialog';
import { useWorkflowTasks } from '../../dialogs/workflow/frame';
import { RecreateWorktreeDialog, RemoveWorkflowDialog, RemoveWorkflowRepoDialog, type RemoveRepoTarget } from '../../dialogs/workflow/WorkflowDialogs';
import { presentError } from '../../lib/errors';
import { openFolder } from '../../lib/openFolder';
import { toNativePath } from '../../lib/paths';
import { useTaskState } from '../../lib/tasks/store';
import { toast } from '../../lib/toast';
import { createRemovalWatcher, docsDirOf, docsPath, hasPullBase } from '../../lib/workflows/detail';
import { NAME_MAX } from '../../lib/workflows/slug';
import { resolveColor } from '../../models/appearance';
import type { WorkflowAppearance, WorkflowDetail as Detail } from '../../models/workflow';
import type { WorktreeInfo } from '../../models/worktree';
import { opener } from '../../platform/bridge';
import { ConfiguratorPicker } from './ConfiguratorPicker';
import { DocsTab } from './DocsTab';
import { WorkspaceTab } from './WorkspaceTab';

export interface WorkflowDetailProps {
  slug: string;
  onBack: () => void;
  onOpenWorktree: (worktree: WorktreeInfo, workflow: { slug: string; name: string }) => void;
}

type Tab = 'workspace' | 'docs';
type Open = 'rename' | 'remove' | 'clean' | 'pull' | 'addRepo' | 'configurator' | { recreate: string } | { removeRepo: RemoveRepoTarget } | null;

const message = (e: unknown) => presentError(e).message || String(e);

function HeaderAction({ label, tip, disabled, onClick, testId, children }: { label: string; tip?: string; disabled?: boolean; onClick: () => void; testId: string; children: ReactNode }) {
  return (
    <span title={tip ?? label} className="inline-flex">
      <Button onClick={onClick} disabled={disabled} data-testid={testId}>
        {children}
        {label}
      </Button>
    </span>
  );
}

function RenameDialog({ slug, current, onClose }: { slug: string; current: string; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [name, setName] = useState(current);
  const [busy, setBusy] = useState(false);
  const trimmed = name.trim();
  const ok = trimmed.length >= 1 && trimmed.length <= NAME_MAX && !busy;
  const save = () => {
    if (!ok) return;
    setBusy(true);
    renameWorkflow(slug, trimmed).then(
      () => {
        void client.invalidateQueries({ queryKey: workflowKeys.one(slug) });
        void client.invalidateQueries({ queryKey: workflowKeys.list() });
        toast.success(t('workflows.detail.rename.renamed'));
        onClose();
      },
      (e) => {
        setBusy(false);
        toast.error(t('workflows.detail.rename.renameError', { message: message(e) }));
      },
    );
  };
  return (
    <AppDialog
      open
      onClose={onClose}
      title={t('workflows.detail.rename.title')}
      testId="workflow-rename-dialog"
      footer={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button variant="primary" disabled={!ok} onClick={save} data-testid="workflow-rename-save">
            {t('common.save')}
          </Button>
        </>
      }
    >
      <label className="flex flex-col gap-1.5">
        <span className="text-[12px] text-muted-foreground">{t('workflows.detail.rename.label')}</span>
        <input
          autoFocus
          value={name}
          maxLength={NAME_MAX}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              save();
            }
          }}
          className="h-8 rounded-md border border-input bg-background px-2 text-[13px] outline-none focus:border-ring"
        />
        <span className="text-[11.5px] text-faint">{t('workflows.detail.rename.hint')}</span>
      </label>
    </AppDialog>
  );
}

function useRemovalWatcher(slug: string, onBack: () => void) {
  const watch = useRef(createRemovalWatcher(slug));
  const snapshots = useTaskState((s) => s.tasks);
  useEffect(() => {
    if (watch.current([...snapshots.values()].map((e) => e.snapshot))) onBack();
  }, [snapshots]); // eslint-disable-line react-hooks/exhaustive-deps
}

export function WorkflowDetail({ slug, onBack, onOpenWorktree }: WorkflowDetailProps) {
  const { t } = useTranslation();
  const q = useQuery(workflowQuery(slug));
  // The detail is built in a deferred render, which yields to the page while it runs: the status
  // answers that arrive meanwhile are taken, and the next status reads sent, without waiting for it.
  const data = useDeferredValue(q.data);
  const appState = useAppState().data;
  const [tab, setTab] = useState<Tab>('workspace');
  const [open, setOpen] = useState<Open>(null);
  const { busyText } = useWorkflowTasks(slug, null);
  const busy = busyText !== null;
  const listQ = useQuery({ ...workflowsQuery(), enabled: open === 'remove' });
  useRemovalWatcher(slug, onBack);

  const back = (
    <button type="button" aria-label={t('workflows.detail.backAria')} title={t('workflows.detail.backAria')} onClick={onBack} data-testid="workflow-detail-back" className="flex size-7 items-center justify-center rounded-md border border-border bg-secondary text-muted-foreground hover:bg-hover hover:text-foreground">
      <BackIcon size={14} />
    </button>
  );
  if (q.isError) {
    const p = presentError(q.error);
    return (
      <div className="flex flex-col gap-3 p-6" data-testid="workflow-detail">
        <div className="flex items-center gap-2">
          {back}
          <span className="font-mono text-[13px]">{slug}</span>
        </div>
        <div role="alert" data-testid="workflow-detail-error" className="rounded-[var(--radius)] border border-destructive/50 bg-destructive/10 px-3 py-2 text-[12.5px] text-[#fca5a5]">
          <p className="m-0">{p.message}</p>
          {p.technicalDetail && <pre className="m-0 mt-1 whitespace-pre-wrap break-words font-mono text-[11px] opacity-80">{p.technicalDetail}</pre>}
        </div>
      </div>
    );
  }
  if (data === undefined) {
    return (
      <div className="grid gap-3 p-6" data-testid="workflow-detail" data-loading="">
        {[0, 1, 2].map((i) => (
          <div key={i} className="h-24 animate-pulse rounded-[var(--radius)] border border-border bg-card" />
        ))}
      </div>
    );
  }
  const d = data as Detail;
  const name = d.manifest.name || slug;
  if (d.manifest.status !== 'ready') {
    return (
      <div className="flex flex-col gap-3 p-6" data-testid="workflow-detail">
        <div className="flex items-center gap-2">
          {back}
          <h1 className="m-0 text-lg font-semibold">{name}</h1>
        </div>
        <section data-testid="workflow-not-ready" className="flex flex-col gap-2 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-4 py-3">
          <h2 className="m-0 text-[14px] font-semibold text-warning">{t('workflows.detail.notReadyTitle')}</h2>
          <p className="m-0 text-[12.5px]">{t('workflows.detail.notReadyBody')}</p>
          <div>
            <Button onClick={onBack}>{t('workflows.detail.backToList')}</Button>
          </div>
        </section>
      </div>
    );
  }

  const appearance = ((appState?.workflows as { appearance?: Record<string, WorkflowAppearance> } | undefined)?.appearance ?? {})[slug];
  const color = resolveColor(appearance?.color ?? null);
  const nativePath = toNativePath(d.path);
  const docsDir = docsDirOf(d);
  const pullable = hasPullBase(d.repos);
  const openDocs = () => {
    let done: Promise<void>;
    try {
      done = opener.openPath(docsPath(d.path, docsDir));
    } catch (e) {
      done = Promise.reject(e);
    }
    done.catch((e) => toast.error(t('workflows.detail.openDocsError', { message: message(e) })));
  };
  const repoNames = d.repos.map((r) => r.name);
  const target = { slug, name, path: d.path, repoNames };
  const sessionCount = listQ.data?.workflows.find((w) => w.slug === slug)?.session_count ?? 0;

  return (
    <div className="flex min-h-0 flex-col" data-testid="workflow-detail" data-slug={slug}>
      <header className="relative flex flex-wrap items-start gap-3 border-b border-border-soft px-6 py-4">
        {color && <span aria-hidden="true" data-testid="detail-stripe" className="absolute inset-y-0 left-0 w-1" style={{ background: color }} />}
        {back}
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <div className="flex min-w-0 items-center gap-2">
            <h1 className="m-0 truncate text-lg font-semibold" title={name} data-testid="workflow-detail-name">
              {name}
            </h1>
            <span title={busyText ?? t('workflows.detail.renameTip')} className="inline-flex">
              <button
                type="button"
                aria-label={t('workflows.detail.renameTip')}
                data-testid="workflow-rename"
                disabled={busy}
                onClick={() => setOpen('rename')}
                className="flex size-6 items-center justify-center rounded-md border-0 bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground disabled:pointer-events-none disabled:opacity-45"
              >
                <PencilIcon size={13} />
              </button>
            </span>
            {d.manifest.type_name && <span className="rounded-full border border-border px-2 text-[11px] text-muted-foreground">{d.manifest.type_name}</span>}
          </div>
          <button
            type="button"
            data-testid="workflow-path"
            onClick={() => void copyText(nativePath, t('workflows.detail.pathCopied'), (m) => t('workflows.docs.copyPathError', { message: m }))}
            className="w-fit truncate border-0 bg-transparent p-0 text-left font-mono text-[11.5px] text-faint hover:text-foreground"
          >
            {slug} · {nativePath}
          </button>
        </div>
        <div className="flex flex-wrap items-center gap-1.5">
          <HeaderAction label={t('workflows.detail.openFolder')} onClick={() => openFolder(d.path, appState, (m) => t('workflows.docs.openFolderError', { message: m }))} testId="wf-open-folder">
            <FolderIcon size={13} />
          </HeaderAction>
          <HeaderAction label={t('workflows.detail.openDocs')} onClick={openDocs} testId="wf-open-docs">
            <FileIcon size={13} />
          </HeaderAction>
          <HeaderAction label={t('workflows.detail.addRepo')} tip={busyText ?? undefined} disabled={busy} onClick={() => setOpen('addRepo')} testId="wf-add-repo">
            <PlusIcon size={13} />
          </HeaderAction>
          <HeaderAction
            label={t('workflows.detail.pull')}
            tip={!pullable ? t('workflows.detail.pullNoBase') : (busyText ?? t('workflows.detail.pull'))}
            disabled={busy || !pullable}
            onClick={() => setOpen('pull')}
            testId="wf-pull"
          >
            <RefreshIcon size={13} />
          </HeaderAction>
          <HeaderAction label={t('workflows.detail.clean')} tip={busyText ?? undefined} disabled={busy} onClick={() => setOpen('clean')} testId="wf-clean">
            <BroomIcon size={13} />
          </HeaderAction>
          <HeaderAction label={t('workflows.detail.applyConfigurator')} tip={busyText ?? undefined} disabled={busy} onClick={() => setOpen('configurator')} testId="wf-apply-configurator">
            <PlusIcon size={13} />
          </HeaderAction>
          <span title={busyText ?? t('workflows.detail.removeWorkflow')} className="inline-flex">
            <button
              type="button"
              aria-label={t('workflows.detail.removeWorkflow')}
              data-testid="wf-remove"
              disabled={busy}
              onClick={() => setOpen('remove')}
              className="flex size-8 items-center justify-center rounded-md border border-border bg-secondary text-[#fca5a5] hover:bg-hover disabled:pointer-events-none disabled:opacity-45"
            >
              <TrashIcon size={14} />
            </button>
          </span>
        </div>
      </header>
      <TabBar
        testIdPrefix="wf-tab-"
        value={tab}
        onChange={setTab}
        tabs={[
          ['workspace', t('workflows.detail.tabs.workspace'), null],
          ['docs', t('workflows.detail.tabs.docs'), d.docs_files],
        ]}
      />
      {busy && (
        <div role="status" data-testid="workflow-busy" className="mx-6 mt-3 flex items-center gap-2 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-3 py-2 text-[12px] text-warning">
          <Spinner size={13} /> {busyText}
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        {tab === 'workspace' ? (
          <WorkspaceTab
            slug={slug}
            name={name}
            detail={d}
            busyText={busyText}
            workflowColor={color}
            onOpenWorktree={(w) => onOpenWorktree(w, { slug, name })}
            onRecreate={(repo) => setOpen({ recreate: repo })}
            onRemoveRepo={(r) => setOpen({ removeRepo: r })}
          />
        ) : (
          <DocsTab slug={slug} workflowPath={d.path} docsDir={docsDir} />
        )}
      </div>
      {open === 'rename' && <RenameDialog slug={slug} current={name} onClose={() => setOpen(null)} />}
      {open === 'remove' && (
        <RemoveWorkflowDialog
          variant="remove"
          target={{ ...target, sessionCount, mainRepoPaths: d.manifest.repos.map((r) => r.main_repo_path) }}
          onClose={() => setOpen(null)}
          onRemoved={onBack}
        />
      )}
      {open === 'addRepo' && <AddRepoDialog target={{ slug, name, repoNames }} onClose={() => setOpen(null)} />}
      {open === 'pull' && <PullDialog target={{ slug, name, repos: d.repos }} onClose={() => setOpen(null)} />}
      {open === 'clean' && <CleanWorkflowDialog target={{ slug, name, repoNames }} onClose={() => setOpen(null)} />}
      {open === 'configurator' && <ConfiguratorPicker repos={d.repos} onClose={() => setOpen(null)} />}
      {open !== null && typeof open === 'object' && 'recreate' in open && <RecreateWorktreeDialog target={{ slug, name, repo: open.recreate }} onClose={() => setOpen(null)} />}
      {open !== null && typeof open === 'object' && 'removeRepo' in open && <RemoveWorkflowRepoDialog target={open.removeRepo} onClose={() => setOpen(null)} />}
    </div>
  );
}
