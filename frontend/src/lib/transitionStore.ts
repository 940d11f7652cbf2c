import { startTransition, useEffect, useLayoutEffect, useState } from 'react';

// Like useSyncExternalStore, but a change of the store renders as a transition: React renders it in
// slices between the page's other tasks (answers still arriving are taken in meanwhile), and the
// changes made before that render in one render. `read` must keep its identity while its inputs
// stay the same; a new one is read at once.
export function useTransitionStore<T>(subscribe: (changed: () => void) => () => void, read: () => T): T {
  const [held, setHeld] = useState(() => ({ value: read(), read }));
  // the latest read, and what was last handed to React
  const [latest] = useState(() => ({ read, held }));
  useLayoutEffect(() => {
    latest.read = read;
    latest.held = held;
  });
  useEffect(() => {
    const changed = () => {
      const r = latest.read;
      const value = r();
      if (latest.held.read === r && Object.is(latest.held.value, value)) return;
      latest.held = { value, read: r };
      const next = latest.held;
      startTransition(() => setHeld(next));
    };
    const unsubscribe = subscribe(changed);
    // a change between the render and the subscription
    changed();
    return unsubscribe;
  }, [subscribe, latest]);
  return held.read === read ? held.value : read();
}
