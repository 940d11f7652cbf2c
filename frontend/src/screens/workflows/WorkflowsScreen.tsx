// The Workflows screen: blocked states, the card grid with its order and appearance, the invalid
// folders, and the dialogs and wizard it opens.
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent, type DragStartEvent } from '@dnd-kit/core';
import { SortableContext, rectSortingStrategy, sortableKeyboardCoordinates, useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { retryWorkflowRegistrations, workflowKeys, workflowQuery, workflowRepoStatusQuery, workflowsQuery, workflowsStatusQuery } from '../../api/workflows';
import { useAppState } from '../../api/settings';
import { Button } from '../../components/AppDialog';
import { ChevronIcon, PlusIcon, RefreshIcon, WarningIcon } from '../../components/Icons';
import { InvalidFolders } from '../../components/InvalidFolders';
import { AppearancePopover } from '../../components/worktrees/AppearancePopover';
import { RemoveWorkflowDialog, RetryWorkflowDialog, type RemoveTarget, type WorkflowTarget } from '../../dialogs/workflow/WorkflowDialogs';
import { errorText } from '../../lib/errors';
import { openFolder } from '../../lib/openFolder';
import { updateSettingsState } from '../../lib/settings';
import { useTaskState, workflowTasks } from '../../lib/tasks/store';
import { cardState, droppedOrder, orderWorkflows, withWorkflowAppearance, withWorkflowOrder } from '../../lib/workflows/cards';
import type { WorkflowAppearance, WorkflowSummary } from '../../models/workflow';
import { CreateWorkflowWizard } from './CreateWorkflowWizard';
import { WorkflowDetail } from './WorkflowDetail';
import { openDetail } from '../../lib/navigation';
import { WorkflowCard, type WorkflowCardProps } from './WorkflowCard';

const POINTER_OPTIONS = { activationConstraint: { distance: 8 } };
const KEYBOARD_OPTIONS = { coordinateGetter: sortableKeyboardCoordinates };

function SortableCard(props: Omit<WorkflowCardProps, 'handle'>) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: props.workflow.slug });
  return (
    <div ref={setNodeRef} style={{ transform: CSS.Translate.toString(transform), transition, zIndex: isDragging ? 10 : undefined, opacity: isDragging ? 0.6 : 1, position: 'relative' }}>
      <WorkflowCard {...props} handle={{ attributes, listeners, setActivatorNodeRef }} />
    </div>
  );
}

export interface WorkflowsScreenProps {
  slug?: string;
  onOpen: (slug: string) => void;
  onBack: () => void;
}

