// One workflow card: heading, status line, repository chips, the creating card's buttons, footer.
import type { DraggableAttributes, DraggableSyntheticListeners } from '@dnd-kit/core';
import type { KeyboardEvent, MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/AppDialog';
import { FolderIcon, GripIcon, PencilIcon, Spinner, WarningIcon } from '../../components/Icons';
import { resolveColor } from '../../models/appearance';
import type { WorkflowAppearance, WorkflowSummary } from '../../models/workflow';
import { taskLabel } from '../../lib/tasks/labels';
import { cardAge, footerKey, type CardState } from '../../lib/workflows/cards';

export interface CardHandle {
  attributes: DraggableAttributes;
  listeners: DraggableSyntheticListeners;
  setActivatorNodeRef: (el: HTMLElement | null) => void;
}

export interface WorkflowCardProps {
  workflow: WorkflowSummary;
  appearance: WorkflowAppearance | undefined;
  state: CardState;
  retrying: boolean;
  now: number;
  handle?: CardHandle;
  onOpen: () => void;
  onOpenFolder: () => void;
  onPrefetch: () => void;
  onEditAppearance: (anchor: HTMLElement) => void;
  onRetryCreation: () => void;
  onDiscardCreation: () => void;
  onRetryRegistration: () => void;
}

export function WorkflowCard(p: WorkflowCardProps) {
  const { t } = useTranslation();
  const w = p.workflow;
  const name = w.name ?? w.slug;
  const title = p.appearance?.title?.trim() ?? '';
  const color = resolveColor(p.appearance?.color ?? null);
  const { creating, busy } = p.state;
  const busyLabel = p.state.creatingBusy ? t('workflows.card.creatingBusy') : p.state.task ? taskLabel(p.state.task) : '';
  const busyTip = busy ? t('tasks.workflowBusy', { label: busyLabel }) : undefined;
  const age = cardAge(w, p.now);
  const foot = footerKey(w, p.state);
  const interactive = !creating;
  const click = (e: MouseEvent) => {
    if (!interactive) return;
    if (e.shiftKey) p.onOpenFolder();
    else p.onOpen();
  };
  const key = (e: KeyboardEvent) => {
    if (!interactive || e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      p.onOpen();
    }
  };
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  return (
    <article
      data-workflow-card=""
      data-slug={w.slug}
      data-focus-home={`workflow:${w.slug}`}
      data-busy={busy ? 'true' : 'false'}
      data-creating={creating ? 'true' : 'false'}
      tabIndex={interactive ? 0 : -1}
      onClick={click}
      onKeyDown={key}
      onPointerEnter={interactive ? p.onPrefetch : undefined}
      onFocus={interactive ? p.onPrefetch : undefined}
      className={`group relative flex min-h-[9.5rem] flex-col gap-2 overflow-hidden rounded-[var(--radius)] border border-border bg-card px-4 py-3 ${interactive ? 'cursor-pointer hover:border-ring/60' : ''}`}
    >
      {color && <span data-testid="card-stripe" className="absolute inset-y-0 left-0 w-1" style={{ background: color }} />}
      <header className="flex items-start gap-2">
        {p.handle && (
          <button
            type="button"
            ref={p.handle.setActivatorNodeRef}
            aria-label={t('workflows.card.reorderAria', { name })}
            className="mt-0.5 cursor-grab border-0 bg-transparent p-0 text-faint hover:text-foreground"
            onClick={stop}
            {...p.handle.attributes}
            {...p.handle.listeners}
          >
            <GripIcon size={14} />
          </button>
        )}
        <div className="flex min-w-0 flex-1 flex-col">
          <h2 className="m-0 truncate text-[14px] font-semibold" data-testid="card-heading">{title !== '' ? title : name}</h2>
          {title !== '' && <span className="truncate font-mono text-[11px] text-muted-foreground">{name}</span>}
          {w.type_name && <span className="truncate text-[11px] text-faint">{w.type_name}</span>}
        </div>
        <button
          type="button"
          aria-label={t('workflows.card.appearance')}
          title={t('workflows.card.appearance')}
          data-testid="card-appearance"
          className="border-0 bg-transparent p-0.5 text-muted-foreground opacity-0 hover:text-foreground focus:opacity-100 group-hover:opacity-100"
          onClick={(e) => {
            stop(e);
            p.onEditAppearance(e.currentTarget);
          }}
        >
          <PencilIcon size={13} />
        </button>
        {interactive && (
          <button
            type="button"
            aria-label={t('workflows.card.openFolder')}
            title={t('workflows.card.openFolder')}
            className="border-0 bg-transparent p-0.5 text-muted-foreground opacity-0 hover:text-foreground focus:opacity-100 group-hover:opacity-100"
            onClick={(e) => {
              stop(e);
              p.onOpenFolder();
            }}
          >
            <FolderIcon size={13} />
          </button>
        )}
      </header>
      <div>
        {busy ? (
          <span title={busyTip} data-testid="card-busy" className="inline-flex max-w-full items-center gap-1.5 rounded-full bg-warning/15 px-2 py-0.5 text-[11px] text-warning">
            <Spinner size={11} /> <span className="truncate">{busyLabel}</span>
          </span>
        ) : creating ? (
          <span data-testid="card-incomplete" className="inline-flex items-center gap-1.5 rounded-full bg-destructive/20 px-2 py-0.5 text-[11px] text-[#fca5a5]">
            <WarningIcon size={11} /> {t('workflows.card.creating')}
          </span>
        ) : w.tralvex_pending ? (
          <button
            type="button"
            data-testid="card-tralvex-pending"
            disabled={p.retrying}
            onClick={(e) => {
              stop(e);
              p.onRetryRegistration();
            }}
            className="inline-flex items-center gap-1.5 rounded-full border border-warning/50 bg-warning/10 px-2 py-0.5 text-[11px] text-warning disabled:opacity-70"
          >
            {p.retrying ? (
              <>
                <Spinner size={11} /> {t('workflows.card.tralvexPendingRetrying')}
              </>
            ) : (
              t('workflows.card.tralvexPending')
            )}
          </button>
        ) : null}
      </div>
      {(w.repos?.length ?? 0) > 0 && (
        <div className="flex flex-wrap gap-1">
          {w.repos!.map((r) => (
            <span key={r.dir ?? r.name} className="rounded bg-secondary px-1.5 font-mono text-[10.5px] text-muted-foreground">
              {r.name}
            </span>
          ))}
        </div>
      )}
      {creating && (
        <div className="flex gap-2" title={busyTip}>
          <Button className="h-7 text-[11.5px]" disabled={busy} data-testid="card-retry" onClick={(e) => { stop(e); p.onRetryCreation(); }}>
            {t('workflows.card.retry')}
          </Button>
          <Button variant="destructive" className="h-7 text-[11.5px]" disabled={busy} data-testid="card-discard" onClick={(e) => { stop(e); p.onDiscardCreation(); }}>
            {t('workflows.card.discard')}
          </Button>
        </div>
      )}
      <footer className="mt-auto flex items-center justify-between gap-2 text-[11px] text-muted-foreground" data-testid="card-footer">
        <span>{foot === 'sessions' ? t('workflows.card.sessions', { count: w.session_count ?? 0 }) : t(`workflows.card.${foot}`)}</span>
        {age !== null && <span className="tabular-nums">{t('workflows.card.ago', { age })}</span>}
      </footer>
    </article>
  );
}
