import { expect, it } from 'vitest';
import { lazyDriverView } from './lazyView';
import type { TourHandlers, TourView } from './tour';

const handlers = { next: () => {}, prev: () => {}, close: () => {} } as unknown as TourHandlers;

function loader() {
  const log: string[] = [];
  let done!: (create: (h: TourHandlers) => TourView) => void;
  const load = () => new Promise<(h: TourHandlers) => TourView>((r) => (done = r));
  const create = () => ({ show: (i: number) => void log.push(`show ${i}`), destroy: () => void log.push('destroy') });
  return { log, load, finish: async () => (done(create), await Promise.resolve(), await Promise.resolve()) };
}

it('shows the latest step asked for once the box has loaded, then follows at once', async () => {
  const l = loader();
  const view = lazyDriverView(handlers, l.load);
  view.show(0, null);
  view.show(2, null);
  expect(l.log).toEqual([]);
  await l.finish();
  view.show(3, null);
  view.destroy();
  expect(l.log).toEqual(['show 2', 'show 3', 'destroy']);
});

it('a tour closed before the box loaded never draws it', async () => {
  const l = loader();
  const view = lazyDriverView(handlers, l.load);
  view.show(1, null);
  view.destroy();
  await l.finish();
  expect(l.log).toEqual([]);
});
