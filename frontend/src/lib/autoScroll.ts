import { useCallback, useEffect, useRef } from 'react';

const NEAR = 40;

// Keeps a log container at its bottom while content grows, until the user scrolls away.
export function useAutoScroll<T extends HTMLElement>(content: unknown) {
  const ref = useRef<T | null>(null);
  const stick = useRef(true);
  const onScroll = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const distance = el.scrollHeight - el.scrollTop - el.clientHeight;
    if (distance <= NEAR) stick.current = true;
    else stick.current = false;
  }, []);
  const onWheel = useCallback((e: React.WheelEvent) => {
    if (e.deltaY < 0) stick.current = false;
  }, []);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (el.scrollHeight <= el.clientHeight) stick.current = true;
    if (stick.current) el.scrollTop = el.scrollHeight;
  }, [content]);
  return { ref, onScroll, onWheel };
}
