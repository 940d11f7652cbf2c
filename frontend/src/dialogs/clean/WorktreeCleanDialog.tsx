import { useQuery } from '@tanstack/react-query';
import { memo, useCallback, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { startCleanWorktreeTask, worktreeCleanEstimateQuery } from '../../api/clean';
import { useAppState } from '../../api/settings';
import { AppDialog, Button } from '../../components/AppDialog';
import { ScrollArea, WindowedList } from '../../components/WindowedList';
import { BroomIcon, ChevronIcon, FileIcon, FolderIcon } from '../../components/Icons';
import type { WorktreeRow } from '../../components/worktrees/model';
import {
  boxState,
  categoryPaths,
  goesToTrash,
  groupByCategory,
  initialSelection,
  rowChip,
  rowRuleActions,
  rulesOf,
  selectAllPaths,
  selectedCandidates,
  selectionSummary,
  setPaths,
  freedText,
  withRuleToggled,
  worktreeOutcome,
  type CleanCandidate,
  type CleanCategory,
  type CleanRules,
  type RuleList,
} from '../../lib/clean';
import { errorText } from '../../lib/errors';
import { formatBytes } from '../../lib/i18n';
import { updateSettingsState } from '../../lib/settings';
import { EntryConsole, Note, RunningNote } from '../worktree/parts';
import { RunningFooter, TriBox, useCleanTask } from './parts';

// Rows have one fixed height, so long lists render only what is in view.
const ROW_HEIGHT = 22;
const ROW_STYLE = { height: ROW_HEIGHT } as const;
const CHIP_KEYS = { unrecognised: 'chips.unrecognised', local: 'chips.local', ruleDelete: 'chips.ruleDelete', ruleKeep: 'chips.ruleKeep' } as const;

// Rows are memoised: a toggle re-renders the rows whose check or rule changed, not all of them.
const CandidateRow = memo(function CandidateRow({
  c,
  rules,
  checked,
  onCheck,
  onRule,
}: {
  c: CleanCandidate;
  rules: CleanRules;
  checked: boolean;
  onCheck: (rel: string, on: boolean) => void;
  onRule: (rel: string, list: RuleList) => void;
}) {
  const { t } = useTranslation();
  const kept = rules.never_touch.includes(c.rel);
  const chip = rowChip(c, rules);
  return (
    <li className="flex items-center gap-2 overflow-hidden rounded px-2 hover:bg-hover" style={ROW_STYLE} data-testid="clean-row" data-path={c.rel}>
      <span title={kept ? t('cleanDialogs.neverTouchTip') : undefined} className="inline-flex">
        <input
          type="checkbox"
          aria-label={c.rel}
          checked={checked && !kept}
          disabled={kept}
          onChange={(e) => onCheck(c.rel, e.target.checked)}
          className="accent-primary"
        />
      </span>
      {c.is_dir ? <FolderIcon size={13} className="shrink-0 text-muted-foreground" /> : <FileIcon size={13} className="shrink-0 text-muted-foreground" />}
      <span className="min-w-0 flex-1 truncate font-mono text-[12px]" title={c.rel}>
        {c.rel}
      </span>
      {chip && (
        <span className="rounded-full bg-secondary px-1.5 text-[10.5px]" data-testid="clean-chip">
          {t(`cleanDialogs.${CHIP_KEYS[chip]}`)}
        </span>
      )}
      {rowRuleActions(c).map((list) => (
        <button
          key={list}
          type="button"
          aria-pressed={rules[list].includes(c.rel)}
          onClick={() => onRule(c.rel, list)}
          className={`rounded px-1.5 text-[10.5px] ${rules[list].includes(c.rel) ? 'bg-primary/20 text-primary' : 'text-muted-foreground hover:bg-hover'}`}
          data-testid={`clean-rule-${list}`}
        >
          {list === 'always_delete' ? t('cleanDialogs.alwaysDelete') : t('cleanDialogs.neverTouch')}
        </button>
      ))}
      <span className="font-mono text-[11px] text-muted-foreground">{formatBytes(c.bytes)}</span>
    </li>
  );
});

export function WorktreeCleanDialog({ row, onClose }: { row: WorktreeRow; onClose: () => void }) {
  const { t } = useTranslation();
  const task = useCleanTask();
  const { runner, entry, phase, busy } = task;
  const appState = useAppState().data;
  const rules = useMemo(() => rulesOf(appState, row.repo_name), [appState, row.repo_name]);
  const estimate = useQuery({ ...worktreeCleanEstimateQuery(row.repo_path, row.path), enabled: phase === 'idle' || phase === 'failed' });
  const candidates = estimate.data?.candidates ?? [];
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const [collapsed, setCollapsed] = useState<Set<CleanCategory>>(new Set());
  const [confirmLocal, setConfirmLocal] = useState(false);
  const initial = useMemo(() => (estimate.isSuccess ? initialSelection(candidates, rules) : new Set<string>()), [estimate.isSuccess, candidates, rules]);
  const selected = chosen ?? initial;
  const current = useRef(selected);
  current.current = selected;
  const check = useCallback((rel: string, on: boolean) => setChosen(setPaths(current.current, [rel], on)), []);
  const summary = selectionSummary(candidates, selected, rules);
  const groups = groupByCategory(candidates);
  const ended = phase === 'completed' || phase === 'cancelled';

  const run = (force: boolean) => {
    setConfirmLocal(false);
    const paths = selectedCandidates(candidates, selected, rules).map((c) => c.rel);
    void runner.start(() => startCleanWorktreeTask({ repoName: row.repo_name, repoPath: row.repo_path, worktreePath: row.path, only: paths, force })).catch(() => {});
  };
  const confirm = () => (summary.local.length > 0 ? setConfirmLocal(true) : run(false));
  const rerun = () => task.rerun(() => run(true));
  const close = () => task.close(onClose);
  const toggleRule = useCallback((rel: string, list: RuleList) => void updateSettingsState((s) => withRuleToggled(s, row.repo_name, rel, list)), [row.repo_name]);

  const all = selectAllPaths(candidates, rules);
  const outcome = worktreeOutcome(runner.outcome);
  const canConfirm = summary.count > 0 && !estimate.isFetching && !busy;

  const footer = busy ? (
    <RunningFooter task={task} onBackground={() => { runner.detach(); onClose(); }} />
  ) : phase === 'completed' ? (
    <>
      <span className="mr-auto self-center text-[11.5px] text-muted-foreground" data-testid="clean-result">
        {freedText(outcome.bytesFreed, outcome.recycled, outcome.bytesRecycled)}
      </span>
      <Button variant="primary" onClick={close} data-testid="clean-done">{t('cleanDialogs.done')}</Button>
    </>
  ) : phase === 'cancelled' ? (
    <Button variant="primary" onClick={close}>{t('common.close')}</Button>
  ) : (
    <>
      {phase === 'idle' && (
        <span className="mr-auto self-center text-[11.5px] text-muted-foreground" data-testid="clean-count">
          {t('cleanDialogs.selected', { count: summary.count, total: summary.total })}
        </span>
      )}
      <Button className={phase === 'idle' ? '' : 'mr-auto'} onClick={close}>{phase === 'failed' ? t('common.close') : t('common.cancel')}</Button>
      {task.throttled ? (
        <Button variant="destructive" disabled={summary.count === 0} onClick={rerun} data-testid="clean-force">{t('cleanDialogs.forceRerun')}</Button>
      ) : (
        <Button variant="primary" disabled={!canConfirm} onClick={confirm} data-testid="clean-confirm">
          {summary.bytes > 0 ? t('cleanDialogs.confirmWithSize', { size: formatBytes(summary.bytes) }) : t('cleanDialogs.confirm')}
        </Button>
      )}
    </>
  );

  return (
    <AppDialog open onClose={close} dismissible={!busy} title={t('cleanDialogs.title')} icon={<BroomIcon size={15} />} width="w-[40rem]" testId="clean-worktree-dialog" footer={footer}>
      <p className="m-0">{t('cleanDialogs.worktreeLead', { name: row.alias })}</p>
      <p className="m-0 mt-1 text-[11.5px] text-muted-foreground">{t('cleanDialogs.note')}</p>
      {!ended && !busy && (
        <div className="mt-3">
          {estimate.isPending && estimate.fetchStatus !== 'idle' ? (
            <div data-testid="clean-placeholder">
              {[0, 1, 2].map((i) => (
                <div key={i} className="my-1 h-5 animate-pulse rounded bg-secondary" />
              ))}
            </div>
          ) : estimate.isError ? (
            <Note tone="danger">{errorText(estimate.error)}</Note>
          ) : candidates.length === 0 ? (
            <Note tone="info" testId="clean-nothing">{t('cleanDialogs.nothing')}</Note>
          ) : (
            <>
              <div className="flex items-center gap-2 text-[12px] font-semibold">
                <span>{t('cleanDialogs.whatToDelete')}</span>
                <label className="ml-auto flex items-center gap-1.5 font-normal">
                  <TriBox label={t('cleanDialogs.selectAll')} state={boxState(selected, all)} disabled={all.length === 0} onChange={(on) => setChosen(setPaths(selected, all, on))} testId="clean-select-all" />
                  {t('cleanDialogs.selectAll')}
                </label>
              </div>
              {groups.some(([cat]) => cat === 'review') && <Note tone="info">{t('cleanDialogs.reviewNote')}</Note>}
              <ScrollArea className="mt-2 max-h-80 overflow-y-auto" testId="clean-list">
                {groups.map(([cat, list]) => {
                  const name = t(`cleanDialogs.categories.${cat}`);
                  const open = !collapsed.has(cat);
                  const paths = categoryPaths(list, rules);
                  return (
                    <section key={cat} data-testid={`clean-group-${cat}`}>
                      <div className="flex items-center gap-2 py-1 text-[12px] font-semibold">
                        <button
                          type="button"
                          aria-label={open ? t('cleanDialogs.collapse', { name }) : t('cleanDialogs.expand', { name })}
                          aria-expanded={open}
                          onClick={() => setCollapsed((s) => setPaths(s, [cat], open) as Set<CleanCategory>)}
                          className="inline-flex"
                        >
                          <ChevronIcon size={12} className={open ? 'rotate-90' : ''} />
                        </button>
                        <TriBox label={name} state={boxState(selected, paths)} disabled={paths.length === 0} onChange={(on) => setChosen(setPaths(selected, paths, on))} />
                        {name}
                        <span className="rounded-full bg-secondary px-1.5 text-[10.5px] tabular-nums">{list.length}</span>
                        {goesToTrash(list) && <span className="rounded-full bg-info/15 px-1.5 text-[10.5px] font-normal text-info-foreground">{t('cleanDialogs.toTrash')}</span>}
                      </div>
                      {open && cat === 'local' && <p className="m-0 mb-1 text-[11px] text-muted-foreground" data-testid="clean-local-note">{t('cleanDialogs.localNote')}</p>}
                      {open && (
                        <WindowedList
                          className="m-0 list-none p-0"
                          items={list}
                          rowHeight={ROW_HEIGHT}
                          renderRow={(c) => <CandidateRow key={c.rel} c={c} rules={rules} checked={selected.has(c.rel)} onCheck={check} onRule={toggleRule} />}
                        />
                      )}
                    </section>
                  );
                })}
              </ScrollArea>
            </>
          )}
        </div>
      )}
      {phase === 'failed' && (
        <Note tone="danger" testId="clean-error">
          {runner.errorMsg}
        </Note>
      )}
      {confirmLocal && (
        <div role="alertdialog" aria-label={t('cleanDialogs.localConfirm.title')} data-testid="clean-local-confirm" className="mt-3 rounded-[var(--radius)] border border-warning/50 bg-warning/10 px-3 py-2">
          <p className="m-0 text-[12.5px] font-semibold">{t('cleanDialogs.localConfirm.title')}</p>
          <p className="m-0 mt-1 text-[12px]">{t('cleanDialogs.localConfirm.body')}</p>
          <ul className="m-0 mt-1 list-none p-0">
            {summary.local.map((c) => (
              <li key={c.rel} className="flex gap-2 font-mono text-[11.5px]">
                <span className="min-w-0 flex-1 truncate">{c.rel}</span>
                <span className="text-muted-foreground">{formatBytes(c.bytes)}</span>
              </li>
            ))}
          </ul>
          <div className="mt-2 flex justify-end gap-2">
            <Button onClick={() => setConfirmLocal(false)}>{t('cleanDialogs.localConfirm.back')}</Button>
            <Button variant="primary" onClick={() => run(false)} data-testid="clean-local-move">
              {t('cleanDialogs.localConfirm.move', { count: summary.local.length })}
            </Button>
          </div>
        </div>
      )}
      {busy && runner.queued && <RunningNote queued />}
      {runner.taskId !== null && <EntryConsole entry={entry} />}
      {phase === 'cancelled' && <Note testId="clean-cancelled">{t('cleanDialogs.cancelled')}</Note>}
    </AppDialog>
  );
}
