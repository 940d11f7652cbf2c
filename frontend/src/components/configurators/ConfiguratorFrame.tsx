// The frame of the configurator dialogs: a modal of at most 720 px by 88 % of the window, whose
// close is ignored while its work runs and asks before dropping unfinished input.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { shakeDialog, WizardFrame, type CloseRequest, type WizardSteps } from '../WizardFrame';

export interface FrameGuard {
  dirty: boolean;
  running: boolean;
  done: boolean;
}

// Presses on open list boxes and popovers are not outside presses.
function inListBox(target: EventTarget | null): boolean {
  const el = target as Element | null;
  return Boolean(el?.closest?.('[role="listbox"], [data-radix-popper-content-wrapper]'));
}

export function useFrameGuard(guard: FrameGuard, onClose: () => void) {
  const [confirming, setConfirming] = useState(false);
  const content = useRef<HTMLDivElement>(null);
  const g = useRef(guard);
  g.current = guard;
  const request = (how: CloseRequest) => {
    const { dirty, running, done } = g.current;
    if (running) return;
    if (dirty && !done) {
      if (how === 'outside') shakeDialog(content.current);
      else setConfirming(true);
      return;
    }
    onClose();
  };
  return { confirming, setConfirming, content, request };
}

export interface ConfiguratorFrameProps {
  testId: string;
  eyebrow: string;
  title: ReactNode;
  icon?: ReactNode;
  guard: FrameGuard;
  onClose: () => void;
  steps?: WizardSteps | null;
  body: ReactNode;
  footer: ReactNode;
}

export function ConfiguratorFrame(p: ConfiguratorFrameProps) {
  const { t } = useTranslation();
  const { confirming, setConfirming, content, request } = useFrameGuard(p.guard, p.onClose);
  // a finished run has nothing left to lose
  useEffect(() => {
    if (p.guard.running || p.guard.done) setConfirming(false);
  }, [p.guard.running, p.guard.done, setConfirming]);
  return (
    <WizardFrame
      testId={p.testId}
      eyebrow={p.eyebrow}
      title={
        p.icon ? (
          <span className="flex items-center gap-2">
            {p.icon}
            {p.title}
          </span>
        ) : (
          p.title
        )
      }
      titleTestId={`${p.testId}-title`}
      width="w-[45rem]"
      maxHeight="max-h-[88vh]"
      contentRef={content}
      onRequestClose={(how) => !confirming && request(how)}
      close={p.guard.running ? 'disabled' : 'shown'}
      closeTestId={`${p.testId}-close`}
      insideAlso={inListBox}
      steps={p.steps ?? null}
      body={p.body}
      footer={p.footer}
      discard={{
        open: confirming,
        title: t('wizard.discardConfirm.title'),
        body: t('wizard.discardConfirm.body'),
        keep: t('wizard.discardConfirm.keepEditing'),
        discard: t('wizard.discardConfirm.discard'),
        onKeep: () => setConfirming(false),
        onDiscard: () => {
          setConfirming(false);
          p.onClose();
        },
        testId: `${p.testId}-discard`,
      }}
    />
  );
}
