// "Paquetes de configuracion": the installed packs with their problems, and the preview, import and
// deletion of packs. Everything a pack holds is shown as text; its commands are never run from here.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { deleteConfigPack, importConfigPack, invalidatePackReads, previewConfigPack } from '../../../api/configPacks';
import { configPacksQuery } from '../../../api/repos';
import { AppDialog, Button } from '../../../components/AppDialog';
import { ChevronIcon, LayersIcon, Spinner, TrashIcon } from '../../../components/Icons';
import { setCloneOpen } from '../../../lib/navigation';
import { errorToast, toast } from '../../../lib/toast';
import type { InstalledPack, PackList, PackPreview, PreviewRepo } from '../../../models/configPacks';
import { dialogs } from '../../../platform/bridge';
import { appliesTo, overriddenCount } from './model';

const amberPill = 'rounded-full border border-warning/50 bg-warning/10 px-2 py-0.5 text-[11px] text-warning';

export function PacksSection() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const list = useQuery(configPacksQuery());
  const data = list.data as PackList | undefined;
  const [path, setPath] = useState<string | null>(null);
  const [preview, setPreview] = useState<PackPreview | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [importing, setImporting] = useState(false);
  const [toDelete, setToDelete] = useState<InstalledPack | null>(null);
  const [deleting, setDeleting] = useState(false);

  const choose = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await dialogs.open({ multiple: false, directory: false, filters: [{ name: t('configPacks.importFilter'), extensions: ['yaml', 'yml'] }] });
    } catch (e) {
      errorToast(e);
      return;
    }
    const file = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!file) return;
    setPath(file);
    setPreviewing(true);
    try {
      setPreview(await previewConfigPack(file));
    } catch (e) {
      errorToast(e);
    } finally {
      setPreviewing(false);
    }
  };

  // After a clone from the preview the same file is read again; a failure keeps the old preview.
  const previewAgain = () => {
    if (path === null) return;
    previewConfigPack(path).then(
      (p) => setPreview((old) => (old ? p : old)),
      () => {},
    );
  };

  const confirmImport = async () => {
    if (path === null || importing) return;
    setImporting(true);
    try {
      await importConfigPack(path);
      setPreview(null);
      toast.success(t('configPacks.imported'));
      invalidatePackReads(client);
    } catch (e) {
      errorToast(e);
    } finally {
      setImporting(false);
    }
  };

  const confirmDelete = async () => {
    if (!toDelete || deleting) return;
    setDeleting(true);
    try {
      await deleteConfigPack(toDelete.id);
      setToDelete(null);
      toast.success(t('configPacks.deleted'));
      invalidatePackReads(client);
    } catch (e) {
      errorToast(e);
    } finally {
      setDeleting(false);
    }
  };

  const packs = data?.packs ?? [];
  const broken = data?.broken ?? [];
  return (
    <>
      <div className="absolute right-4 top-2.5">
        <Button disabled={previewing} onClick={() => void choose()}>
          {previewing && <Spinner size={12} />}
          {t('configPacks.import')}
        </Button>
      </div>
      {broken.map((b) => (
        <div key={b.path} role="alert" className="rounded-[var(--radius)] border border-destructive/60 bg-destructive/10 px-3 py-2 text-[12px]" data-testid="pack-broken">
          <p className="m-0 font-semibold text-[#fca5a5]">{t('configPacks.brokenTitle')}</p>
          <p className="m-0 mt-1 break-all font-mono text-[11.5px]">{b.path}</p>
          <pre className="m-0 mt-1 whitespace-pre-wrap break-words font-mono text-[11.5px] text-[#fca5a5]">{b.cause}</pre>
          <p className="m-0 mt-1 text-muted-foreground">{t('configPacks.excludesFrozen')}</p>
        </div>
      ))}
      {data && packs.length === 0 && broken.length === 0 && (
        <div className="flex flex-col items-center gap-1 rounded-[var(--radius)] border border-dashed border-border px-4 py-6 text-center" data-testid="packs-empty">
          <LayersIcon size={22} className="text-faint" />
          <p className="m-0 text-[13px] font-medium">{t('configPacks.emptyTitle')}</p>
          <p className="m-0 max-w-md text-[12px] text-muted-foreground">{t('configPacks.emptyBody')}</p>
        </div>
      )}
      {packs.map((p) => {
        const lost = overriddenCount(data?.collisions ?? [], p.id);
        return (
          <div key={p.id} className="flex items-start gap-3 rounded-[var(--radius)] border border-border px-3 py-2" data-testid="pack-row" data-id={p.id}>
            <div className="min-w-0 flex-1">
              <div className="flex flex-wrap items-center gap-2">
                <span className="text-[13px] font-medium">{p.name}</span>
                <span className="font-mono text-[11.5px] text-muted-foreground">
                  {p.id} · v{p.version}
                </span>
                {lost > 0 && (
                  <span className={amberPill} data-testid="pack-overridden">
                    {t('configPacks.overriddenBadge', { count: lost })}
                  </span>
                )}
              </div>
              <p className="m-0 mt-1 text-[11.5px] text-muted-foreground">{t('configPacks.appliesToCount', appliesTo(p))}</p>
            </div>
            <Button variant="ghost" className="h-7 px-2" aria-label={t('configPacks.deleteLabel', { name: p.name })} onClick={() => setToDelete(p)}>
              <TrashIcon size={14} />
            </Button>
          </div>
        );
      })}
      {preview && (
        <PackPreviewDialog
          preview={preview}
          importing={importing}
          onImport={() => void confirmImport()}
          onCancel={() => setPreview(null)}
          onClone={(url) => setCloneOpen(true, url, previewAgain)}
        />
      )}
      {toDelete && <DeletePackDialog pack={toDelete} running={deleting} onConfirm={() => void confirmDelete()} onCancel={() => setToDelete(null)} />}
    </>
  );
}

