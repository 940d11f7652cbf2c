// The sidebar modes: names, order and members.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/AppDialog';
import type { AppState, RepoMode } from '../../models/settings';
import { ModeAvatar } from '../../chrome/ModeSwitcher';
import { FieldError, Hint, inputClass, SortableList, SortableRow, type SetDraft } from './controls';
import * as R from './repoRules';

function NameField({ mode, duplicate, onCommit }: { mode: RepoMode; duplicate: boolean; onCommit: (name: string) => void }) {
  const { t } = useTranslation();
  const [edit, setEdit] = useState<string | null>(null);
  const commit = () => {
    if (edit !== null) onCommit(edit);
    setEdit(null);
  };
  return (
    <div className="min-w-0 flex-1">
      <input
        className={`${inputClass} w-full`}
        aria-label={mode.name}
        aria-invalid={duplicate}
        value={edit ?? mode.name}
        onChange={(e) => setEdit(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
          if (e.key === 'Escape') setEdit(null);
        }}
      />
      {duplicate && <FieldError>{t('settings.repoModes.nameDuplicate')}</FieldError>}
    </div>
  );
}

function Membership({ mode, repos, setDraft }: { mode: RepoMode; repos: R.RepoEntry[]; setDraft: SetDraft }) {
  const { t } = useTranslation();
  const { members, others } = R.membership(mode, repos);
  const set = (list: string[]) => setDraft((s) => R.setModeRepos(s, mode.id, list));
  return (
    <div className="mt-2 flex flex-col gap-1 border-t border-border-soft pt-2 text-[12px]" data-testid="mode-membership">
      <Hint>{t('settings.repoModes.membershipHelp')}</Hint>
      {members.length === 0 ? (
        <Hint>{t('settings.repoModes.membershipEmptyHint')}</Hint>
      ) : (
        <SortableList ids={members.map((n) => `m-${n}`)} onMove={(from, to) => set(R.moveItem(members, from, to))}>
          {members.map((n) => (
            <SortableRow key={n} id={`m-${n}`} handleLabel={t('settings.repos.dragHandle', { name: n })}>
              <label className="flex items-center gap-2">
                <input type="checkbox" checked onChange={() => set(members.filter((x) => x !== n))} />
                {n}
              </label>
            </SortableRow>
          ))}
        </SortableList>
      )}
      <hr className="my-1 w-full border-border-soft" />
      {others.map((n) => (
        <label key={n} className="flex items-center gap-2 pl-7">
          <input type="checkbox" checked={false} onChange={() => set([...members, n])} />
          {n}
        </label>
      ))}
    </div>
  );
}

export function ModesSection({ draft, setDraft }: { draft: AppState; setDraft: SetDraft }) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  const [open, setOpen] = useState<string | null>(null);
  const modes = R.modesOf(draft);
  const repos = R.reposOf(draft);
  const duplicates = R.duplicateModeIds(modes);
  const usable = R.canAddMode(modes, name);
  const add = (capture: boolean) => {
    if (!usable) return;
    setDraft((s) => R.addMode(s, name, crypto.randomUUID(), capture));
    setName('');
  };
  return (
    <>
      <Hint>{t('settings.repoModes.help')}</Hint>
      {modes.length === 0 ? (
        <Hint>{t('settings.repoModes.empty')}</Hint>
      ) : (
        <SortableList ids={modes.map((m) => m.id)} onMove={(from, to) => setDraft((s) => R.reorderModes(s, from, to))}>
          <div className="flex flex-col gap-1.5">
            {modes.map((m, i) => (
              <SortableRow key={m.id} id={m.id} handleLabel={t('settings.repoModes.dragHandle', { name: m.name })} className="rounded-md border border-border-soft p-2">
                <div className="flex items-start gap-2" data-testid="mode-row">
                  <ModeAvatar mode={m} index={i} />
                  <NameField mode={m} duplicate={duplicates.has(m.id)} onCommit={(n) => setDraft((s) => R.renameMode(s, m.id, n))} />
                  {i < 9 && <span className="rounded bg-secondary px-1.5 py-0.5 font-mono text-[10px] text-faint">Ctrl+{i + 1}</span>}
                  <Button variant={open === m.id ? 'primary' : 'ghost'} className="h-6 px-2 text-[11px]" aria-expanded={open === m.id} onClick={() => setOpen((o) => (o === m.id ? null : m.id))}>
                    {t('settings.repoModes.reposCount', { count: R.membership(m, repos).members.length })}
                  </Button>
                  <Button variant="ghost" className="h-6 px-2" aria-label={t('settings.repoModes.remove', { name: m.name })} onClick={() => setDraft((s) => R.removeMode(s, m.id))}>
                    ×
                  </Button>
                </div>
                {open === m.id && <Membership mode={m} repos={repos} setDraft={setDraft} />}
              </SortableRow>
            ))}
          </div>
        </SortableList>
      )}
      <div className="flex gap-2">
        <input
          className={`${inputClass} flex-1`}
          placeholder={t('settings.repoModes.namePlaceholder')}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && add(false)}
        />
        <Button disabled={!usable} onClick={() => add(false)}>
          {t('settings.repoModes.add')}
        </Button>
        <Button disabled={!usable} onClick={() => add(true)}>
          {t('settings.repoModes.capture')}
        </Button>
      </div>
    </>
  );
}
