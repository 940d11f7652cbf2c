// The tour's box with driver.js loaded on the tour's first use: steps asked for before it has
// loaded wait for it, the latest one shows.
import type { TourHandlers, TourView } from './tour';

export function lazyDriverView(h: TourHandlers, load = () => import('./driverView').then((m) => m.driverView)): TourView {
  let view: TourView | null = null;
  let pending: [number, Element | null] | null = null;
  let gone = false;
  void load().then((create) => {
    if (gone) return;
    view = create(h);
    if (pending) view.show(...pending);
  });
  return {
    show(index, target) {
      if (view) view.show(index, target);
      else pending = [index, target];
    },
    destroy() {
      gone = true;
      view?.destroy();
    },
  };
}