function MatchState({ repo, onClone }: { repo: PreviewRepo; onClone: () => void }) {
  const { t } = useTranslation();
  if (repo.match_status === 'matched') {
    return (
      <span className="text-[11.5px] text-success" data-testid="pack-entry-state">
        {t('configPacks.willApplyTo', { name: repo.resolved_name ?? '' })}
        {repo.matched_by === 'name' && ` · ${t('configPacks.matchedByName')}`}
      </span>
    );
  }
  if (repo.match_status === 'ambiguous') {
    return (
      <span className="text-[11.5px] text-warning" data-testid="pack-entry-state">
        {t('configPacks.ambiguousMatch')}
      </span>
    );
  }
  return (
    <span className="flex items-center gap-2">
      <span className={amberPill} data-testid="pack-entry-state">
        {t('configPacks.notManaged')}
      </span>
      <Button className="h-6 px-2 text-[11.5px]" onClick={onClone}>
        {t('configPacks.clone')}
      </Button>
    </span>
  );
}

function Labelled({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-0.5">
      <span className="text-[11px] uppercase tracking-wider text-faint">{label}</span>
      {children}
    </div>
  );
}

function EntryRow({ repo, onClone }: { repo: PreviewRepo; onClone: (url: string) => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const list = (items: string[]) => <p className="m-0 break-all font-mono text-[11.5px]">{items.join(', ')}</p>;
  return (
    <div className="rounded-md border border-border-soft" data-testid="pack-entry" data-name={repo.name}>
      <div className="flex items-center gap-2 px-2 py-1.5">
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="flex min-w-0 flex-1 items-center gap-1.5 border-0 bg-transparent text-left text-[12.5px]">
          <ChevronIcon size={12} className={`shrink-0 transition-transform ${open ? 'rotate-90' : ''}`} />
          <span className="truncate font-medium">{repo.name}</span>
        </button>
        <MatchState repo={repo} onClone={() => onClone(repo.origin_url)} />
      </div>
      {open && (
        <div className="flex flex-col gap-2 border-t border-border-soft px-3 py-2" data-testid="pack-entry-detail">
          <Labelled label={t('configPacks.primaryOrigin')}>
            <p className="m-0 break-all font-mono text-[11.5px]">{repo.origin_url}</p>
          </Labelled>
          {repo.origin_aliases.length > 0 && <Labelled label={t('configPacks.originAliases')}>{list(repo.origin_aliases)}</Labelled>}
          {repo.match_status === 'ambiguous' && (
            <div className="text-[11.5px] text-warning">
              <p className="m-0">{t('configPacks.ambiguousDetail')}</p>
              <ul className="m-0 mt-1 pl-4">
                {repo.ambiguous_matches.map((m) => (
                  <li key={m.path}>
                    {m.name} <span className="font-mono text-muted-foreground">{m.path}</span>
                  </li>
                ))}
              </ul>
            </div>
          )}
          {repo.commands.length > 0 && (
            <Labelled label={t('configPacks.commands')}>
              {repo.commands.map((c) => (
                <div key={c.id} className="text-[11.5px]">
                  <span>{c.name}</span>
                  <pre className="m-0 whitespace-pre-wrap break-all rounded bg-input px-1.5 py-0.5 font-mono">{c.command}</pre>
                </div>
              ))}
            </Labelled>
          )}
          {repo.excludes.length > 0 && <Labelled label={t('configPacks.excludes')}>{list(repo.excludes)}</Labelled>}
          {repo.favorites.length > 0 && <Labelled label={t('configPacks.favorites')}>{list(repo.favorites)}</Labelled>}
        </div>
      )}
    </div>
  );
}

export function PackPreviewDialog({
  preview,
  importing,
  onImport,
  onCancel,
  onClone,
}: {
  preview: PackPreview;
  importing: boolean;
  onImport: () => void;
  onCancel: () => void;
  onClone: (url: string) => void;
}) {
  const { t } = useTranslation();
  const title = `${preview.name} v${preview.version}${preview.replaces_version != null ? ` · ${t('configPacks.replaces', { version: preview.replaces_version })}` : ''}`;
  return (
    <AppDialog
      open
      onClose={onCancel}
      dismissible={!importing}
      title={title}
      width="w-[40rem]"
      testId="pack-preview"
      footer={
        <>
          <Button disabled={importing} onClick={onCancel}>
            {t('common.cancel')}
          </Button>
          <Button variant="primary" disabled={importing} onClick={onImport}>
            {importing && <Spinner size={12} />}
            {importing ? t('configPacks.importing') : t('configPacks.confirmImport')}
          </Button>
        </>
      }
    >
      <div className="flex max-h-[60vh] flex-col gap-2 overflow-auto">
        {preview.warnings.length > 0 && (
          <div className="rounded-[var(--radius)] border border-warning/50 bg-warning/10 px-3 py-2 text-[12px] text-warning" data-testid="pack-warnings">
            <p className="m-0 font-semibold">{t('configPacks.warningsTitle')}</p>
            <ul className="m-0 mt-1 pl-4">
              {preview.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </div>
        )}
        {preview.repos.map((r, i) => (
          <EntryRow key={`${i}:${r.name}`} repo={r} onClone={onClone} />
        ))}
        <p className="m-0 mt-1 text-[11.5px] text-muted-foreground">{t('configPacks.trustFooter')}</p>
      </div>
    </AppDialog>
  );
}

export function DeletePackDialog({ pack, running, onConfirm, onCancel }: { pack: InstalledPack; running: boolean; onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  return (
    <AppDialog
      open
      onClose={onCancel}
      dismissible={!running}
      title={t('configPacks.deleteTitle', { name: pack.name })}
      testId="pack-delete"
      footer={
        <>
          <Button disabled={running} onClick={onCancel}>
            {t('common.cancel')}
          </Button>
          <Button variant="destructive" disabled={running} onClick={onConfirm}>
            {running && <Spinner size={12} />}
            {t('common.delete')}
          </Button>
        </>
      }
    >
      <p className="m-0 text-muted-foreground">{t('configPacks.deleteBody')}</p>
    </AppDialog>
  );
}
