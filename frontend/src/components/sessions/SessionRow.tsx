// One session in the worktree and repository tabs.
import { useTranslation } from 'react-i18next';
import type { SessionSummary } from '../../models/session';
import { formatAge } from '../worktrees/model';
import { copySessionPath, resumeSession, revealSessionLog } from './actions';
import { ageOf } from './model';
import { SessionChips } from './widgets';

function RowButton({ label, onClick, disabled, destructive, testId }: { label: string; onClick: () => void; disabled?: boolean; destructive?: boolean; testId?: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      onKeyDown={(e) => e.stopPropagation()}
      className={`h-6 rounded border border-border bg-secondary px-1.5 text-[11px] hover:bg-hover disabled:opacity-45 ${destructive ? 'text-[#fca5a5]' : 'text-foreground'}`}
    >
      {label}
    </button>
  );
}

export function SessionRow({
  session,
  now,
  checked,
  opened,
  onCheck,
  onOpen,
  onRename,
  onDelete,
}: {
  session: SessionSummary;
  now: number;
  checked: boolean;
  opened: boolean;
  onCheck: (shift: boolean) => void;
  onOpen: () => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div
      data-testid="session-row"
      data-path={session.path}
      onClick={onOpen}
      className={`flex flex-col gap-1 rounded-md border px-2.5 py-2 outline-none focus-within:border-ring ${opened ? 'border-primary/60 bg-primary/10' : 'border-border-soft bg-card hover:bg-hover'}`}
    >
      <div className="flex min-w-0 items-center gap-2">
        <input
          type="checkbox"
          aria-label={t('sessions.row.select', { title: session.title })}
          checked={checked}
          onClick={(e) => {
            e.stopPropagation();
            onCheck(e.shiftKey);
          }}
          onChange={() => {}}
          onKeyDown={(e) => e.stopPropagation()}
        />
        {/* the row's press, reached from the keyboard: its click reaches the row */}
        <button type="button" aria-current={opened ? 'true' : undefined} className="min-w-0 flex-1 truncate border-0 bg-transparent p-0 text-left text-[12.5px] font-medium text-foreground" data-testid="session-title">
          {session.title}
        </button>
        <span className="shrink-0 font-mono text-[11px] text-faint">{formatAge(ageOf(session.lastActivity, now))}</span>
      </div>
      <div className="flex min-w-0 flex-wrap items-center gap-1.5">
        <SessionChips session={session} />
        <div className="ml-auto flex flex-wrap gap-1">
          <RowButton label={t('sessions.row.continue')} onClick={() => resumeSession(session)} testId="row-continue" />
          <RowButton label={t('sessions.row.openFolder')} onClick={() => revealSessionLog(session)} />
          <RowButton label={t('sessions.row.copyPath')} onClick={() => void copySessionPath(session)} />
          {session.tool === 'claude' && <RowButton label={t('sessions.row.rename')} onClick={onRename} testId="row-rename" />}
          <RowButton label={t('sessions.row.delete')} onClick={onDelete} destructive testId="row-delete" />
        </div>
      </div>
    </div>
  );
}

