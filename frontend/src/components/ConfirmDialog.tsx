import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { AppDialog, Button } from './AppDialog';

export function ConfirmDialog({
  open,
  title,
  body,
  confirmLabel,
  onConfirm,
  onCancel,
  testId,
}: {
  open: boolean;
  title: string;
  body: string;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
  testId?: string;
}) {
  const { t } = useTranslation();
  const cancel = useRef<HTMLButtonElement>(null);
  return (
    <AppDialog
      open={open}
      onClose={onCancel}
      title={title}
      testId={testId}
      initialFocus={() => cancel.current}
      footer={
        <>
          <Button ref={cancel} onClick={onCancel}>
            {t('common.cancel')}
          </Button>
          <Button variant="destructive" onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <p className="m-0 text-muted-foreground">{body}</p>
    </AppDialog>
  );
}
