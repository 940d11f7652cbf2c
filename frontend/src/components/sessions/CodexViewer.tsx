// A Codex rollout: facts and tokens from its manifest, the set-up and turn sections, and one page
// of a section at a time in the read-only editor. Pages are never kept after use.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { manifestQuery, pageQuery, sessionKeys } from '../../api/sessions';
import { errorText, isErrorValue } from '../../lib/errors';
import { currentLanguage } from '../../lib/i18n';
import type { SessionManifest, SessionSummary, TokenUsage } from '../../models/session';
import { Button } from '../AppDialog';
import { CodeEditor } from '../editor/CodeEditor';
import { copyText } from '../worktrees/CopyControl';
import { openSessionLog } from './actions';
import { chooseSection, FIRST_PAGE, nextPage, previousPage, turnMoves, type PageState, type SectionRef } from './model';

export const MANIFEST_DELAY_MS = 180;

// The value once it stayed unchanged for `ms` (nothing before that).
export function useSettled<T>(value: T, ms: number): T | undefined {
  const [settled, setSettled] = useState<T | undefined>(undefined);
  useEffect(() => {
    if (Object.is(settled, value)) return;
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms, settled]);
  return settled;
}

function Fact({ children, testId }: { children: React.ReactNode; testId?: string }) {
  return (
    <span data-testid={testId} className="rounded-md border border-border-soft bg-secondary px-2 py-0.5 text-[11.5px] text-muted-foreground">
      {children}
    </span>
  );
}

function TokenBlock({ title, usage, format }: { title: string; usage: TokenUsage | null | undefined; format: (n: number | null | undefined) => string }) {
  const { t } = useTranslation();
  const rows = ['total', 'input', 'cachedInput', 'cacheWriteInput', 'output', 'reasoningOutput'] as const;
  return (
    <div className="flex min-w-[14rem] flex-col gap-1 rounded-md border border-border-soft p-2">
      <span className="text-[11.5px] font-semibold">{title}</span>
      {rows.map((r) => (
        <div key={r} className="flex justify-between gap-4 text-[11.5px]">
          <span className="text-muted-foreground">{t(`sessions.codex.tokens.${r}`)}</span>
          <span className="font-mono tabular-nums">{format(usage?.[r])}</span>
        </div>
      ))}
    </div>
  );
}

function Tokens({ manifest }: { manifest: SessionManifest }) {
  const { t } = useTranslation();
  const nf = new Intl.NumberFormat(currentLanguage());
  const format = (n: number | null | undefined) => (typeof n === 'number' ? nf.format(n) : t('sessions.codex.notRecorded'));
  return (
    <details className="rounded-md border border-border-soft p-2 text-[12px]" data-testid="codex-tokens" open>
      <summary className="cursor-default font-semibold">{t('sessions.codex.tokens.title')}</summary>
      <p className="m-0 my-1 text-[11.5px] text-muted-foreground">{t('sessions.codex.tokens.subtitle')}</p>
      <div className="flex flex-wrap gap-2">
        <TokenBlock title={t('sessions.codex.tokens.accumulated')} usage={manifest.tokens?.accumulated} format={format} />
        <TokenBlock title={t('sessions.codex.tokens.lastReported')} usage={manifest.tokens?.lastReported} format={format} />
      </div>
      <div className="mt-1 flex gap-4 text-[11.5px]">
        <span className="text-muted-foreground">{t('sessions.codex.tokens.contextWindow')}</span>
        <span className="font-mono tabular-nums">{format(manifest.tokens?.contextWindow)}</span>
      </div>
    </details>
  );
}

// `grown`: a page read after the manifest found the log longer than its snapshot.
function statusLine(m: SessionManifest, grown: boolean): string | null {
  if (m.newerDataAvailable || grown) return 'sessions.codex.newerData';
  if (m.partialTail) return 'sessions.codex.partialTail';
  if (m.parseStatus === 'incomplete') return 'sessions.codex.incomplete';
  return null;
}

