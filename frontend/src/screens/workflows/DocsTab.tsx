// The documents tab of a workflow: a browser of its docs folder with preview, reveal, open, copy,
// rename and delete. Documents are opened with their default application, never run here.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { deleteWorkflowDoc, readWorkflowDoc, renameWorkflowDoc, workflowDocsQuery, workflowKeys } from '../../api/workflows';
import { AppDialog, Button } from '../../components/AppDialog';
import { FileIcon, FolderIcon, RefreshIcon, Spinner } from '../../components/Icons';
import { copyText } from '../../components/worktrees/CopyControl';
import { formatAge } from '../../components/worktrees/model';
import { errorText, presentError } from '../../lib/errors';
import { toast } from '../../lib/toast';
import { canPreview, docIcon, docRenameIssue, docsPath, docsView } from '../../lib/workflows/detail';
import type { WorkflowDoc } from '../../models/workflow';
import { opener } from '../../platform/bridge';

const CLICK_DELAY_MS = 250;
const message = (e: unknown) => presentError(e).message || String(e);

function viaOpener(run: () => Promise<void>, failed: (m: string) => string) {
  let done: Promise<void>;
  try {
    done = run();
  } catch (e) {
    done = Promise.reject(e);
  }
  done.catch((e) => toast.error(failed(message(e))));
}

const ICON_TINT: Record<ReturnType<typeof docIcon>, string> = {
  image: 'text-info',
  text: 'text-muted-foreground',
  json: 'text-warning',
  sql: 'text-primary',
  script: 'text-[#fca5a5]',
  code: 'text-success',
  file: 'text-faint',
};

function RenameDocDialog({ slug, doc, onClose }: { slug: string; doc: WorkflowDoc; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [name, setName] = useState(doc.name);
  const [busy, setBusy] = useState(false);
  const issue = docRenameIssue(name, doc.name);
  const save = () => {
    if (issue !== null || busy) return;
    setBusy(true);
    const id = `doc-rename-${doc.rel_path}`;
    toast.loading(t('common.loading'), { id });
    renameWorkflowDoc(slug, doc.rel_path, name.trim())
      .then(
        () => {
          toast.success(t('workflows.docs.renamed'), { id });
          onClose();
        },
        (e) => {
          setBusy(false);
          toast.error(t('workflows.docs.renameError', { message: message(e) }), { id });
        },
      )
      .finally(() => void client.invalidateQueries({ queryKey: workflowKeys.docsAll(slug) }));
  };
  return (
    <AppDialog
      open
      onClose={onClose}
      dismissible={!busy}
      title={t('workflows.docs.renameTitle')}
      testId="doc-rename-dialog"
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            {t('common.cancel')}
          </Button>
          <Button variant="primary" disabled={issue !== null || busy} onClick={save} data-testid="doc-rename-save">
            {t('common.save')}
          </Button>
        </>
      }
    >
      <label className="flex flex-col gap-1.5">
        <span className="text-[12px] text-muted-foreground">{t('workflows.docs.renameLabel')}</span>
        <input
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              save();
            }
          }}
          data-testid="doc-rename-input"
          className="h-8 rounded-md border border-input bg-background px-2 text-[13px] outline-none focus:border-ring"
        />
        {issue === 'separator' && <span className="text-[11.5px] text-[#fca5a5]" data-testid="doc-rename-separator">{t('workflows.docs.renameNoSeparators')}</span>}
      </label>
    </AppDialog>
  );
}

function DeleteDocDialog({ slug, doc, onClose }: { slug: string; doc: WorkflowDoc; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const run = () => {
    setBusy(true);
    const id = `doc-delete-${doc.rel_path}`;
    toast.loading(t('common.loading'), { id });
    deleteWorkflowDoc(slug, doc.rel_path)
      .then(
        () => {
          toast.success(t('workflows.docs.deleted'), { id });
          onClose();
        },
        (e) => {
          setBusy(false);
          toast.error(t('workflows.docs.deleteError', { message: message(e) }), { id });
        },
      )
      .finally(() => {
        void client.invalidateQueries({ queryKey: workflowKeys.docsAll(slug) });
        void client.invalidateQueries({ queryKey: workflowKeys.one(slug) });
      });
  };
  return (
    <AppDialog
      open
      onClose={busy ? undefined : onClose}
      dismissible={!busy}
      title={t('workflows.docs.deleteTitle')}
      testId="doc-delete-dialog"
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            {t('common.cancel')}
          </Button>
          <Button variant="destructive" disabled={busy} onClick={run} data-testid="doc-delete-confirm">
            {t('workflows.docs.deleteConfirm')}
          </Button>
        </>
      }
    >
      <p className="m-0 break-words">{t('workflows.docs.deleteBody', { name: doc.name })}</p>
      <p className="m-0 mt-2 text-muted-foreground">{t('workflows.docs.deleteTrashNote')}</p>
    </AppDialog>
  );
}

