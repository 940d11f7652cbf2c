// The rename, delete and bulk-delete dialogs shared by the session views, with their toasts and
// cache upkeep.
import { useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { deleteSession, deleteSessions, renameSession } from '../../api/sessions';
import { presentError } from '../../lib/errors';
import { toast } from '../../lib/toast';
import type { SessionSummary, SessionTool } from '../../models/session';
import { AppDialog, Button } from '../AppDialog';
import { afterBulkDelete, afterDelete, afterRename, type SessionPlace } from './cache';
import { bulkOutcome } from './model';
import { withSelected, withoutPaths } from './selection';
import type { Selection } from '../worktrees/selection';

export type SessionDialog = { kind: 'rename'; session: SessionSummary } | { kind: 'delete'; session: SessionSummary } | { kind: 'bulk'; paths: string[] } | null;

const message = (e: unknown) => presentError(e).message || String(e);

// One toast follows the command: the running text, then done or failed under the same id.
function toasted(id: string, section: 'rename' | 'delete', t: (k: string, v?: Record<string, unknown>) => string, action: () => Promise<unknown>, onDone: () => void, onFailed: () => void) {
  toast.loading(t(`sessions.${section}.running`), { id });
  action().then(
    () => {
      toast.success(t(`sessions.${section}.done`), { id });
      onDone();
    },
    (e) => {
      onFailed();
      toast.error(t(`sessions.${section}.failed`, { message: message(e) }), { id });
    },
  );
}

export function RenameSessionDialog({ session, place, onClose }: { session: SessionSummary; place: SessionPlace; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [title, setTitle] = useState(session.title);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const trimmed = title.trim();
  const save = () => {
    if (trimmed === '' || busy) return;
    setBusy(true);
    toasted(
      `session-rename-${session.path}`,
      'rename',
      t,
      () => renameSession(session.tool, session.path, trimmed),
      () => {
        void afterRename(client, session.tool, session.path, trimmed, place);
        onClose();
      },
      () => setBusy(false),
    );
  };
  return (
    <AppDialog
      open
      onClose={onClose}
      title={t('sessions.rename.title')}
      testId="session-rename-dialog"
      initialFocus={() => input.current}
      footer={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button variant="primary" disabled={trimmed === '' || busy} onClick={save}>
            {t('sessions.rename.save')}
          </Button>
        </>
      }
    >
      <label className="flex flex-col gap-1.5">
        <span className="text-[12px] text-muted-foreground">{t('sessions.rename.label')}</span>
        <input
          ref={input}
          value={title}
          placeholder={t('sessions.rename.placeholder')}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              save();
            }
          }}
          className="h-8 rounded-md border border-input bg-background px-2 text-[13px] outline-none focus:border-ring"
        />
      </label>
    </AppDialog>
  );
}

export function DeleteSessionDialog({
  session,
  place,
  onClose,
  onDeleted,
}: {
  session: SessionSummary;
  place: SessionPlace;
  onClose: () => void;
  onDeleted: (path: string) => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  const run = () => {
    setBusy(true);
    toasted(
      `session-delete-${session.path}`,
      'delete',
      t,
      () => deleteSession(session.tool, session.path),
      () => {
        onDeleted(session.path);
        void afterDelete(client, session.tool, session.path, place);
        onClose();
      },
      () => setBusy(false),
    );
  };
  return (
    <AppDialog
      open
      onClose={onClose}
      title={t('sessions.delete.title')}
      testId="session-delete-dialog"
      initialFocus={() => cancel.current}
      footer={
        <>
          <Button ref={cancel} onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button variant="destructive" disabled={busy} onClick={run}>
            {t('sessions.delete.confirm')}
          </Button>
        </>
      }
    >
      <p className="m-0 break-words font-medium">{t('sessions.delete.question', { title: session.title })}</p>
      <p className="m-0 mt-2 text-muted-foreground">{t('sessions.delete.body')}</p>
    </AppDialog>
  );
}

// `section` names the catalog section of the texts: the tabs' or the screen's.
export function BulkDeleteDialog({
  tool,
  paths,
  section,
  onClose,
  onDone,
}: {
  tool: SessionTool;
  paths: string[];
  section: 'sessions' | 'sessionsScreen';
  onClose: () => void;
  onDone: (outcome: { deleted: string[]; failed: string[]; summary: string }) => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  const n = paths.length;
  const run = () => {
    setBusy(true);
    const id = 'sessions-bulk-delete';
    toast.loading(t(`${section}.bulk.running`, { n }), { id });
    deleteSessions(tool, paths).then(
      (failedAnswer) => {
        const outcome = bulkOutcome(paths, Array.isArray(failedAnswer) ? failedAnswer : []);
        const summary =
          outcome.failed.length === 0
            ? t(`${section}.bulk.done`, { n: outcome.deleted.length })
            : t(`${section}.bulk.partial`, { n: outcome.deleted.length, failed: outcome.failed.length });
        if (outcome.failed.length === 0) toast.success(summary, { id });
        else toast.warning(summary, { id });
        void afterBulkDelete(client, tool, outcome.deleted);
        onDone({ ...outcome, summary });
        onClose();
      },
      (e) => {
        setBusy(false);
        toast.error(message(e), { id });
      },
    );
  };
  return (
    <AppDialog
      open
      onClose={onClose}
      title={t(`${section}.bulk.title`)}
      testId="session-bulk-dialog"
      initialFocus={() => cancel.current}
      footer={
        <>
          <Button ref={cancel} onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button variant="destructive" disabled={busy} onClick={run}>
            {t(`${section}.bulk.confirm`, { n })}
          </Button>
        </>
      }
    >
      <p className="m-0 font-medium">{t(`${section}.bulk.question`, { n })}</p>
      <p className="m-0 mt-2 text-muted-foreground">{t(`${section}.bulk.body`)}</p>
    </AppDialog>
  );
}

// The open dialog of a session view. `onGone` hears of deleted paths, `onSelection` of the
// selection's change, `onStatus` of the bulk delete's summary.
export function SessionDialogHost({
  dialog,
  tool,
  place,
  onClose,
  onGone,
  onSelection,
  onStatus,
}: {
  dialog: SessionDialog;
  tool: SessionTool;
  place: SessionPlace;
  onClose: () => void;
  onGone: (paths: readonly string[]) => void;
  onSelection: (update: (s: Selection) => Selection) => void;
  onStatus: (summary: string) => void;
}) {
  if (dialog?.kind === 'rename') return <RenameSessionDialog session={dialog.session} place={place} onClose={onClose} />;
  if (dialog?.kind === 'delete')
    return (
      <DeleteSessionDialog
        session={dialog.session}
        place={place}
        onClose={onClose}
        onDeleted={(path) => {
          onGone([path]);
          onSelection((s) => withoutPaths(s, [path]));
        }}
      />
    );
  if (dialog?.kind === 'bulk')
    return (
      <BulkDeleteDialog
        tool={tool}
        paths={dialog.paths}
        section={place === 'screen' ? 'sessionsScreen' : 'sessions'}
        onClose={onClose}
        onDone={(o) => {
          onGone(o.deleted);
          onSelection(() => withSelected(o.failed));
          onStatus(o.summary);
        }}
      />
    );
  return null;
}
