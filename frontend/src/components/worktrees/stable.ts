// Identity helpers that let memoised cards skip renders whose inputs did not change.
import { replaceEqualDeep } from '@tanstack/react-query';
import { useCallback, useLayoutEffect, useRef } from 'react';

// The previous value while the new one is deeply equal to it; equal parts of a changed value keep
// their identity too.
export function useStableValue<T>(value: T): T {
  const last = useRef(value);
  const next = replaceEqualDeep(last.current, value);
  last.current = next;
  return next;
}

// A function of fixed identity that always calls the latest `fn` of the rendered component.
export function useStableCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}
