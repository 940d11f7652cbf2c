// Every application dialog carries data-app-dialog while open ("fullscreen" for the first-run
// wizard and the update overlay); these helpers read that mark.
export const APP_DIALOG = 'data-app-dialog';

function openDialogs(ignoreFullScreen: boolean): HTMLElement[] {
  const selector = ignoreFullScreen ? `[${APP_DIALOG}]:not([${APP_DIALOG}="fullscreen"])` : `[${APP_DIALOG}]`;
  return [...document.querySelectorAll<HTMLElement>(selector)];
}

export function isAppDialogOpen(options: { ignoreFullScreen?: boolean } = {}): boolean {
  return openDialogs(Boolean(options.ignoreFullScreen)).length > 0;
}

export function focusTopDialog(): void {
  const all = openDialogs(false);
  all[all.length - 1]?.focus();
}

const FIELD = [
  'input:not([type="hidden"]):not(:disabled)',
  'select:not(:disabled)',
  'textarea:not(:disabled)',
  '[role="switch"]:not(:disabled)',
  '[role="combobox"]:not([aria-disabled="true"])',
].join(', ');

const ACTION = 'button:not(:disabled):not([tabindex="-1"]), a[href]';

// Where a dialog's focus starts: its first field, else its primary action, else the first action
// of its footer, else the first action of its body (a dialog that is a list to pick from); never
// the header's close button. Null leaves the choice to the dialog primitive.
export function firstFocusTarget(root: HTMLElement): HTMLElement | null {
  const body = root.querySelector<HTMLElement>('[data-dialog-body]');
  const footer = root.querySelector<HTMLElement>('[data-dialog-footer]');
  return (
    (body ?? root).querySelector<HTMLElement>(FIELD) ??
    footer?.querySelector<HTMLElement>('[data-variant="primary"]:not(:disabled)') ??
    footer?.querySelector<HTMLElement>(ACTION) ??
    body?.querySelector<HTMLElement>(ACTION) ??
    null
  );
}