// The image is shown from its bytes as a data URL in an image element, an SVG too: never as markup.
function PreviewDialog({ slug, doc, absPath, onReveal, onClose }: { slug: string; doc: WorkflowDoc; absPath: string; onReveal: () => void; onClose: () => void }) {
  const { t } = useTranslation();
  const [state, setState] = useState<{ url: string } | { error: string } | null>(null);
  useEffect(() => {
    let live = true;
    setState(null);
    readWorkflowDoc(slug, doc.rel_path).then(
      (a) => live && setState({ url: `data:${a.mime};base64,${a.base64}` }),
      (e) => live && setState({ error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [slug, doc.rel_path]);
  return (
    <AppDialog
      open
      onClose={onClose}
      title={doc.name}
      testId="doc-preview-dialog"
      width="w-[48rem]"
      footer={
        <>
          <span className="mr-auto min-w-0 self-center truncate font-mono text-[11px] text-faint" title={absPath}>
            {absPath}
          </span>
          <Button onClick={onReveal}>{t('workflows.docs.reveal')}</Button>
          <Button onClick={onClose}>{t('common.close')}</Button>
        </>
      }
    >
      <div className="flex min-h-[8rem] items-center justify-center">
        {state === null && <Spinner size={18} />}
        {state && 'error' in state && <p className="m-0 text-[12px] text-[#fca5a5]">{state.error}</p>}
        {state && 'url' in state && <img src={state.url} alt={doc.name} data-testid="doc-preview-image" className="max-h-[60vh] max-w-full object-contain" />}
      </div>
    </AppDialog>
  );
}

export function DocsTab({ slug, workflowPath, docsDir }: { slug: string; workflowPath: string; docsDir: string }) {
  const { t } = useTranslation();
  const [dir, setDir] = useState('');
  const [dialog, setDialog] = useState<{ kind: 'rename' | 'delete' | 'preview'; doc: WorkflowDoc } | null>(null);
  const q = useQuery(workflowDocsQuery(slug, dir));
  const client = useQueryClient();
  // The tab's count comes with the workflow: every listing after the first reads it again.
  const listedAt = useRef(0);
  useEffect(() => {
    if (q.dataUpdatedAt === 0) return;
    if (listedAt.current !== 0 && listedAt.current !== q.dataUpdatedAt) void client.invalidateQueries({ queryKey: workflowKeys.one(slug), exact: true });
    listedAt.current = q.dataUpdatedAt;
  }, [q.dataUpdatedAt, client, slug]);
  const clickTimer = useRef<number | null>(null);
  useEffect(() => () => {
    if (clickTimer.current !== null) window.clearTimeout(clickTimer.current);
  }, []);
  const atRoot = dir === '';
  const current = docsPath(workflowPath, docsDir, dir);
  const abs = (d: WorkflowDoc) => docsPath(workflowPath, docsDir, d.rel_path);
  const reveal = (d: WorkflowDoc) => viaOpener(() => opener.revealItemInDir(abs(d)), (m) => t('workflows.docs.revealError', { message: m }));
  const openDoc = (d: WorkflowDoc) => viaOpener(() => opener.openPath(abs(d)), (m) => t('workflows.docs.openError', { message: m }));
  const single = (d: WorkflowDoc) => {
    if (clickTimer.current !== null) window.clearTimeout(clickTimer.current);
    clickTimer.current = window.setTimeout(() => {
      clickTimer.current = null;
      reveal(d);
    }, CLICK_DELAY_MS);
  };
  const double = (d: WorkflowDoc) => {
    if (clickTimer.current !== null) window.clearTimeout(clickTimer.current);
    clickTimer.current = null;
    openDoc(d);
  };
  const entries = Array.isArray(q.data) ? (q.data as WorkflowDoc[]) : [];
  const { folders, files } = docsView(entries, atRoot);
  const now = Math.floor(Date.now() / 1000);
  const action = (label: string, onClick: () => void, testId: string) => (
    <button
      type="button"
      data-testid={testId}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
      className="h-6 rounded border border-border bg-secondary px-1.5 text-[11px] text-foreground hover:bg-hover"
    >
      {label}
    </button>
  );
  return (
    <div className="flex flex-col gap-3" data-testid="wf-docs">
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" disabled={atRoot} onClick={() => setDir('')} data-testid="docs-crumb-root" className="border-0 bg-transparent p-0 text-[12.5px] font-semibold text-foreground enabled:hover:underline disabled:cursor-default">
          {docsDir}
        </button>
        {!atRoot && (
          <>
            <span className="text-faint">/</span>
            <span className="text-[12.5px]" data-testid="docs-crumb-dir">{dir}</span>
          </>
        )}
        <span className="min-w-0 truncate font-mono text-[11px] text-faint" data-testid="docs-current-path">
          {current}
        </span>
        <span className="ml-auto" />
        <Button onClick={() => void q.refetch()} data-testid="docs-refresh">
          <RefreshIcon size={12} className={q.isFetching ? 'animate-spin' : ''} /> {t('workflows.docs.refresh')}
        </Button>
        <Button onClick={() => viaOpener(() => opener.openPath(current), (m) => t('workflows.docs.openFolderError', { message: m }))} data-testid="docs-open-folder">
          <FolderIcon size={12} /> {t('workflows.docs.openFolder')}
        </Button>
      </div>
      {q.isPending && <p className="m-0 text-[12px] text-muted-foreground">{t('common.loading')}</p>}
      {q.isError && <p className="m-0 text-[12px] text-[#fca5a5]" data-testid="docs-error">{errorText(q.error)}</p>}
      {q.isSuccess && folders.length === 0 && files.length === 0 && (
        <div className="rounded-[var(--radius)] border border-dashed border-border px-3 py-3 text-[12px] text-muted-foreground" data-testid="docs-empty">
          {atRoot ? t('workflows.docs.emptyRoot') : t('workflows.docs.emptySubdir', { dir })}
        </div>
      )}
      {folders.length > 0 && (
        <div className="grid gap-2" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(180px, 1fr))' }}>
          {folders.map((f) => (
            <button key={f.rel_path} type="button" data-testid="docs-folder" data-name={f.name} onClick={() => setDir(f.rel_path)} className="flex items-center gap-2 rounded-[var(--radius)] border border-border bg-card px-3 py-2 text-left hover:border-border-strong">
              <FolderIcon size={16} className="shrink-0 text-warning" />
              <span className="flex min-w-0 flex-col">
                <span className="truncate text-[12.5px]">{f.name}</span>
                <span className="text-[11px] text-faint">{t('workflows.docs.fileCount', { count: f.child_count ?? 0 })}</span>
              </span>
            </button>
          ))}
        </div>
      )}
      {files.length > 0 && (
        <div className="flex flex-col gap-1">
          {files.map((f) => (
            <div
              key={f.rel_path}
              data-testid="docs-file"
              data-name={f.name}
              onClick={() => single(f)}
              onDoubleClick={() => double(f)}
              className="flex cursor-pointer items-center gap-2 rounded-md border border-border-soft bg-background/60 px-2 py-1.5 text-[12px] hover:border-border-strong"
            >
              <FileIcon size={14} className={`shrink-0 ${ICON_TINT[docIcon(f.extension)]}`} data-icon={docIcon(f.extension)} />
              {/* Enter opens the document, as a double press does; a press reaches the row */}
              <button
                type="button"
                className="min-w-0 flex-1 truncate border-0 bg-transparent p-0 text-left text-[12px] text-foreground"
                title={f.name}
                onKeyDown={(e) => {
                  if (e.key !== 'Enter') return;
                  e.preventDefault();
                  e.stopPropagation();
                  openDoc(f);
                }}
              >
                {f.name}
              </button>
              {f.extension && <span className="rounded border border-border px-1 font-mono text-[10px] uppercase text-muted-foreground">{f.extension}</span>}
              {f.modified_epoch > 0 && <span className="text-[11px] text-faint">{t('workflows.card.ago', { age: formatAge(Math.max(0, now - f.modified_epoch)) })}</span>}
              {canPreview(f.extension) && action(t('workflows.docs.preview'), () => setDialog({ kind: 'preview', doc: f }), 'doc-preview')}
              {action(t('workflows.docs.reveal'), () => reveal(f), 'doc-reveal')}
              {action(t('workflows.docs.copyPath'), () => void copyText(abs(f), t('workflows.docs.pathCopied'), (m) => t('workflows.docs.copyPathError', { message: m })), 'doc-copy')}
              {action(t('workflows.docs.rename'), () => setDialog({ kind: 'rename', doc: f }), 'doc-rename')}
              {action(t('workflows.docs.delete'), () => setDialog({ kind: 'delete', doc: f }), 'doc-delete')}
            </div>
          ))}
        </div>
      )}
      {dialog?.kind === 'rename' && <RenameDocDialog slug={slug} doc={dialog.doc} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'delete' && <DeleteDocDialog slug={slug} doc={dialog.doc} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'preview' && <PreviewDialog key={dialog.doc.rel_path} slug={slug} doc={dialog.doc} absPath={abs(dialog.doc)} onReveal={() => reveal(dialog.doc)} onClose={() => setDialog(null)} />}
    </div>
  );
}
