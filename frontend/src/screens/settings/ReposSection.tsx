// The registered repositories with their favourites, exclusions and folder templates editors.
import { useQuery } from '@tanstack/react-query';
import { useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { branchesQuery, builtinExcludesQuery, builtinFavoritesQuery, repoHeadQuery } from '../../api/repos';
import { Button } from '../../components/AppDialog';
import { BranchPicker, type BranchInfo } from '../../components/BranchPicker';
import { RepoGlyph } from '../../components/RepoGlyph';
import { folderNameMessage } from '../../lib/i18n';
import { toNativePath } from '../../lib/paths';
import type { ScannedRepo } from '../../models/repo';
import type { AppState } from '../../models/settings';
import { FieldError, Hint, inputClass, SortableList, SortableRow, Toggle, type SetDraft } from './controls';
import * as R from './repoRules';

type BuiltinMap = Record<string, string[]>;
type Editor = 'favorites' | 'exclusions' | 'folders';

export const TEMPLATE_COLORS: Record<string, string> = {
  'accent-1': '#60a5fa',
  'accent-2': '#34d399',
  'accent-4': '#f59e0b',
  'accent-7': '#f472b6',
};

const onEnter = (run: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter') {
    e.preventDefault();
    run();
  }
};

function Chip({ label, badge, struck, action, actionLabel, onAction }: { label: string; badge?: string; struck?: boolean; action: string; actionLabel: string; onAction: () => void }) {
  return (
    <span className={`inline-flex items-center gap-1 rounded-full border border-border px-2 py-0.5 font-mono text-[11.5px] ${struck ? 'line-through opacity-50' : ''}`}>
      {label}
      {badge && <span className="rounded bg-secondary px-1 font-sans text-[10px] text-faint no-underline">{badge}</span>}
      <button type="button" aria-label={actionLabel} className="font-sans text-faint hover:text-foreground" onClick={onAction}>
        {action}
      </button>
    </span>
  );
}

// Built-in items (from the configuration packs) can be hidden per repository, never removed.
function BuiltinChips({ items, hidden, onToggle }: { items: string[]; hidden: string[] | undefined; onToggle: (item: string) => void }) {
  const { t } = useTranslation();
  const off = new Set(hidden ?? []);
  return (
    <>
      {items.map((b) => {
        const label = off.has(b) ? t('settings.repos.favorites.show') : t('settings.repos.favorites.hide');
        return <Chip key={`b-${b}`} label={b} badge={t('settings.repos.favorites.builtinBadge')} struck={off.has(b)} action={label} actionLabel={label} onAction={() => onToggle(b)} />;
      })}
    </>
  );
}

function FavoritesEditor({ repo, builtins, head, update }: { repo: R.RepoEntry; builtins: string[]; head: string; update: (e: (r: R.RepoEntry) => R.RepoEntry) => void }) {
  const { t } = useTranslation();
  const branches = useQuery(branchesQuery(repo.path));
  const [value, setValue] = useState('');
  const add = () => {
    update((r) => R.addFavorite(r, value, builtins));
    setValue('');
  };
  return (
    <div className="flex flex-col gap-2" data-testid="favorites-editor">
      <h3 className="m-0 text-[12.5px] font-semibold">{t('settings.repos.favorites.title')}</h3>
      <Hint>{t('settings.repos.favorites.help', { branch: head })}</Hint>
      <div className="flex flex-wrap gap-1.5">
        <BuiltinChips items={builtins} hidden={repo.hidden_builtin_favorites} onToggle={(b) => update((r) => ({ ...r, hidden_builtin_favorites: R.toggleInList(r.hidden_builtin_favorites, b) }))} />
        {R.userFavorites(repo, builtins).map((f) => (
          <Chip key={f} label={f} action="×" actionLabel={t('settings.repos.favorites.removeItem', { name: f })} onAction={() => update((r) => ({ ...r, base_branch_favorites: R.removeFromList(r.base_branch_favorites, f) }))} />
        ))}
      </div>
      <BranchPicker
        branches={branches.data as BranchInfo[] | undefined}
        loading={branches.isPending}
        value={value}
        onChange={setValue}
        limit={5}
        noMatchHint={t('settings.repos.favorites.noMatch')}
        onRefresh={() => void branches.refetch()}
      />
      <div className="flex gap-2">
        <input className={`${inputClass} flex-1 font-mono`} value={value} spellCheck={false} onChange={(e) => setValue(e.target.value)} onKeyDown={onEnter(add)} />
        <Button onClick={add}>{t('settings.repos.favorites.add')}</Button>
      </div>
    </div>
  );
}

