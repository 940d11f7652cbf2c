import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { closeErrorDetail, errorDetailStore } from '../lib/errors';
import { useStore } from '../lib/store';
import { useDialogFocus } from './dialogFocus';
import { CloseIcon } from './Icons';

// Lies above every dialog; presses inside it never reach the dialogs beneath.
export function ErrorDetailDialog() {
  const { t } = useTranslation();
  const detail = useStore(errorDetailStore, (d) => d);
  const [copy, setCopy] = useState<'idle' | 'copied' | 'failed'>('idle');
  const copyButton = useRef<HTMLButtonElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const focus = useDialogFocus(detail !== null, content);
  useEffect(() => setCopy('idle'), [detail]);
  useEffect(() => {
    if (copy !== 'copied') return;
    const timer = setTimeout(() => setCopy('idle'), 1500);
    return () => clearTimeout(timer);
  }, [copy]);
  const doCopy = () => {
    if (!detail) return;
    const clip = navigator.clipboard;
    if (!clip) return setCopy('failed');
    clip.writeText(detail.text).then(
      () => setCopy('copied'),
      () => setCopy('failed'),
    );
  };
  return (
    <Dialog.Root open={detail !== null} onOpenChange={(o) => !o && closeErrorDetail()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[70] bg-black/55" data-error-detail="" />
        <Dialog.Content
          ref={content}
          {...focus}
          data-error-detail=""
          data-app-dialog=""
          data-testid="error-detail"
          aria-describedby={undefined}
          className="fixed left-1/2 top-1/2 z-[70] w-[36rem] max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 rounded-[var(--radius)] border border-border bg-card text-foreground shadow-2xl outline-none"
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            copyButton.current?.focus();
          }}
        >
          <div className="flex items-center gap-2 border-b border-border-soft px-4 py-3">
            <Dialog.Title className="m-0 flex-1 text-sm font-semibold">{t('errorDetail.title')}</Dialog.Title>
            <Dialog.Close aria-label={t('common.close')} className="flex size-7 items-center justify-center rounded-md border-0 bg-transparent text-muted-foreground hover:bg-hover">
              <CloseIcon size={14} />
            </Dialog.Close>
          </div>
          <div className="space-y-2 px-4 py-3 text-[13px]">
            <p className="m-0 whitespace-pre-wrap break-words">{detail?.message}</p>
            <pre className="m-0 max-h-[50vh] overflow-auto whitespace-pre-wrap break-all rounded-md border border-border-soft bg-background p-2 font-mono text-[11.5px] text-muted-foreground">
              {detail?.text}
            </pre>
          </div>
          <div className="flex items-center justify-end gap-2 border-t border-border-soft px-4 py-3" data-dialog-footer="">
            {copy === 'failed' && <span className="mr-auto text-[12px] text-destructive">{t('errorDetail.copyFailed')}</span>}
            <button
              ref={copyButton}
              type="button"
              onClick={doCopy}
              className="h-8 rounded-md border border-border bg-secondary px-3 text-[12.5px] text-foreground hover:bg-hover"
            >
              {copy === 'copied' ? t('errorDetail.copied') : t('errorDetail.copy')}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
