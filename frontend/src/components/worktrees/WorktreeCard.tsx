// One worktree as a card: colour, title, status, counts, last commit and its actions.
import type { DraggableAttributes, DraggableSyntheticListeners } from '@dnd-kit/core';
import { memo, type MouseEvent, type ReactNode } from 'react';
import { errorToast } from '../../lib/toast';
import { shownFolder } from '../../lib/paths';
import { opener } from '../../platform/bridge';
import { ArrowDownIcon, ArrowUpIcon, BoltIcon, BroomIcon, CodeIcon, GitBranchIcon, GripIcon, PencilIcon, PlayIcon, PullRequestIcon, SparkIcon, TerminalIcon, TrashIcon } from '../Icons';
import { useLaunchers } from '../launch/useLaunchers';
import { CopyControl, PathCopyControl } from './CopyControl';
import { resolveColor, type WorktreeAppearance } from '../../models/appearance';
import type { WorkflowSummary } from '../../models/workflow';
import { dirtyCount, statusDot, type WorktreeRow } from './model';
import { openWorktreeDialog } from '../../dialogs/worktree/store';
import { useTexts } from '../../lib/i18n';

export function StatusDotView({ row }: { row: WorktreeRow }) {
  const dot = statusDot(row);
  const look = { active: 'bg-success ring-4 ring-success/20', idle: 'bg-faint', dirty: 'bg-warning' }[dot];
  return <span data-dot={dot} aria-hidden="true" className={`inline-block size-2 shrink-0 rounded-full ${look}`} />;
}

export function CountsLine({ row, onRetry }: { row: WorktreeRow; onRetry?: () => void }) {
  const t = useTexts();
  const s = row.status;
  if (s.kind === 'pending') return <span className="text-faint">{t('worktrees.status.pending')}</span>;
  if (s.kind === 'incomplete') return <span className="text-warning">{t('worktrees.status.incomplete')}</span>;
  if (s.kind === 'error') {
    return (
      <span className="flex items-center gap-2 text-[#fca5a5]">
        {t('worktrees.status.error')}
        {onRetry && (
          <button
            type="button"
            className="rounded border border-border px-1.5 text-[11px] text-foreground hover:bg-hover"
            onClick={(e) => {
              e.stopPropagation();
              onRetry();
            }}
          >
            {t('worktrees.status.retry')}
          </button>
        )}
      </span>
    );
  }
  const dirty = dirtyCount(row);
  const parts: [number, string, string][] = [
    [row.dirty.modified, 'mod', 'modTip'],
    [row.dirty.staged, 'stg', 'stgTip'],
    [row.dirty.untracked, 'new', 'newTip'],
  ];
  return (
    <span
      data-testid="counts"
      className="flex items-center gap-1.5 font-mono text-[11.5px]"
      aria-label={t('worktrees.counts.label', { ahead: row.ahead, behind: row.behind, dirty })}
    >
      <span title={t('worktrees.counts.aheadTip', { count: row.ahead })} className={row.ahead > 0 ? 'text-success' : 'text-faint'}>
        ↑{row.ahead}
      </span>
      <span title={t('worktrees.counts.behindTip', { count: row.behind })} className={row.behind > 0 ? 'text-info-foreground' : 'text-faint'}>
        ↓{row.behind}
      </span>
      <span className="text-faint">·</span>
      {dirty === 0 ? (
        <span className="text-faint">{t('worktrees.counts.clean')}</span>
      ) : (
        parts
          .filter(([n]) => n > 0)
          .map(([n, label, tip]) => (
            <span key={label} className="text-warning" title={t(`worktrees.counts.${tip}`, { count: n })}>
              {n}
              {t(`worktrees.counts.${label}`)}
            </span>
          ))
      )}
    </span>
  );
}

export function IconButton({ label, disabled, onClick, children, testId }: { label: string; disabled?: boolean; onClick?: (anchor: HTMLElement) => void; children: ReactNode; testId?: string }) {
  return (
    <span title={label} className="inline-flex">
      <button
        type="button"
        aria-label={label}
        data-testid={testId}
        disabled={disabled}
        className="flex size-7 items-center justify-center rounded-md border-0 bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground disabled:pointer-events-none disabled:opacity-40"
        onClick={(e) => {
          e.stopPropagation();
          onClick?.(e.currentTarget);
        }}
        onKeyDown={(e) => e.stopPropagation()}
      >
        {children}
      </button>
    </span>
  );
}

export function openPrUrl(url: string) {
  let done: Promise<void>;
  try {
    done = opener.openUrl(url);
  } catch (e) {
    done = Promise.reject(e);
  }
  done.catch((e) => errorToast(e));
}

export interface CardHandle {
  attributes: DraggableAttributes;
  listeners: DraggableSyntheticListeners;
  setActivatorNodeRef: (el: HTMLElement | null) => void;
}

