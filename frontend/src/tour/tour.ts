// The guided tour: applies each step's state, waits for its anchor and only then moves the box.
import { anchorSelector, needsOf, TOUR_STEPS } from './steps';
import { applyNeeds, IDLE, setTourActive, tourStore } from './store';

export const ANCHOR_POLL_MS = 8;
export const ANCHOR_WAIT_MS = 500;

export interface TourHandlers {
  next(): void;
  prev(): void;
  close(): void;
}

// The box on the page: shows a step on its anchor (or with no target) and goes away.
export interface TourView {
  show(index: number, target: Element | null): void;
  destroy(): void;
}

export type TourViewFactory = (handlers: TourHandlers) => TourView;

// Looks for the anchor at once and every 8 ms; after 500 ms the step shows without a target.
export function waitForAnchor(anchor: string, root: ParentNode = document): Promise<Element | null> {
  const started = Date.now();
  return new Promise((resolve) => {
    const look = () => {
      const el = root.querySelector(anchorSelector(anchor));
      if (el && el.isConnected) return resolve(el);
      if (Date.now() - started >= ANCHOR_WAIT_MS) return resolve(null);
      setTimeout(look, ANCHOR_POLL_MS);
    };
    look();
  });
}

let running: { end(): void } | null = null;

export function tourRunning(): boolean {
  return running !== null;
}

export function startTour(repoNames: string[], onClose: () => void, createView: TourViewFactory): void {
  if (running) return;
  const first = repoNames[0] ?? null;
  let index = -1;
  let moving = false;
  let ended = false;

  const go = async (target: number) => {
    moving = true;
    applyNeeds(needsOf(TOUR_STEPS[target], first));
    const el = await waitForAnchor(TOUR_STEPS[target].anchor);
    moving = false;
    if (ended) return;
    index = target;
    view.show(target, el);
  };
  const move = (target: number) => {
    if (moving || ended || target < 0) return;
    if (target >= TOUR_STEPS.length) return end();
    void go(target);
  };
  const end = () => {
    if (ended) return;
    ended = true;
    running = null;
    view.destroy();
    tourStore.set(IDLE);
    setTourActive(false);
    onClose();
  };
  const view = createView({ next: () => move(index + 1), prev: () => move(index - 1), close: end });
  running = { end };
  setTourActive(true);
  void go(0);
}

// Ends a running tour as its close button would.
export function endTour(): void {
  running?.end();
}
