import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAutoScroll } from '../lib/autoScroll';
import type { StepRowData } from '../lib/tasks/rows';
import { CheckIcon, ChevronIcon, CircleIcon, CloseIcon, SkipIcon, Spinner, WarningIcon } from './Icons';

const ICON = {
  pending: <CircleIcon size={12} className="text-faint" />,
  running: <Spinner size={12} className="text-primary" />,
  ok: <CheckIcon size={12} className="text-success" />,
  fail: <CloseIcon size={12} className="text-destructive" />,
  warn: <WarningIcon size={12} className="text-warning" />,
  skip: <SkipIcon size={12} className="text-faint" />,
};

// Carriage-return progress ("Rebasing (1/1)\rSuccessfully rebased") shows one update a line.
const lines = (text: string) => text.replace(/\r\n?/g, '\n');

function Output({ text, failed }: { text: string; failed: boolean }) {
  const scroll = useAutoScroll<HTMLPreElement>(text);
  return (
    <pre
      ref={scroll.ref}
      onScroll={scroll.onScroll}
      onWheel={scroll.onWheel}
      className={`m-0 ml-5 max-h-36 overflow-auto whitespace-pre-wrap break-all bg-background px-2 py-1 font-mono text-[11px] text-muted-foreground ${failed ? 'border-l-2 border-destructive' : ''}`}
    >
      {lines(text)}
    </pre>
  );
}

export function StepRow({ row, autoOpenFailed = true, forceOpen = false }: { row: StepRowData; autoOpenFailed?: boolean; forceOpen?: boolean }) {
  const { t } = useTranslation();
  const hasOutput = Boolean(row.output && row.output.trim() !== '');
  const [open, setOpen] = useState(forceOpen || (autoOpenFailed && row.status === 'fail' && hasOutput));
  const shown = forceOpen || open;
  return (
    <div data-testid="step-row" data-status={row.status}>
      <div className="flex min-w-0 items-center gap-1.5 py-0.5 text-[11.5px]">
        <span className="flex w-3.5 shrink-0 justify-center">{ICON[row.status]}</span>
        <span className="min-w-0 flex-1 truncate font-mono">{row.label}</span>
        {row.sub && <span className="rounded bg-secondary px-1 text-[10px] text-muted-foreground">{row.sub}</span>}
        {row.meta && <span className="shrink-0 text-[11px] text-muted-foreground">{row.meta}</span>}
        {hasOutput && (
          <button type="button" aria-expanded={shown} aria-label={t('common.showOutput', { step: row.label })} className="border-0 bg-transparent p-0 text-muted-foreground" onClick={() => setOpen((o) => !o)}>
            <ChevronIcon size={12} className={`transition-transform duration-[120ms] ${shown ? 'rotate-90' : ''}`} />
          </button>
        )}
      </div>
      {hasOutput && shown && <Output text={row.output!} failed={row.status === 'fail'} />}
    </div>
  );
}
