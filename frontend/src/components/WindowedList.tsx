// Long lists of fixed-height rows inside one scroll area: only the rows near the visible part are in
// the document, the rest is kept as padding of the list's full height. Short lists render whole.
import { createContext, useContext, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

type View = { el: HTMLElement | null; top: number; height: number };
// Null outside a scroll area: a list there is taken to start at the top of the visible part.
const ScrollView = createContext<View | null>(null);

// Rows rendered above and below the visible part, so a fast scroll shows no blank band.
const OVERSCAN = 12;
// Where layout is unknown (no rendering engine), the height assumed for the visible part.
const FALLBACK_HEIGHT = 640;
// Lists up to this size render every row: a window holds about as many (the visible part of a
// dialog's list and the overscan), so a shorter list gains nothing from it.
export const WINDOW_FROM = 50;

export function ScrollArea({ className, testId, children }: { className?: string; testId?: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<View>({ el: null, top: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      setView((v) => (v.el === el && v.top === el.scrollTop && v.height === el.clientHeight ? v : { el, top: el.scrollTop, height: el.clientHeight }));
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(read);
    };
    read();
    el.addEventListener('scroll', later, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(later);
    resize?.observe(el);
    return () => {
      el.removeEventListener('scroll', later);
      resize?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);
  return (
    <div ref={ref} className={className} data-testid={testId}>
      <ScrollView.Provider value={view}>{children}</ScrollView.Provider>
    </div>
  );
}

// The slice of `count` rows of `rowHeight` pixels that a list starting `offset` pixels into its
// scroll area shows, widened by the overscan.
export function visibleSlice(count: number, rowHeight: number, offset: number, top: number, height: number): [number, number] {
  const from = Math.floor((top - offset) / rowHeight) - OVERSCAN;
  const to = Math.ceil((top - offset + height) / rowHeight) + OVERSCAN;
  const clamp = (n: number) => Math.min(Math.max(n, 0), count);
  return [clamp(from), Math.max(clamp(from), clamp(to))];
}

export function WindowedList<T>({
  items,
  rowHeight,
  renderRow,
  className,
  testId,
}: {
  items: readonly T[];
  rowHeight: number;
  renderRow: (item: T, index: number) => ReactNode;
  className?: string;
  testId?: string;
}) {
  const area = useContext(ScrollView);
  const view = area ?? { el: null, top: 0, height: 0 };
  const ref = useRef<HTMLUListElement>(null);
  // Null until measured: the list's place in its scroll area is known only after layout.
  const [offset, setOffset] = useState<number | null>(area ? null : 0);
  const windowed = items.length > WINDOW_FROM;
  // The list's place in its scroll area moves when what stands above it changes (a group folded).
  useLayoutEffect(() => {
    if (!windowed || !view.el || !ref.current) return;
    const next = ref.current.getBoundingClientRect().top - view.el.getBoundingClientRect().top + view.el.scrollTop;
    if (offset === null || Math.abs(next - offset) >= 1) setOffset(next);
  });
  if (!windowed)
    return (
      <ul className={className} data-testid={testId} data-count={items.length}>
        {items.map(renderRow)}
      </ul>
    );
  // Before its place is measured a long list renders no row: rows placed on a guess land mostly out
  // of view (every list of the area would take itself for the first), and the measure and the real
  // rows follow in the same task, before anything is painted.
  const [from, to] = offset === null ? [0, 0] : visibleSlice(items.length, rowHeight, offset, view.top, view.height || FALLBACK_HEIGHT);
  return (
    <ul
      ref={ref}
      className={className}
      data-testid={testId}
      data-count={items.length}
      style={{ boxSizing: 'border-box', height: items.length * rowHeight, paddingTop: from * rowHeight }}
    >
      {items.slice(from, to).map((item, i) => renderRow(item, from + i))}
    </ul>
  );
}