function Page({
  session,
  manifest,
  section,
  onReload,
  onGrown,
  onShown,
}: {
  session: SessionSummary;
  manifest: SessionManifest;
  section: string;
  onReload: () => void;
  onGrown: () => void;
  onShown?: () => void;
}) {
  const { t } = useTranslation();
  const [page, setPage] = useState<PageState>(FIRST_PAGE);
  const query = useQuery({ ...pageQuery(session.path, manifest.revision, section, page.cursor), placeholderData: (prev) => prev });
  const data = query.data;
  const loading = query.isFetching;
  const changed = isErrorValue(query.error) && query.error.code === 'session_snapshot_changed';
  const grown = data?.newerDataAvailable === true;
  useEffect(() => {
    if (grown) onGrown();
  }, [grown, onGrown]);
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2 text-[12px]">
        <Button disabled={loading || page.history.length === 0} onClick={() => setPage(previousPage)} data-testid="page-previous">
          {t('sessions.codex.previousPage')}
        </Button>
        <Button
          disabled={loading || data?.nextCursor == null}
          onClick={() => data?.nextCursor != null && setPage((p) => nextPage(p, data.nextCursor as number))}
          data-testid="page-next"
        >
          {t('sessions.codex.nextPage')}
        </Button>
        <span className="font-mono text-[11.5px] text-muted-foreground" data-testid="page-lines">
          {loading || !data ? t('sessions.codex.loadingPage') : t('sessions.codex.lines', { from: data.sourceLineStart, to: data.sourceLineEnd })}
        </span>
        <span className="text-[11px] text-faint">{t('sessions.codex.findHint')}</span>
        <div className="ml-auto flex gap-2">
          <Button onClick={() => openSessionLog(session)} data-testid="open-jsonl">
            {t('sessions.codex.openJsonl')}
          </Button>
          <Button
            disabled={!data}
            onClick={() => data && void copyText(data.text, t('sessions.codex.pageCopied'), (m) => t('sessions.copy.failed', { message: m }))}
          >
            {t('sessions.codex.copyPage')}
          </Button>
        </div>
      </div>
      {query.isError && (
        <div role="alert" className="flex items-center gap-2 rounded-md border border-destructive/50 bg-destructive/10 px-3 py-2 text-[12px]" data-testid="page-error">
          <span className="flex-1">{changed ? t('sessions.codex.snapshotChanged') : errorText(query.error)}</span>
          <Button onClick={() => (changed ? onReload() : void query.refetch())}>{changed ? t('sessions.codex.reload') : t('sessions.codex.retry')}</Button>
        </div>
      )}
      {/* made out of sight while the first page is read, so its set-up overlaps the read */}
      {(data || !query.isError) && (
        <CodeEditor
          value={data?.text ?? ''}
          transcript
          testId={data ? 'transcript-editor' : undefined}
          className={`h-[60vh] min-h-[320px] overflow-hidden rounded-md border border-border ${data ? '' : 'invisible'}`}
          onShown={data ? onShown : undefined}
        />
      )}
    </div>
  );
}

