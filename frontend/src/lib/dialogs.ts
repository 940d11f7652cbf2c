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

// The entries of a list to pick from (a wizard's repository step), before the footer's secondary
// actions when the primary one waits for a pick.
const CHOICE = 'button[aria-pressed]:not(:disabled), [role="radio"][aria-checked="true"]:not(:disabled)';

// Where a dialog's focus starts: its first field, else its primary action, else the first entry
// of a list to pick from, else the first action of its footer, else the first action of its body;
// never the header's close button. Null leaves the choice to the dialog primitive.
export function firstFocusTarget(root: HTMLElement): HTMLElement | null {
  const body = root.querySelector<HTMLElement>('[data-dialog-body]');
  const footer = root.querySelector<HTMLElement>('[data-dialog-footer]');
  return (
    (body ?? root).querySelector<HTMLElement>(FIELD) ??
    footer?.querySelector<HTMLElement>('[data-variant="primary"]:not(:disabled)') ??
    body?.querySelector<HTMLElement>(CHOICE) ??
    footer?.querySelector<HTMLElement>(ACTION) ??
    body?.querySelector<HTMLElement>(ACTION) ??
    null
  );
}

// The focus a dialog gives back when it closes: the control it was opened from, or, when that
// control is gone, the first control of the place that held it (an element marked
// data-focus-home, such as a worktree card). A control inside a menu stands for the menu's
// trigger, since the menu is gone once its item has opened the dialog.
export const FOCUS_HOME = 'data-focus-home';

export interface Opener {
  el: HTMLElement;
  home: string | null;
}

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

let lastTouched: Opener | null = null;
let tracking = false;

function menuTrigger(el: Element): HTMLElement | null {
  const id = el.closest('[role="menu"]')?.getAttribute('aria-labelledby');
  return id ? document.getElementById(id) : null;
}

function openerOf(el: Element): Opener | null {
  const target = el.closest('[role="menu"]') ? menuTrigger(el) : el;
  if (!(target instanceof HTMLElement) || target === document.body) return null;
  return { el: target, home: target.closest(`[${FOCUS_HOME}]`)?.getAttribute(FOCUS_HOME) ?? null };
}

// Focus and presses are noted as they happen: a menu item or a pressed element may be gone by the
// time the dialog it opened mounts. A press on nothing that takes the focus forgets the last one,
// except inside a menu opened from the pointer (a context menu keeps the element it was opened on).
function track(): void {
  if (tracking || typeof document === 'undefined') return;
  tracking = true;
  document.addEventListener(
    'focusin',
    (e) => {
      const o = e.target instanceof Element ? openerOf(e.target) : null;
      if (o) lastTouched = o;
    },
    true,
  );
  document.addEventListener(
    'pointerdown',
    (e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (!target || target.closest('[role="menu"]')) return;
      const hit = target.closest(FOCUSABLE) ?? target.closest(`[${FOCUS_HOME}]`);
      lastTouched = hit ? openerOf(hit) : null;
    },
    true,
  );
}

// Called as a dialog opens, before it moves the focus inside.
export function captureOpener(): Opener | null {
  track();
  const active = document.activeElement;
  if (active && active !== document.body && !active.closest('[role="menu"]')) return openerOf(active);
  if (active?.closest('[role="menu"]')) return openerOf(active) ?? lastTouched;
  return lastTouched;
}

function usable(el: Element | null | undefined): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && !el.matches(':disabled') && !el.closest('[aria-hidden="true"], [inert]');
}

export function returnFocus(opener: Opener | null): void {
  if (!opener) return;
  let target: Element | null = opener.el;
  if (!usable(target) && opener.home) {
    const home = [...document.querySelectorAll(`[${FOCUS_HOME}]`)].find((e) => e.getAttribute(FOCUS_HOME) === opener.home);
    target = home?.matches(FOCUSABLE) ? home : (home?.querySelector(FOCUSABLE) ?? null);
  }
  if (usable(target)) target.focus();
}

// Where the focus goes when a dialog's step changes or its focused control goes away: the first
// field of its body, else its title (focusable from script only).
export function stepFocusTarget(root: HTMLElement): HTMLElement | null {
  const body = root.querySelector<HTMLElement>('[data-dialog-body]') ?? root;
  return body.querySelector<HTMLElement>(FIELD) ?? root.querySelector<HTMLElement>('[data-dialog-title]');
}

function focusLost(root: HTMLElement): boolean {
  const active = document.activeElement;
  if (!active || active === document.body) return isTopDialog(root);
  return root.contains(active) && (active as HTMLElement).matches(':disabled');
}

function isTopDialog(root: HTMLElement): boolean {
  const all = openDialogs(false);
  return all[all.length - 1] === root;
}

// Keeps the focus of an open dialog inside it: after any render that left the focus on the page's
// body or on a control that became disabled, it moves to the step's first field or the title.
export function keepFocusInside(root: HTMLElement | null): void {
  if (!root || !root.isConnected || !focusLost(root)) return;
  (stepFocusTarget(root) ?? root).focus();
}
