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
