import type { ReactNode } from 'react';
import { presentError } from '../../lib/errors';
import { toast } from '../../lib/toast';
import { useTexts } from '../../lib/i18n';

export async function copyText(value: string, copied: string, failed: (message: string) => string): Promise<void> {
  try {
    await navigator.clipboard.writeText(value);
    toast.success(copied);
  } catch (e) {
    toast.error(failed(presentError(e).message || String(e)));
  }
}

// A text that copies a value when clicked; the click never reaches the card beneath.
export function CopyControl({
  value,
  tip,
  label,
  copied,
  failed,
  className = '',
  children,
}: {
  value: string;
  tip: string;
  label?: string;
  copied: string;
  failed: (message: string) => string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={tip}
      aria-label={label}
      className={`min-w-0 truncate border-0 bg-transparent p-0 text-left hover:text-foreground hover:underline ${className}`}
      onClick={(e) => {
        e.stopPropagation();
        void copyText(value, copied, failed);
      }}
      onKeyDown={(e) => e.stopPropagation()}
    >
      {children}
    </button>
  );
}

// A path that copies itself, with the shared path texts. Its spoken name starts with the text shown.
export function PathCopyControl({ path, className, children }: { path: string; className?: string; children: ReactNode }) {
  const t = useTexts();
  return (
    <CopyControl
      value={path}
      tip={t('worktrees.copyPath.tip', { path })}
      label={typeof children === 'string' ? `${children}: ${t('worktrees.copyPath.label')}` : t('worktrees.copyPath.label')}
      copied={t('worktrees.copyPath.copied')}
      failed={(message) => t('worktrees.copyPath.failed', { message })}
      className={className}
    >
      {children}
    </CopyControl>
  );
}
