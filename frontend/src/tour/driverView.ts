// The tour's box drawn by driver.js: no animation, a click on the dimmed area goes next, and every
// text is written as text.
import { driver, type DriveStep } from 'driver.js';
import 'driver.js/dist/driver.css';
import './tour.css';
import { t } from '../lib/i18n';
import { TOUR_STEPS } from './steps';
import type { TourHandlers, TourView } from './tour';

// driver.js marks the highlighted element as the opener of its box (aria-haspopup, aria-expanded,
// aria-controls); a plain container such as the sidebar's list or a header may carry none of them.
const POPUP_ATTRS = { 'aria-haspopup': 'dialog', 'aria-expanded': 'true', 'aria-controls': 'driver-popover-content' };

export function dropPopupMarks(el: Element | undefined): void {
  if (!el || el.matches('button, a[href], input, select, textarea, summary, [role]')) return;
  for (const [name, value] of Object.entries(POPUP_ATTRS)) if (el.getAttribute(name) === value) el.removeAttribute(name);
}

export function driverView(h: TourHandlers): TourView {
  let target: Element | null = null;
  const steps: DriveStep[] = TOUR_STEPS.map((s) => ({
    element: (() => target ?? undefined) as () => Element,
    // Placeholders so that the box has its parts; the texts are set in onPopoverRender.
    popover: { side: s.side, align: 'start', title: ' ', description: ' ' },
  }));
  const d = driver({
    steps,
    animate: false,
    smoothScroll: false,
    allowClose: true,
    allowKeyboardControl: false,
    overlayClickBehavior: () => h.next(),
    showButtons: ['next', 'previous', 'close'],
    showProgress: true,
    popoverClass: 'km-tour',
    stagePadding: 6,
    onNextClick: () => h.next(),
    onPrevClick: () => h.prev(),
    onCloseClick: () => h.close(),
    onHighlighted: (el) => dropPopupMarks(el),
    onPopoverRender: (popover, { index }) => {
      const n = index ?? 0;
      const last = n === TOUR_STEPS.length - 1;
      popover.title.textContent = t(`tour.steps.${n + 1}.title`);
      popover.description.textContent = t(`tour.steps.${n + 1}.text`);
      popover.progress.textContent = t('tour.progress', { current: n + 1, total: TOUR_STEPS.length });
      popover.previousButton.textContent = t('tour.prev');
      popover.previousButton.disabled = n === 0;
      popover.previousButton.classList.toggle('driver-popover-btn-disabled', n === 0);
      popover.nextButton.textContent = last ? t('tour.done') : t('tour.next');
      popover.closeButton.textContent = '×';
      popover.closeButton.setAttribute('aria-label', t('tour.close'));
      popover.closeButton.title = t('tour.close');
      popover.wrapper.dataset.testid = 'tour-popover';
      popover.wrapper.dataset.step = String(n + 1);
      popover.wrapper.dataset.anchored = target ? 'true' : 'false';
    },
  });
  return {
    show(index, el) {
      target = el;
      d.drive(index);
    },
    destroy() {
      d.destroy();
    },
  };
}
