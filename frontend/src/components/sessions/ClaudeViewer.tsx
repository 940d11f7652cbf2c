// A Claude transcript: its header and the whole markdown text in the read-only editor.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { claudeTranscriptQuery } from '../../api/sessions';
import { presentError } from '../../lib/errors';
import { Button } from '../AppDialog';
import { CodeEditor } from '../editor/CodeEditor';
import { PlayIcon } from '../Icons';
import { copySessionPath, resumeSession } from './actions';
import type { ViewerProps } from './viewer';
import { ActionsMenu, Chip, SessionChips, ToolSelector } from './widgets';

export function ClaudeViewer({ session, folderAction, onRename, onDelete, onShown, canContinue = true }: ViewerProps) {
  const { t } = useTranslation();
  const transcript = useQuery(claudeTranscriptQuery(session.path));
  return (
    <section className="flex min-h-0 flex-1 flex-col gap-2" data-testid="claude-viewer" data-path={session.path}>
      <header className="flex flex-wrap items-center gap-2">
        <h2 className="m-0 min-w-0 max-w-full truncate text-[14px] font-semibold" data-testid="viewer-title">
          {session.title}
        </h2>
        <Chip tone="primary">{t('sessions.tools.claude')}</Chip>
        <SessionChips session={session} />
        {transcript.data && <Chip testId="message-count">{t('sessions.claude.messages', { n: transcript.data.messageCount })}</Chip>}
        <div className="ml-auto flex items-center gap-2">
          <ToolSelector />
          <Button disabled={!canContinue} onClick={() => resumeSession(session)} data-testid="viewer-continue">
            <PlayIcon size={12} />
            {t('sessions.row.continue')}
          </Button>
          <ActionsMenu
            label={t('sessions.row.moreActions')}
            testId="viewer-menu"
            actions={[
              folderAction,
              { label: t('sessions.row.copyPath'), onSelect: () => void copySessionPath(session) },
              { label: t('sessions.row.rename'), onSelect: onRename },
              { label: t('sessions.row.delete'), onSelect: onDelete, destructive: true },
            ]}
          />
        </div>
      </header>
      {transcript.isError ? (
        <p className="m-0 text-[12.5px] text-destructive" role="alert">
          {t('sessions.claude.loadFailed', { message: presentError(transcript.error).message })}
        </p>
      ) : (
        // The editor is made, out of sight, while the transcript is read: its set-up then costs
        // nothing after the answer arrives.
        <div className="relative flex min-h-[320px] flex-1 flex-col">
          {transcript.isPending && <p className="absolute left-0 top-0 m-0 text-[12.5px] text-muted-foreground">{t('sessions.claude.loading')}</p>}
          <CodeEditor
            value={transcript.data?.text ?? ''}
            language="markdown"
            transcript
            testId={transcript.isPending ? undefined : 'transcript-editor'}
            className={`min-h-[320px] flex-1 overflow-hidden rounded-md border border-border ${transcript.isPending ? 'invisible' : ''}`}
            onShown={transcript.isPending ? undefined : onShown}
          />
        </div>
      )}
    </section>
  );
}