export interface WorktreeCardProps {
  row: WorktreeRow;
  appearance: WorktreeAppearance | undefined;
  workflow: WorkflowSummary | undefined;
  workflowColor: string | null;
  draggable: boolean;
  selecting: boolean;
  selectable: boolean;
  selected: boolean;
  removing: boolean;
  canMoveFirst: boolean;
  canMoveLast: boolean;
  tourAnchor: boolean;
  handle?: CardHandle;
  // The row is passed back, so the grid can hand every card the same callbacks.
  onClick: (row: WorktreeRow, e: MouseEvent) => void;
  onHandleClick: (row: WorktreeRow, e: MouseEvent) => void;
  onOpen: (row: WorktreeRow) => void;
  onMove: (row: WorktreeRow, edge: 'first' | 'last') => void;
  // absent: the card offers no appearance editor
  onAppearance?: (row: WorktreeRow, anchor: HTMLElement) => void;
  onRetry: (row: WorktreeRow) => void;
  onOpenWorkflow?: (slug: string) => void;
  // in place of the worktree removal: a lock text, or the action that removes it
  removal?: { locked: string | null; onRemove: () => void };
}

// Memoised: a card renders again only when its own props change.
export const WorktreeCard = memo(function WorktreeCard(p: WorktreeCardProps) {
  const t = useTexts();
  const { row } = p;
  const color = resolveColor(p.appearance?.color);
  const title = p.appearance?.title?.trim();
  const pr = p.appearance?.pr_url ?? null;
  const path = shownFolder(row.path);
  const launch = useLaunchers(row, title);
  const removeReason = p.removal
    ? (p.removal.locked ?? t('worktrees.actions.remove'))
    : row.is_main
    ? t('worktrees.actions.removeMain')
    : p.removing
      ? t('worktrees.actions.removing')
      : p.workflow
        ? t('worktrees.actions.workflowManaged')
        : t('worktrees.actions.remove');
  const dim = p.selecting && (row.is_main || p.workflow);
  const aliasControl = (
    <PathCopyControl path={path} className={title ? 'font-mono text-[11px] text-faint' : 'font-mono text-[13px] font-semibold text-foreground'}>
      {row.alias}
    </PathCopyControl>
  );
  return (
    <div
      role="group"
      aria-label={row.alias}
      data-worktree-card=""
      data-alias={row.alias}
      data-path={row.path}
      data-focus-home={`worktree:${row.path}`}
      data-selectable={p.selectable ? '' : undefined}
      data-selected={p.selected ? '' : undefined}
      data-tour={p.tourAnchor ? 'worktree-card' : undefined}
      data-testid="worktree-card"
      onClick={(e) => p.onClick(row, e)}
      className={`relative flex min-w-0 cursor-pointer flex-col gap-1.5 overflow-hidden rounded-[var(--radius)] border bg-card px-3 py-2.5 text-[12.5px] outline-none transition-colors duration-[120ms] hover:border-border-strong focus-within:border-ring ${p.selected ? 'border-info bg-info/10' : 'border-border'} ${dim ? 'opacity-50' : ''}`}
    >
      {/* The keyboard's way to the detail that a press on the card gives the mouse; shown while focused. */}
      <button
        type="button"
        data-testid="card-open-detail"
        onClick={(e) => {
          e.stopPropagation();
          p.onOpen(row);
        }}
        className="sr-only z-10 rounded-md bg-primary px-2 py-1 text-[11.5px] font-medium text-primary-foreground focus:not-sr-only focus:absolute focus:right-2 focus:bottom-2"
      >
        {t('worktrees.actions.openDetail', { alias: row.alias })}
      </button>
      {color && <span aria-hidden="true" data-testid="color-stripe" className="absolute inset-y-0 left-0 w-1" style={{ background: color }} />}
      <div className="flex min-w-0 items-start gap-2">
        {p.selecting && p.selectable ? (
          <input
            type="checkbox"
            aria-label={t('worktrees.select', { alias: row.alias })}
            checked={p.selected}
            onChange={() => {}}
            onClick={(e) => {
              e.stopPropagation();
              p.onHandleClick(row, e);
            }}
            className="mt-0.5 accent-info"
          />
        ) : p.draggable && p.handle ? (
          <button
            type="button"
            ref={p.handle.setActivatorNodeRef}
            {...p.handle.attributes}
            {...p.handle.listeners}
            aria-label={t('worktrees.reorder', { alias: row.alias })}
            className="mt-0.5 cursor-grab border-0 bg-transparent p-0 text-faint hover:text-foreground"
            onClick={(e) => {
              e.stopPropagation();
              p.onHandleClick(row, e);
            }}
          >
            <GripIcon size={14} />
          </button>
        ) : null}
        <span className="mt-1.5">
          <StatusDotView row={row} />
        </span>
        <div className="flex min-w-0 flex-1 flex-col">
          {title ? (
            <>
              <span className="truncate text-[13px] font-semibold" style={color ? { color } : undefined}>
                {title}
              </span>
              {aliasControl}
            </>
          ) : (
            aliasControl
          )}
        </div>
        <div className="flex shrink-0 items-center gap-1">
          {row.is_main && <span className="rounded-full border border-border px-1.5 font-mono text-[10.5px] text-muted-foreground">{t('worktrees.main')}</span>}
          {p.workflow && (
            <button
              type="button"
              data-testid="workflow-chip"
              className="rounded-full border px-1.5 text-[10.5px]"
              style={{ borderColor: p.workflowColor ?? undefined, color: p.workflowColor ?? undefined }}
              disabled={!p.onOpenWorkflow}
              onClick={(e) => {
                e.stopPropagation();
                p.onOpenWorkflow?.(p.workflow!.slug);
              }}
            >
              {p.workflow.name ?? p.workflow.slug}
            </button>
          )}
        </div>
      </div>
      {/* at the top right, where the tour points the pencil out */}
      <div className="flex items-center justify-end gap-0.5">
        <IconButton label={t('worktrees.actions.ide')} onClick={launch.ide} testId="card-ide">
          <CodeIcon size={14} />
        </IconButton>
        <IconButton label={t('worktrees.actions.clean')} onClick={() => openWorktreeDialog({ kind: 'clean', row })} testId="card-clean">
          <BroomIcon size={14} />
        </IconButton>
        <IconButton label={pr ? t('worktrees.actions.pr') : t('worktrees.actions.prMissing')} disabled={!pr} onClick={() => pr && openPrUrl(pr)} testId="pr-button">
          <PullRequestIcon size={14} />
        </IconButton>
        {p.onAppearance && (
        <span title={t('worktrees.actions.appearance')} className="inline-flex">
          <button
            type="button"
            aria-label={t('worktrees.actions.appearance')}
            className="flex size-7 items-center justify-center rounded-md border-0 bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground"
            onClick={(e) => {
              e.stopPropagation();
              p.onAppearance?.(row, e.currentTarget);
            }}
            onKeyDown={(e) => e.stopPropagation()}
          >
            <PencilIcon size={14} />
          </button>
        </span>
        )}
        <IconButton
          label={removeReason}
          disabled={p.removal ? p.removal.locked !== null : row.is_main || p.removing || Boolean(p.workflow)}
          onClick={() => (p.removal ? p.removal.onRemove() : openWorktreeDialog({ kind: 'remove', row }))}
          testId="remove-button"
        >
          <TrashIcon size={14} />
        </IconButton>
      </div>
      <div className="flex min-w-0 items-center gap-2">
        {row.branch && (
          <CopyControl
            value={row.branch}
            tip={t('worktrees.copyBranch.tip')}
            copied={t('worktrees.copyBranch.copied')}
            failed={(message) => t('worktrees.copyBranch.failed', { message })}
            className="font-mono text-[11.5px] text-muted-foreground"
          >
            {row.branch}
          </CopyControl>
        )}
        <CountsLine row={row} onRetry={() => p.onRetry(row)} />
      </div>
      <div className="truncate text-[11.5px] text-faint">
        {row.last_commit ? (
          <>
            <span className="font-mono">{row.last_commit.hash.slice(0, 7)}</span> {row.last_commit.message || t('worktrees.noMessage')}
          </>
        ) : (
          t('worktrees.noMessage')
        )}
      </div>
      <div className="flex items-center gap-0.5 border-t border-border-soft pt-1.5">
        <IconButton label={t('worktrees.actions.claude')} onClick={launch.claude} testId="card-claude">
          <PlayIcon size={13} />
        </IconButton>
        <IconButton label={t('worktrees.actions.codex')} onClick={launch.codex} testId="card-codex">
          <SparkIcon size={13} />
        </IconButton>
        <IconButton label={t('worktrees.actions.command')} onClick={launch.command} testId="card-command">
          <BoltIcon size={13} />
        </IconButton>
        <IconButton label={t('worktrees.actions.terminal')} onClick={launch.terminal} testId="card-terminal">
          <TerminalIcon size={13} />
        </IconButton>
        <IconButton label={t('worktrees.actions.tortoisegit')} onClick={launch.tortoisegit} testId="card-tortoisegit">
          <GitBranchIcon size={13} />
        </IconButton>
        {launch.overlays}
        {p.draggable && (
          <span className="ml-auto flex">
            <IconButton label={t('worktrees.actions.moveFirst')} disabled={!p.canMoveFirst} onClick={() => p.onMove(row, 'first')}>
              <ArrowUpIcon size={13} />
            </IconButton>
            <IconButton label={t('worktrees.actions.moveLast')} disabled={!p.canMoveLast} onClick={() => p.onMove(row, 'last')}>
              <ArrowDownIcon size={13} />
            </IconButton>
          </span>
        )}
      </div>
    </div>
  );
});
