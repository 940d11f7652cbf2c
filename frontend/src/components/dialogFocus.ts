import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { captureOpener, keepFocusInside, returnFocus, stepFocusTarget, type Opener } from '../lib/dialogs';

// The focus rules every dialog shares: the opener is noted as the dialog opens and takes the focus
// back when it closes; a change of `step` puts the focus on the new step's first field or the
// title; and a render that leaves the focus on the page's body (or a disabled control) puts it
// back inside. Spread the answer onto the dialog primitive's content.
export function useDialogFocus(open: boolean, content: RefObject<HTMLElement | null>, step?: unknown) {
  const opener = useRef<Opener | null>(null);
  const captured = useRef(false);
  // Once per opening (a remount in development must not note the dialog's own focus); the opener
  // itself is kept until the close has given the focus back.
  useLayoutEffect(() => {
    if (!open) captured.current = false;
    else if (!captured.current) {
      captured.current = true;
      opener.current = captureOpener();
    }
  }, [open]);

  const shownStep = useRef(step);
  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    const root = content.current;
    if (root) (stepFocusTarget(root) ?? root).focus();
  }, [step, content]);

  useEffect(() => {
    if (open) keepFocusInside(content.current);
  });

  return {
    onCloseAutoFocus: (e: Event) => {
      e.preventDefault();
      const o = opener.current;
      opener.current = null;
      returnFocus(o);
    },
  };
}
