import { act, render, screen } from '@testing-library/react';
import { useCallback } from 'react';
import { describe, expect, it } from 'vitest';
import { useTransitionStore } from './transitionStore';

function createStore(value: number) {
  const listeners = new Set<() => void>();
  return {
    value,
    set(v: number) {
      this.value = v;
      listeners.forEach((l) => l());
    },
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

type Store = ReturnType<typeof createStore>;

function Shown({ store, scale, onRender }: { store: Store; scale: number; onRender?: () => void }) {
  const read = useCallback(() => store.value * scale, [store, scale]);
  const value = useTransitionStore(store.subscribe, read);
  onRender?.();
  return <span data-testid="value">{value}</span>;
}

describe('transition store', () => {
  it('follows the store, also a change made before it subscribed, and reads a new read at once', async () => {
    const store = createStore(1);
    let renders = 0;
    // the change lands between the first render and the subscription of its effect
    const { rerender } = render(<Shown store={store} scale={1} onRender={() => (renders === 0 ? store.set(2) : undefined, (renders += 1))} />);
    await act(async () => {});
    expect(screen.getByTestId('value').textContent).toBe('2');

    await act(async () => store.set(5));
    expect(screen.getByTestId('value').textContent).toBe('5');

    // a change that leaves the value as it was renders nothing
    const before = renders;
    await act(async () => store.set(5));
    expect(renders).toBe(before);

    rerender(<Shown store={store} scale={10} />);
    expect(screen.getByTestId('value').textContent).toBe('50');
    await act(async () => store.set(6));
    expect(screen.getByTestId('value').textContent).toBe('60');
  });
});
