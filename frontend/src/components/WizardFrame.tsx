// The modal frame of the multi-step wizards: header with eyebrow and title, the stepper, the body,
// the footer, its close rules and the in-dialog question before unsaved input is dropped.
import * as Dialog from '@radix-ui/react-dialog';
import type { ReactNode, RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { firstFocusTarget } from '../lib/dialogs';
import { AppDialog, Button, DialogTitle, keepOpenForChrome } from './AppDialog';
import { useDialogFocus } from './dialogFocus';
import { CloseIcon } from './Icons';

export type CloseRequest = 'button' | 'escape' | 'outside';

// The small horizontal shake a dirty wizard gives instead of closing on an outside press.
export function shakeDialog(el: HTMLElement | null): void {
  el?.animate([{ transform: 'translate(-50%, -50%)' }, { transform: 'translate(calc(-50% - 8px), -50%)' }, { transform: 'translate(calc(-50% + 8px), -50%)' }, { transform: 'translate(-50%, -50%)' }], { duration: 300 });
}

export interface WizardSteps {
  labels: string[];
  current: number;
  // whether the stepper may go to another step now
  canGo: (i: number) => boolean;
  onGo: (i: number) => void;
}

export interface DiscardQuestion {
  open: boolean;
  title: string;
  body: string;
  keep: string;
  discard: string;
  onKeep: () => void;
  onDiscard: () => void;
  testId: string;
}

export interface WizardFrameProps {
  testId: string;
  eyebrow: string;
  title: ReactNode;
  titleTestId?: string;
  width: string;
  // the tallest the frame grows, as a class
  maxHeight?: string;
  contentRef: RefObject<HTMLDivElement | null>;
  onRequestClose: (how: CloseRequest) => void;
  // hidden while a task runs, or shown disabled
  close: 'shown' | 'disabled' | 'hidden';
  closeTestId?: string;
  // presses on these targets are not outside presses
  insideAlso?: (target: EventTarget | null) => boolean;
  steps: WizardSteps | null;
  body: ReactNode;
  footer: ReactNode;
  discard: DiscardQuestion;
}

export function WizardFrame(p: WizardFrameProps) {
  const { t } = useTranslation();
  const focus = useDialogFocus(true, p.contentRef, p.steps?.current);
  return (
    <>
      <Dialog.Root open onOpenChange={(o) => !o && p.onRequestClose('button')}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/55" />
          <Dialog.Content
            ref={p.contentRef}
            {...focus}
            data-app-dialog=""
            data-testid={p.testId}
            aria-describedby={undefined}
            className={`fixed left-1/2 top-1/2 z-40 flex ${p.maxHeight ?? 'max-h-[calc(100vh-4rem)]'} ${p.width} max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 flex-col rounded-[var(--radius)] border border-border bg-card text-foreground shadow-2xl outline-none`}
            onEscapeKeyDown={(e) => {
              e.preventDefault();
              p.onRequestClose('escape');
            }}
            onPointerDownOutside={(e) => {
              keepOpenForChrome(e);
              if (e.defaultPrevented) return;
              e.preventDefault();
              if (p.insideAlso?.(e.target)) return;
              p.onRequestClose('outside');
            }}
            onInteractOutside={(e) => e.preventDefault()}
            onOpenAutoFocus={(e) => {
              const target = firstFocusTarget(e.currentTarget as HTMLElement);
              if (target) {
                e.preventDefault();
                target.focus();
              }
            }}
          >
            <div className="flex items-start gap-2 border-b border-border-soft px-4 py-3">
              <div className="flex flex-1 flex-col">
                <span className="text-[10.5px] uppercase tracking-wide text-faint">{p.eyebrow}</span>
                <DialogTitle className="m-0 text-sm font-semibold" data-testid={p.titleTestId}>
                  {p.title}
                </DialogTitle>
              </div>
              {p.close !== 'hidden' && (
                <button
                  type="button"
                  disabled={p.close === 'disabled'}
                  aria-label={t('common.close')}
                  title={t('common.close')}
                  data-testid={p.closeTestId}
                  onClick={() => p.onRequestClose('button')}
                  className="flex size-7 items-center justify-center rounded-md border-0 bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground disabled:opacity-40"
                >
                  <CloseIcon size={14} />
                </button>
              )}
            </div>
            {p.steps && (
              <nav className="flex gap-1 border-b border-border-soft px-4 py-2" aria-label={p.eyebrow} data-testid="wizard-steps">
                {p.steps.labels.map((label, i) => {
                  const s = p.steps!;
                  const can = i !== s.current && s.canGo(i);
                  return (
                    <button
                      key={label}
                      type="button"
                      aria-current={i === s.current ? 'step' : undefined}
                      disabled={!can && i !== s.current}
                      onClick={() => can && s.onGo(i)}
                      className={`flex items-center gap-1.5 rounded-full px-2.5 py-1 text-[11.5px] disabled:opacity-40 ${i === s.current ? 'bg-primary text-primary-foreground' : 'bg-secondary text-muted-foreground hover:text-foreground'}`}
                    >
                      <span className="tabular-nums">{i + 1}</span>
                      {label}
                    </button>
                  );
                })}
              </nav>
            )}
            <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3 text-[13px]" data-dialog-body="">
              {p.body}
            </div>
            <div className="flex items-center justify-end gap-2 border-t border-border-soft px-4 py-3" data-dialog-footer="">
              {p.footer}
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      <AppDialog
        open={p.discard.open}
        onClose={p.discard.onKeep}
        layer="guard"
        title={p.discard.title}
        testId={p.discard.testId}
        footer={
          <>
            <Button onClick={p.discard.onKeep}>{p.discard.keep}</Button>
            <Button variant="destructive" onClick={p.discard.onDiscard}>
              {p.discard.discard}
            </Button>
          </>
        }
      >
        <p className="m-0 text-muted-foreground">{p.discard.body}</p>
      </AppDialog>
    </>
  );
}