function ExclusionsEditor({ repo, builtins, update }: { repo: R.RepoEntry; builtins: string[]; update: (e: (r: R.RepoEntry) => R.RepoEntry) => void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState('');
  const add = () => {
    update((r) => R.addExclude(r, value, builtins));
    setValue('');
  };
  return (
    <div className="flex flex-col gap-2" data-testid="exclusions-editor">
      <h3 className="m-0 text-[12.5px] font-semibold">{t('settings.repos.exclusions.title')}</h3>
      <Hint>{t('settings.repos.exclusions.help')}</Hint>
      <div className="flex flex-wrap gap-1.5">
        <BuiltinChips items={builtins} hidden={repo.hidden_builtin_excludes} onToggle={(b) => update((r) => ({ ...r, hidden_builtin_excludes: R.toggleInList(r.hidden_builtin_excludes, b) }))} />
        {R.userExcludes(repo, builtins).map((p) => (
          <Chip key={p} label={p} action="×" actionLabel={t('settings.repos.favorites.removeItem', { name: p })} onAction={() => update((r) => ({ ...r, custom_excludes: R.removeFromList(r.custom_excludes, p) }))} />
        ))}
      </div>
      <div className="flex gap-2">
        <input
          className={`${inputClass} flex-1 font-mono`}
          placeholder={t('settings.repos.exclusions.placeholder')}
          value={value}
          spellCheck={false}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={onEnter(add)}
        />
        <Button onClick={add}>{t('settings.repos.exclusions.add')}</Button>
      </div>
    </div>
  );
}

function ColorDot({ color, label, onPick }: { color: string | null | undefined; label: string; onPick: (c: string | null) => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <span className="relative inline-flex">
      <button
        type="button"
        aria-label={label}
        aria-expanded={open}
        className="h-3 w-3 rounded-full border border-border"
        style={{ background: color ? TEMPLATE_COLORS[color] ?? 'transparent' : 'transparent' }}
        onClick={() => setOpen((v) => !v)}
      />
      {open && (
        <div
          className="absolute left-0 top-5 z-10 flex w-[180px] items-center gap-2 rounded-md border border-border bg-popover p-2"
          onKeyDown={(e) => e.key === 'Escape' && setOpen(false)}
          ref={(el) => {
            if (!el) return;
            const away = (e: PointerEvent) => {
              if (!el.contains(e.target as Node)) {
                setOpen(false);
                document.removeEventListener('pointerdown', away, true);
              }
            };
            document.addEventListener('pointerdown', away, true);
            return () => document.removeEventListener('pointerdown', away, true);
          }}
        >
          {Object.entries(TEMPLATE_COLORS).map(([name, hex]) => (
            <button key={name} type="button" aria-label={name} className="h-4 w-4 rounded-full" style={{ background: hex }} onClick={() => { onPick(name); setOpen(false); }} />
          ))}
          <button type="button" className="text-[11px] text-muted-foreground" onClick={() => { onPick(null); setOpen(false); }}>
            {t('settings.repos.templates.clearColor')}
          </button>
        </div>
      )}
    </span>
  );
}

function TemplatesEditor({ repo, update }: { repo: R.RepoEntry; update: (e: (r: R.RepoEntry) => R.RepoEntry) => void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState('');
  const [issue, setIssue] = useState<R.TemplateIssue | null>(null);
  const list = repo.worktree_alias_templates ?? [];
  const full = list.length >= R.MAX_TEMPLATES;
  const add = () => {
    const found = R.templateIssue(repo, value);
    setIssue(found);
    if (found) return;
    update((r) => R.addTemplate(r, value));
    setValue('');
  };
  const message =
    issue?.kind === 'missingPlaceholder' ? t('settings.repos.templates.missingPlaceholder') : issue?.kind === 'folder' ? folderNameMessage(issue.issue) : null;
  return (
    <div className="flex flex-col gap-2" data-testid="templates-editor">
      <h3 className="m-0 text-[12.5px] font-semibold">{t('settings.repos.templates.title')}</h3>
      <Hint>{t('settings.repos.templates.help')}</Hint>
      <div className="flex flex-wrap gap-1.5">
        {list.map((tpl) => (
          <span key={tpl.pattern} className="inline-flex items-center gap-1.5 rounded-full border border-border px-2 py-0.5 font-mono text-[11.5px]">
            <ColorDot color={tpl.default_color} label={t('settings.repos.templates.color', { pattern: tpl.pattern })} onPick={(c) => update((r) => R.setTemplateColor(r, tpl.pattern, c))} />
            {tpl.pattern}
            <button type="button" aria-label={t('settings.repos.favorites.removeItem', { name: tpl.pattern })} className="font-sans text-faint hover:text-foreground" onClick={() => update((r) => R.removeTemplate(r, tpl.pattern))}>
              ×
            </button>
          </span>
        ))}
      </div>
      <div className="flex gap-2">
        <input
          className={`${inputClass} flex-1 font-mono`}
          disabled={full}
          placeholder={full ? t('settings.repos.templates.placeholderCap', { max: R.MAX_TEMPLATES }) : t('settings.repos.templates.placeholder')}
          value={value}
          aria-invalid={message !== null}
          spellCheck={false}
          onChange={(e) => {
            setValue(e.target.value);
            setIssue(null);
          }}
          onKeyDown={onEnter(add)}
        />
        <Button disabled={full} onClick={add}>
          {t('settings.repos.templates.add')}
        </Button>
      </div>
      {message && <FieldError>{message}</FieldError>}
    </div>
  );
}

function RepoRow({ repo, favs, excl, setDraft }: { repo: R.RepoEntry; favs: string[]; excl: string[]; setDraft: SetDraft }) {
  const { t } = useTranslation();
  const head = useQuery(repoHeadQuery(repo.path));
  const [editor, setEditor] = useState<Editor | null>(null);
  const update = (e: (r: R.RepoEntry) => R.RepoEntry) => setDraft((s) => R.updateRepo(s, repo.name, e));
  const headText = head.isPending ? '...' : typeof head.data === 'string' && head.data ? head.data : '-';
  const enabled = repo.enabled !== false;
  const self = repo.name === R.SELF_REPO;
  const toggle = (which: Editor, label: string) => (
    <Button variant={editor === which ? 'primary' : 'ghost'} className="h-6 px-2 text-[11px]" aria-expanded={editor === which} onClick={() => setEditor((e) => (e === which ? null : which))}>
      {label}
    </Button>
  );
  return (
    <div className={`rounded-md border border-border-soft p-2 ${enabled ? '' : 'opacity-60'}`} data-testid="settings-repo-row" data-name={repo.name}>
      <div className="flex flex-wrap items-center gap-2">
        <RepoGlyph name={repo.name} appearance={repo.appearance} size={24} />
        {/* sized by its text: the controls wrap to the next line before the path is cut */}
        <div className="min-w-0 flex-[1_1_auto]">
          <div className="text-[12.5px] font-medium">{repo.name}</div>
          <div className="truncate font-mono text-[11px] text-faint" title={toNativePath(repo.path)} data-testid="settings-repo-path">
            {toNativePath(repo.path)}
          </div>
        </div>
        <span className="font-mono text-[11px] text-muted-foreground">{headText}</span>
        {toggle('favorites', t('settings.repos.row.favorites', { count: R.favoriteCount(repo, favs) }))}
        {toggle('exclusions', t('settings.repos.row.exclusions', { count: R.excludeCount(repo, excl) }))}
        {toggle('folders', t('settings.repos.row.folders', { count: (repo.worktree_alias_templates ?? []).length }))}
        <Toggle
          checked={enabled}
          label=""
          actionLabel={enabled ? t('settings.repos.disable', { name: repo.name }) : t('settings.repos.enable', { name: repo.name })}
          onChange={(v) => update((r) => ({ ...r, enabled: v }))}
        />
        {self ? (
          <span className="rounded bg-secondary px-1.5 text-[10px] text-faint" title={t('settings.repos.row.selfHostHint')}>
            {t('settings.repos.row.selfHostBadge')}
          </span>
        ) : (
          <Button variant="ghost" className="h-6 px-2" aria-label={t('settings.repos.remove', { name: repo.name })} onClick={() => setDraft((s) => R.removeRepo(s, repo.name))}>
            ×
          </Button>
        )}
      </div>
      {editor && (
        <div className="mt-2 border-t border-border-soft pt-2">
          {editor === 'favorites' && <FavoritesEditor repo={repo} builtins={favs} head={headText} update={update} />}
          {editor === 'exclusions' && <ExclusionsEditor repo={repo} builtins={excl} update={update} />}
          {editor === 'folders' && <TemplatesEditor repo={repo} update={update} />}
        </div>
      )}
    </div>
  );
}

export function ReposSection({ draft, setDraft, scans }: { draft: AppState; setDraft: SetDraft; scans: ScannedRepo[] | undefined }) {
  const { t } = useTranslation();
  const favorites = useQuery({ ...builtinFavoritesQuery(), select: (d) => (d ?? {}) as BuiltinMap });
  const excludes = useQuery({ ...builtinExcludesQuery(), select: (d) => (d ?? {}) as BuiltinMap });
  const repos = R.reposOf(draft);
  const offered = scans ? R.unregisteredScans(scans, repos) : [];
  return (
    <>
      {offered.length > 0 && (
        <div className="flex flex-col gap-1 rounded-md border border-border-soft p-2" data-testid="scan-results">
          <p className="m-0 text-[12px] font-medium">{t('settings.repos.scanResults.header', { count: offered.length })}</p>
          {offered.map((s) => (
            <div key={s.path} className="flex items-center gap-2 text-[12px]">
              <span className="font-medium">{s.name}</span>
              <span className="min-w-0 flex-1 truncate font-mono text-[11px] text-faint" title={toNativePath(s.path)}>
                {toNativePath(s.path)}
              </span>
              {s.managed_as ? (
                <span className="text-faint">{t('settings.repos.scanResults.alreadyManaged', { name: s.managed_as })}</span>
              ) : (
                <Button className="h-6 px-2 text-[11px]" onClick={() => setDraft((st) => R.addScanned(st, s))}>
                  {t('settings.repos.scanResults.add')}
                </Button>
              )}
            </div>
          ))}
        </div>
      )}
      {repos.length === 0 ? (
        <Hint>{t('settings.repos.empty')}</Hint>
      ) : (
        <SortableList ids={repos.map((r) => r.name)} onMove={(from, to) => setDraft((s) => R.reorderRepos(s, from, to))}>
          <div className="flex flex-col gap-1.5">
            {repos.map((r) => (
              <SortableRow key={r.name} id={r.name} handleLabel={t('settings.repos.dragHandle', { name: r.name })}>
                <RepoRow repo={r} favs={favorites.data?.[r.name] ?? []} excl={excludes.data?.[r.name] ?? []} setDraft={setDraft} />
              </SortableRow>
            ))}
          </div>
        </SortableList>
      )}
    </>
  );
}
