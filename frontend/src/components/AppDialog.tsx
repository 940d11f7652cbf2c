import * as Dialog from '@radix-ui/react-dialog';
import { useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { firstFocusTarget } from '../lib/dialogs';
import { useDialogFocus } from './dialogFocus';
import { CloseIcon } from './Icons';

// Presses that land on the title bar, the toast area or the error detail never close a dialog.
export function keepOpenForChrome(e: { target: EventTarget | null; preventDefault(): void }) {
  const el = e.target as Element | null;
  if (el?.closest?.('[data-titlebar], [data-sonner-toaster], [data-error-detail]')) e.preventDefault();
}

export interface AppDialogProps {
  open: boolean;
  onClose?: () => void;
  title: ReactNode;
  icon?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  // Layer: ordinary dialogs sit under the title bar; the guard and the error detail above it.
  layer?: 'dialog' | 'guard' | 'detail';
  dismissible?: boolean;
  fullScreen?: boolean;
  width?: string;
  testId?: string;
  initialFocus?: () => HTMLElement | null;
}

const Z = { dialog: 'z-40', guard: 'z-[60]', detail: 'z-[70]' };

export function AppDialog({
  open,
  onClose,
  title,
  icon,
  children,
  footer,
  layer = 'dialog',
  dismissible = true,
  fullScreen = false,
  width = 'w-[28rem]',
  testId,
  initialFocus,
}: AppDialogProps) {
  const close = () => dismissible && onClose?.();
  const content = useRef<HTMLDivElement>(null);
  const focus = useDialogFocus(open, content);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className={`fixed inset-0 ${Z[layer]} bg-black/55`} />
        <Dialog.Content
          ref={content}
          {...focus}
          data-app-dialog={fullScreen ? 'fullscreen' : ''}
          data-testid={testId}
          aria-describedby={undefined}
          tabIndex={-1}
          className={`fixed left-1/2 top-1/2 ${Z[layer]} ${width} max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 rounded-[var(--radius)] border border-border bg-card text-foreground shadow-2xl outline-none`}
          onPointerDownOutside={(e) => (dismissible ? keepOpenForChrome(e) : e.preventDefault())}
          onInteractOutside={(e) => (dismissible ? keepOpenForChrome(e) : e.preventDefault())}
          onEscapeKeyDown={(e) => {
            if (!dismissible) e.preventDefault();
          }}
          onOpenAutoFocus={(e) => {
            const target = initialFocus?.() ?? firstFocusTarget(e.currentTarget as HTMLElement);
            if (target) {
              e.preventDefault();
              target.focus();
            }
          }}
        >
          <div className="flex items-center gap-2 border-b border-border-soft px-4 py-3">
            {icon}
            <DialogTitle className="m-0 flex-1 text-sm font-semibold">{title}</DialogTitle>
            {dismissible && <DialogCloseButton />}
          </div>
          <div className="px-4 py-3 text-[13px]" data-dialog-body="">
            {children}
          </div>
          {footer && (
            <div className="flex justify-end gap-2 border-t border-border-soft px-4 py-3" data-dialog-footer="">
              {footer}
            </div>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// A dialog's title: where the focus goes when a step has no field, with the ring focus shows.
export function DialogTitle({ className = '', ...rest }: React.ComponentProps<typeof Dialog.Title>) {
  return <Dialog.Title tabIndex={-1} data-dialog-title="" className={`rounded-sm focus-visible:outline-2 focus-visible:outline-ring ${className}`} {...rest} />;
}

// The header's close button of a dialog built on the dialog primitive.
export function DialogCloseButton() {
  const { t } = useTranslation();
  return (
    <Dialog.Close
      aria-label={t('common.close')}
      title={t('common.close')}
      className="flex size-7 items-center justify-center rounded-md border-0 bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground"
    >
      <CloseIcon size={14} />
    </Dialog.Close>
  );
}

export function Button({
  variant = 'secondary',
  className = '',
  ...rest
}: React.ComponentProps<'button'> & { variant?: 'primary' | 'secondary' | 'destructive' | 'ghost' }) {
  const look = {
    primary: 'bg-primary text-primary-foreground hover:brightness-110',
    secondary: 'bg-secondary text-foreground border border-border hover:bg-hover',
    destructive: 'bg-destructive/20 text-[#fca5a5] border border-destructive/60 hover:bg-destructive/30',
    ghost: 'bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground',
  }[variant];
  return (
    <button
      type="button"
      data-variant={variant}
      className={`inline-flex h-8 items-center justify-center gap-1.5 whitespace-nowrap rounded-md px-3 text-[12.5px] font-medium transition-colors duration-[120ms] focus-visible:outline-2 focus-visible:outline-ring disabled:opacity-50 ${look} ${className}`}
      {...rest}
    />
  );
}
