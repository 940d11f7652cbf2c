// The documentation dialog of one configurator: its README rendered with the outline rail.
import * as Dialog from '@radix-ui/react-dialog';
import { useQuery } from '@tanstack/react-query';
import { useCallback, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { configuratorReadmeQuery } from '../../api/configurators';
import { DialogCloseButton, keepOpenForChrome } from '../../components/AppDialog';
import { useDialogFocus } from '../../components/dialogFocus';
import { errorText } from '../../lib/errors';
import { MarkdownDoc } from './MarkdownDoc';
import { OutlineRail } from './OutlineRail';

export function ReadmeDialog({ configurator, onClose }: { configurator: { id: string; name: string }; onClose: () => void }) {
  const { t } = useTranslation();
  const q = useQuery(configuratorReadmeQuery(configurator.id));
  const scroll = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLDivElement>(null);
  const focus = useDialogFocus(true, frame);
  const scrollTo = useCallback((id: string) => {
    const target = content.current?.querySelector(`[id="${CSS.escape(id)}"]`);
    target?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }, []);
  return (
    <Dialog.Root open onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/55" />
        <Dialog.Content
          ref={frame}
          {...focus}
          data-app-dialog=""
          data-testid="readme-dialog"
          aria-describedby={undefined}
          className="fixed left-1/2 top-1/2 z-40 flex h-[85vh] w-[60rem] max-w-[calc(100vw-4rem)] -translate-x-1/2 -translate-y-1/2 flex-col rounded-[var(--radius)] border border-border bg-card text-foreground shadow-2xl outline-none"
          onPointerDownOutside={keepOpenForChrome}
          onInteractOutside={keepOpenForChrome}
          onOpenAutoFocus={(e) => {
            // the document takes the first focus, so the keys scroll it
            e.preventDefault();
            scroll.current?.focus();
          }}
        >
          <div className="flex items-start gap-2 border-b border-border-soft px-4 py-3">
            <div className="flex flex-1 flex-col">
              <span className="text-[10.5px] uppercase tracking-wide text-faint">{t('configurators.readme.title')}</span>
              <Dialog.Title className="m-0 text-sm font-semibold">{configurator.name}</Dialog.Title>
            </div>
            <DialogCloseButton />
          </div>
          <div className="relative min-h-0 flex-1">
            <div ref={scroll} tabIndex={0} className="h-full overflow-y-auto px-6 py-4 pr-10" data-testid="readme-scroll" data-reading-pane="">
              {q.isPending && <p className="m-0 text-muted-foreground">{t('common.loading')}</p>}
              {q.isError && (
                <p role="alert" className="m-0 whitespace-pre-wrap break-words text-destructive" data-testid="readme-error">
                  {errorText(q.error)}
                </p>
              )}
              {q.isSuccess && (
                <div ref={content}>
                  <MarkdownDoc text={q.data} configuratorId={configurator.id} scrollTo={scrollTo} />
                </div>
              )}
            </div>
            {q.isSuccess && <OutlineRail scrollRef={scroll} contentRef={content} version={q.data} />}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
