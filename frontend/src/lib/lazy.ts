// Parts of the interface that the first screen does not need: their code loads on first use, or
// ahead once the page is idle.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

const loaders: (() => Promise<unknown>)[] = [];

// The component `name` of the module `load` answers, loaded when it first renders.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyPart<M extends Record<K, ComponentType<any>>, K extends keyof M>(load: () => Promise<M>, name: K): LazyExoticComponent<M[K]> {
  loaders.push(load);
  return lazy(async () => ({ default: (await load())[name] }));
}

// Loads every lazy part one after the other, each when the page is idle, so that none of them
// takes a long frame from the screen in use.
export function preloadLazyParts(idle: (run: () => void) => void = whenIdle): Promise<void> {
  return loaders.reduce<Promise<void>>(
    (done, load) => done.then(() => new Promise<void>((resolve) => idle(() => void load().then(() => resolve(), () => resolve())))),
    Promise.resolve(),
  );
}

export function whenIdle(run: () => void): void {
  if ('requestIdleCallback' in window) requestIdleCallback(run, { timeout: 5000 });
  else setTimeout(run, 200);
}