export function WorkflowsScreen({ slug, onOpen, onBack }: WorkflowsScreenProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const statusQ = useQuery(workflowsStatusQuery());
  const status = statusQ.data;
  const blocked = !status || !status.tralvex_detected || status.types_state !== 'available';
  const listQ = useQuery({ ...workflowsQuery(), enabled: !blocked });
  const appState = useAppState().data;
  const wfState = (appState?.workflows ?? {}) as { order?: string[]; appearance?: Record<string, WorkflowAppearance> };
  const tasks = useTaskState((s) => s);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [retryOf, setRetryOf] = useState<WorkflowTarget | null>(null);
  const [discardOf, setDiscardOf] = useState<RemoveTarget | null>(null);
  const [retrying, setRetrying] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ slug: string; name: string; anchor: HTMLElement } | null>(null);
  const [dragging, setDragging] = useState(false);
  const retryingRef = useRef<string | null>(null);

  const retry = useMutation({
    mutationFn: retryWorkflowRegistrations,
    onSuccess: () => void client.invalidateQueries({ queryKey: workflowKeys.list() }),
  });
  useEffect(() => {
    retry.mutate();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const sensors = useSensors(useSensor(PointerSensor, POINTER_OPTIONS), useSensor(KeyboardSensor, KEYBOARD_OPTIONS));
  const list = listQ.data;
  const cards = useMemo(() => orderWorkflows(list?.workflows ?? [], wfState.order), [list, wfState.order]);
  const slugs = useMemo(() => cards.map((w) => w.slug), [cards]);
  const now = Math.floor(Date.now() / 1000);

  // one detail per workflow: another slug starts afresh, never from the previous one's state
  if (slug) return <WorkflowDetail key={slug} slug={slug} onBack={onBack} onOpenWorktree={(w, wf) => openDetail(w, wf)} />;

  const openFolderOf = (w: WorkflowSummary) => {
    if (w.path) openFolder(w.path, appState, (message) => t('worktreeDetail.openFolderFailed', { message }));
  };
  const prefetch = (w: WorkflowSummary) => {
    void client.prefetchQuery(workflowQuery(w.slug));
    for (const r of w.repos ?? []) void client.prefetchQuery(workflowRepoStatusQuery(w.slug, r.dir ?? r.name));
  };
  const retryRegistration = (s: string) => {
    setRetrying(s);
    retryingRef.current = s;
    retry.mutate(undefined, {
      onSettled: () => {
        if (retryingRef.current === s) {
          retryingRef.current = null;
          setRetrying(null);
        }
      },
    });
  };
  const target = (w: WorkflowSummary): WorkflowTarget => ({ slug: w.slug, name: w.name ?? w.slug, path: w.path ?? '', repoNames: (w.repos ?? []).map((r) => r.name) });
  const onDragEnd = (e: DragEndEvent) => {
    setDragging(false);
    const next = droppedOrder(slugs, String(e.active.id), e.over ? String(e.over.id) : null);
    if (next) void updateSettingsState((s) => withWorkflowOrder(s, next));
  };

  const cardProps = (w: WorkflowSummary): Omit<WorkflowCardProps, 'handle'> => ({
    workflow: w,
    appearance: wfState.appearance?.[w.slug],
    state: cardState(w, workflowTasks(tasks, w.slug).latest?.snapshot),
    retrying: retrying === w.slug,
    now,
    onOpen: () => onOpen(w.slug),
    onOpenFolder: () => openFolderOf(w),
    onPrefetch: () => prefetch(w),
    onEditAppearance: (anchor) => setEditing({ slug: w.slug, name: w.name ?? w.slug, anchor }),
    onRetryCreation: () => setRetryOf(target(w)),
    onDiscardCreation: () => setDiscardOf({ ...target(w), sessionCount: w.session_count ?? 0 }),
    onRetryRegistration: () => retryRegistration(w.slug),
  });

  let body: React.ReactNode;
  if (statusQ.isPending || (!blocked && listQ.isPending)) {
    body = <p className="m-0 text-muted-foreground">{t('common.loading')}</p>;
  } else if (blocked) {
    const detected = status?.tralvex_detected === true;
    const typesKey = { unreadable: 'typesUnreadable', incompatible: 'typesIncompatible' }[String(status?.types_state)] ?? 'typesMissing';
    body = (
      <div className="mx-auto mt-16 flex max-w-lg flex-col items-center gap-3 text-center" data-testid="workflows-blocked">
        <WarningIcon size={28} className="text-warning" />
        <h2 className="m-0 text-base font-semibold">{t(detected ? 'workflows.screen.typesTitle' : 'workflows.screen.blockedTitle')}</h2>
        <p className="m-0 text-muted-foreground">{t(detected ? `workflows.screen.${typesKey}` : 'workflows.screen.blockedBody')}</p>
        <Button onClick={() => void statusQ.refetch()} disabled={statusQ.isFetching} data-testid="workflows-retry-detection">
          <RefreshIcon size={13} className={statusQ.isFetching ? 'animate-spin' : ''} /> {t('workflows.screen.retryDetection')}
        </Button>
      </div>
    );
  } else if (listQ.isError) {
    body = <p className="m-0 text-[#fca5a5]">{errorText(listQ.error)}</p>;
  } else if (cards.length === 0 && (list?.invalid.length ?? 0) === 0) {
    body = (
      <div className="mx-auto mt-16 flex max-w-lg flex-col items-center gap-3 text-center" data-testid="workflows-empty">
        <h2 className="m-0 text-base font-semibold">{t('workflows.screen.emptyTitle')}</h2>
        <p className="m-0 text-muted-foreground">{t('workflows.screen.emptyBody')}</p>
        <Button variant="primary" onClick={() => setWizardOpen(true)}>
          <PlusIcon size={13} /> {t('workflows.screen.new')}
        </Button>
      </div>
    );
  } else {
    const invalid = list?.invalid ?? [];
    body = (
      <div className="flex flex-col gap-4">
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragStart={(_: DragStartEvent) => setDragging(true)} onDragCancel={() => setDragging(false)} onDragEnd={onDragEnd}>
          <SortableContext items={slugs} strategy={rectSortingStrategy}>
            <div className="grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(320px, 1fr))' }} data-testid="workflow-grid" data-dragging={dragging ? 'true' : 'false'}>
              {cards.map((w) => (
                <SortableCard key={w.slug} {...cardProps(w)} />
              ))}
            </div>
          </SortableContext>
        </DndContext>
        <InvalidFolders title={t('workflows.screen.invalidSection', { count: invalid.length })} entries={invalid} testId="workflows-invalid" />
      </div>
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto p-6" data-scroll-area data-testid="workflows-screen">
      <header className="flex items-end gap-3">
        <div className="flex flex-1 flex-col gap-1">
          <span className="text-[10.5px] uppercase tracking-wide text-faint">{t('workflows.screen.eyebrow')}</span>
          <h1 className="sr-only">Workflows</h1>
          <p className="m-0 text-[12.5px] text-muted-foreground">{t('workflows.screen.subtitle')}</p>
        </div>
        {!blocked && cards.length > 0 && <span className="text-[12px] text-muted-foreground" data-testid="workflows-count">{t('workflows.screen.count', { count: cards.length })}</span>}
        {!blocked && (
          <Button variant="primary" onClick={() => setWizardOpen(true)} data-testid="workflows-new">
            <PlusIcon size={13} /> {t('workflows.screen.new')}
          </Button>
        )}
      </header>
      {body}
      {wizardOpen && (
        <CreateWorkflowWizard
          onClose={() => setWizardOpen(false)}
          onGoTo={(s) => {
            setWizardOpen(false);
            onOpen(s);
          }}
        />
      )}
      {retryOf && (
        <RetryWorkflowDialog
          target={retryOf}
          onClose={() => setRetryOf(null)}
          onGoTo={(s) => {
            setRetryOf(null);
            onOpen(s);
          }}
        />
      )}
      {discardOf && <RemoveWorkflowDialog target={discardOf} variant="discard" onClose={() => setDiscardOf(null)} />}
      {editing && (
        <AppearancePopover
          anchor={editing.anchor}
          alias={editing.name}
          withPr={false}
          value={wfState.appearance?.[editing.slug] ? { title: wfState.appearance[editing.slug].title, color: wfState.appearance[editing.slug].color, pr_url: null } : undefined}
          onSave={(a) => void updateSettingsState((s) => withWorkflowAppearance(s, editing.slug, a?.title ?? null, a?.color ?? null))}
          onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}