export function CodexViewer({ session, onShown }: { session: SessionSummary; onShown?: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const path = useSettled(session.path, MANIFEST_DELAY_MS);
  const manifest = useQuery({ ...manifestQuery(session.path), enabled: path === session.path });
  const m = manifest.data;
  const [section, setSection] = useState<SectionRef | null>(null);
  const [grown, setGrown] = useState(false);
  const markGrown = useCallback(() => setGrown(true), []);
  const heading = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    heading.current?.focus();
    setSection(null);
    const gone = session.path;
    return () => client.removeQueries({ queryKey: sessionKeys.pagesOf('codex', gone) });
  }, [session.path, client]);

  // A new manifest keeps the section when it still exists; the page history starts again (the
  // page is keyed by revision and section).
  useEffect(() => {
    if (m) setSection((cur) => chooseSection(m, cur));
    setGrown(false);
  }, [m]);

  const reload = () => void client.invalidateQueries({ queryKey: sessionKeys.manifest('codex', session.path) });
  const nf = new Intl.NumberFormat(currentLanguage());
  const current = m && section !== null ? chooseSection(m, section) : null;
  const moves = m && current ? turnMoves(m, current.index) : { previous: null, next: null };
  const setupIndex = m ? m.sections.findIndex((s) => s.kind === 'setup') : -1;
  const turns = m ? m.sections.flatMap((s, index) => (s.kind === 'turn' ? [{ index, label: s.label }] : [])) : [];
  const status = m ? statusLine(m, grown) : null;
  const c = m?.recordCounts;

  return (
    <section className="flex min-h-0 flex-1 flex-col gap-2" data-testid="codex-viewer" data-path={session.path}>
      <h2 ref={heading} tabIndex={-1} className="m-0 truncate rounded-sm text-[14px] font-semibold focus-visible:outline-2 focus-visible:outline-ring" data-testid="viewer-title">
        {t('sessions.codex.heading', { title: session.title })}
      </h2>
      {!m ? (
        manifest.isError && path === session.path ? (
          <p className="m-0 text-[12.5px] text-destructive" role="alert">
            {t('sessions.codex.manifestFailed', { message: errorText(manifest.error) })}
          </p>
        ) : (
          <p className="m-0 text-[12.5px] text-muted-foreground">{t('sessions.codex.loadingManifest')}</p>
        )
      ) : (
        <>
          <div className="flex flex-wrap gap-1.5" data-testid="codex-facts">
            <Fact>{t('sessions.codex.provider', { provider: t('sessions.tools.codex'), model: m.model || t('sessions.codex.notRecorded') })}</Fact>
            <Fact>{t('sessions.codex.sourceBytes', { n: nf.format(m.sourceBytes) })}</Fact>
            <Fact>{t('sessions.codex.parse', { status: m.parseStatus })}</Fact>
            {c && (
              <>
                <Fact>{t('sessions.codex.userRole', { n: c.userRole })}</Fact>
                <Fact>{t('sessions.codex.assistant', { n: c.assistant })}</Fact>
                <Fact>{t('sessions.codex.developer', { n: c.developer })}</Fact>
                <Fact>{t('sessions.codex.agentMessages', { n: c.agentMessages })}</Fact>
                <Fact>{t('sessions.codex.tools', { n: c.toolCalls + c.toolOutputs })}</Fact>
                <Fact>{t('sessions.codex.reasoning', { n: c.reasoning + c.runtime })}</Fact>
              </>
            )}
          </div>
          {status && (
            <div className="flex items-center gap-2 rounded-md border border-warning/40 bg-warning/10 px-3 py-1.5 text-[12px]" data-testid="codex-status">
              <span className="flex-1">{t(status)}</span>
              <Button onClick={reload} data-testid="codex-reload">
                {t('sessions.codex.reload')}
              </Button>
            </div>
          )}
          <div className="flex flex-wrap items-center gap-2">
            <Button
              aria-pressed={current !== null && current.index === setupIndex}
              disabled={setupIndex < 0}
              onClick={() => m && setupIndex >= 0 && setSection({ index: setupIndex, id: m.sections[setupIndex].id })}
              data-testid="section-setup"
            >
              {t('sessions.codex.setup')}
            </Button>
            <select
              aria-label={t('sessions.codex.chooseTurn')}
              data-testid="section-turn"
              value={current !== null && turns.some((s) => s.index === current.index) ? String(current.index) : ''}
              onChange={(e) => {
                const index = Number(e.target.value);
                if (m && e.target.value && m.sections[index]) setSection({ index, id: m.sections[index].id });
              }}
              className="h-8 rounded-md border border-input bg-background px-2 text-[12.5px]"
            >
              <option value="">{t('sessions.codex.chooseTurn')}</option>
              {turns.map((s) => (
                <option key={s.index} value={String(s.index)}>
                  {s.label}
                </option>
              ))}
            </select>
            <Button disabled={!moves.previous} onClick={() => moves.previous && setSection(moves.previous)} data-testid="turn-previous">
              {t('sessions.codex.previousTurn')}
            </Button>
            <Button disabled={!moves.next} onClick={() => moves.next && setSection(moves.next)} data-testid="turn-next">
              {t('sessions.codex.nextTurn')}
            </Button>
          </div>
          {current !== null && (
            <Page
              key={`${m.revision}\u0000${current.index}\u0000${current.id}`}
              session={session}
              manifest={m}
              section={current.id}
              onReload={reload}
              onGrown={markGrown}
              onShown={onShown}
            />
          )}
          <Tokens manifest={m} />
        </>
      )}
    </section>
  );
}
