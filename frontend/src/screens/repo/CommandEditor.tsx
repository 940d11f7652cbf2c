// The editor of one saved command: name, command line and category.
import * as Dialog from '@radix-ui/react-dialog';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, keepOpenForChrome } from '../../components/AppDialog';
import { useDialogFocus } from '../../components/dialogFocus';
import { CloseIcon } from '../../components/Icons';
import { SegmentedControl } from '../../components/SegmentedControl';
import { canSaveCommand, type CommandCategory, type CommandFields } from '../../lib/repoCommands';

export function CommandEditor({
  initial,
  isNew,
  onSave,
  onClose,
}: {
  initial: CommandFields;
  isNew: boolean;
  onSave: (f: CommandFields) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [f, setF] = useState(initial);
  const typed = isNew && (f.name.trim() !== '' || f.command.trim() !== '');
  const outside = (e: { target: EventTarget | null; preventDefault(): void }) => {
    // A new command with text in it survives a stray click outside.
    if (typed) e.preventDefault();
    else keepOpenForChrome(e);
  };
  const field = 'w-full rounded-md border border-input bg-background px-2 text-[12.5px] outline-none focus:border-ring';
  const save = () => canSaveCommand(f) && onSave(f);
  const content = useRef<HTMLDivElement>(null);
  const focus = useDialogFocus(true, content);
  return (
    <Dialog.Root open onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/55" />
        <Dialog.Content
          ref={content}
          {...focus}
          data-app-dialog=""
          data-testid="command-editor"
          aria-describedby={undefined}
          onPointerDownOutside={outside}
          onInteractOutside={outside}
          className="fixed left-1/2 top-1/2 z-40 w-[30rem] max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 rounded-[var(--radius)] border border-border bg-card text-foreground shadow-2xl outline-none"
        >
          <div className="flex items-center gap-2 border-b border-border-soft px-4 py-3">
            <Dialog.Title className="m-0 flex-1 text-sm font-semibold">{isNew ? t('commands.editor.newTitle') : t('commands.editor.editTitle')}</Dialog.Title>
            <Dialog.Close aria-label={t('common.close')} className="flex size-7 items-center justify-center rounded-md border-0 bg-transparent text-muted-foreground hover:bg-hover">
              <CloseIcon size={14} />
            </Dialog.Close>
          </div>
          <div className="flex flex-col gap-3 px-4 py-3 text-[12.5px]">
            <label className="flex flex-col gap-1">
              <span className="text-muted-foreground">{t('commands.editor.name')}</span>
              <input autoFocus className={`${field} h-8`} maxLength={80} value={f.name} placeholder={t('commands.editor.namePlaceholder')} onChange={(e) => setF({ ...f, name: e.target.value })} />
            </label>
            <label className="flex flex-col gap-1">
              <span className="text-muted-foreground">{t('commands.editor.command')}</span>
              <textarea rows={3} className={`${field} py-1 font-mono`} value={f.command} placeholder={t('commands.editor.commandPlaceholder')} onChange={(e) => setF({ ...f, command: e.target.value })} />
            </label>
            <div className="flex items-center gap-3">
              <span className="text-muted-foreground">{t('commands.editor.category')}</span>
              <SegmentedControl<CommandCategory>
                label={t('commands.editor.category')}
                value={f.category}
                onChange={(category) => setF({ ...f, category })}
                options={[
                  { value: 'debug', label: t('commands.tabs.debug') },
                  { value: 'general', label: t('commands.tabs.general') },
                ]}
              />
            </div>
          </div>
          <div className="flex justify-end gap-2 border-t border-border-soft px-4 py-3">
            <Button onClick={onClose}>{t('common.cancel')}</Button>
            <Button variant="primary" disabled={!canSaveCommand(f)} onClick={save}>
              {t('common.save')}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
