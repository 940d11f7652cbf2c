import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { presentError } from '../lib/errors';
import { WarningIcon } from './Icons';

export function ErrorBanner({
  error,
  message,
  size = 'inline',
  actions,
  onDismiss,
}: {
  error: unknown;
  message?: string;
  size?: 'inline' | 'callout';
  actions?: ReactNode;
  onDismiss?: () => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const presented = presentError(error);
  const text = message ?? presented.message;
  const detail = presented.technicalDetail;
  return (
    <div
      role="alert"
      className={`flex gap-2 rounded-[var(--radius)] border border-destructive/60 bg-destructive/10 px-3 py-2 text-[#fca5a5] ${size === 'callout' ? 'text-[12.5px]' : 'text-[11.5px]'}`}
    >
      <WarningIcon size={size === 'callout' ? 16 : 14} className="mt-0.5 shrink-0" />
      <div className="min-w-0 flex-1">
        <div className="whitespace-pre-wrap break-words font-mono">{text}</div>
        {detail && (
          <>
            <button
              type="button"
              className="mt-1 border-0 bg-transparent p-0 text-[11px] text-muted-foreground underline hover:text-foreground"
              onClick={() => setOpen((o) => !o)}
            >
              {open ? t('errorBanner.hideDetail') : t('errorBanner.showDetail')}
            </button>
            {open && <pre className="mt-1 max-h-64 overflow-auto whitespace-pre-wrap break-all font-mono text-[11px] text-muted-foreground">{detail}</pre>}
          </>
        )}
      </div>
      {actions && <div className="flex shrink-0 items-start gap-2">{actions}</div>}
      {onDismiss && (
        <button type="button" className="shrink-0 self-start border-0 bg-transparent text-[11px] text-muted-foreground hover:text-foreground" onClick={onDismiss}>
          {t('errorBanner.dismiss')}
        </button>
      )}
    </div>
  );
}
