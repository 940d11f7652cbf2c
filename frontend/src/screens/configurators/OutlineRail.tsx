// The README's outline rail: one mark per h2 and h3 at the right edge, the active heading marked,
// and on hover or focus a panel that lists the headings and scrolls to one.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { ACTIVE_OFFSET_PX, activeHeading, RAIL_DENSE_ABOVE, RAIL_MIN_HEADINGS } from '../../lib/configurators/markdown';

interface Entry {
  id: string;
  level: 2 | 3;
  text: string;
  el: HTMLElement;
}

const PIN_MS = 600;

function reducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function OutlineRail({ scrollRef, contentRef, version }: { scrollRef: RefObject<HTMLDivElement | null>; contentRef: RefObject<HTMLDivElement | null>; version: unknown }) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<Entry[]>([]);
  const [active, setActive] = useState(0);
  const [pinned, setPinned] = useState<number | null>(null);
  // heading tops measured from the top of the scrolled content, ascending
  const offsets = useRef<number[]>([]);
  const frame = useRef(0);

  const measure = useCallback(() => {
    const area = scrollRef.current;
    if (!area) return;
    const base = area.getBoundingClientRect().top - area.scrollTop;
    offsets.current = entries.map((e) => e.el.getBoundingClientRect().top - base);
  }, [entries, scrollRef]);

  const update = useCallback(() => {
    frame.current = 0;
    const area = scrollRef.current;
    if (!area || offsets.current.length === 0) return;
    const top = area.scrollTop;
    const atBottom = top + area.clientHeight >= area.scrollHeight - 1;
    const tops = offsets.current.map((o) => o - top);
    setActive(activeHeading(tops, atBottom));
  }, [scrollRef]);

  useLayoutEffect(() => {
    const root = contentRef.current;
    if (!root) return;
    const found = [...root.querySelectorAll<HTMLElement>('h2[id], h3[id]')].map((el) => ({ id: el.id, level: (el.tagName === 'H2' ? 2 : 3) as 2 | 3, text: el.textContent ?? '', el }));
    setEntries(found);
  }, [contentRef, version]);

  useLayoutEffect(() => {
    measure();
    update();
  }, [measure, update]);

  useEffect(() => {
    const area = scrollRef.current;
    const root = contentRef.current;
    if (!area || !root || entries.length < RAIL_MIN_HEADINGS) return;
    const onScroll = () => {
      if (!frame.current) frame.current = requestAnimationFrame(update);
    };
    // images that load late move the headings
    const resize = new ResizeObserver(() => {
      measure();
      onScroll();
    });
    resize.observe(root);
    area.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      area.removeEventListener('scroll', onScroll);
      resize.disconnect();
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [entries, measure, update, scrollRef, contentRef]);

  // A heading picked from the panel stays marked until its scroll ends, the user takes over or 600 ms pass.
  useEffect(() => {
    const area = scrollRef.current;
    if (pinned === null || !area) return;
    const release = () => setPinned(null);
    const timer = setTimeout(release, PIN_MS);
    area.addEventListener('scrollend', release);
    area.addEventListener('wheel', release, { passive: true });
    area.addEventListener('touchstart', release, { passive: true });
    window.addEventListener('keydown', release);
    return () => {
      clearTimeout(timer);
      area.removeEventListener('scrollend', release);
      area.removeEventListener('wheel', release);
      area.removeEventListener('touchstart', release);
      window.removeEventListener('keydown', release);
    };
  }, [pinned, scrollRef]);

  if (entries.length < RAIL_MIN_HEADINGS) return null;
  const marked = pinned ?? active;
  const dense = entries.length > RAIL_DENSE_ABOVE;
  const go = (i: number) => {
    const area = scrollRef.current;
    if (!area) return;
    measure();
    setPinned(i);
    area.scrollTo({ top: Math.max(0, offsets.current[i] - ACTIVE_OFFSET_PX / 4), behavior: reducedMotion() ? 'auto' : 'smooth' });
  };
  return (
    <nav className="group absolute right-1 top-3 bottom-3 z-10 flex w-6 flex-col items-end" aria-label={t('configurators.readme.outline')} data-testid="md-rail" data-active={entries[marked]?.id}>
      <div tabIndex={0} className={`flex max-h-full flex-col items-end overflow-hidden rounded py-1 pr-1 outline-none ${dense ? 'gap-[3px]' : 'gap-[7px]'}`}>
        {entries.map((e, i) => (
          <span
            key={`${e.id}-${i}`}
            data-testid="md-rail-mark"
            data-active={i === marked ? 'true' : undefined}
            className={`block h-[2px] shrink-0 rounded-full ${e.level === 2 ? 'w-4' : 'w-2.5'} ${i === marked ? 'bg-primary' : 'bg-border-strong'}`}
          />
        ))}
      </div>
      <div
        data-testid="md-outline"
        className="invisible absolute right-6 top-0 max-h-full w-64 overflow-y-auto rounded-md border border-border bg-popover p-2 opacity-0 shadow-xl transition-opacity duration-[120ms] group-focus-within:visible group-focus-within:opacity-100 group-hover:visible group-hover:opacity-100"
      >
        <div className="mb-1 px-1 text-[10.5px] uppercase tracking-wide text-faint">{t('configurators.readme.outline')}</div>
        {entries.map((e, i) => (
          <button
            key={`${e.id}-${i}`}
            type="button"
            data-testid="md-outline-item"
            onClick={() => go(i)}
            className={`block w-full truncate rounded border-0 bg-transparent py-0.5 text-left text-[12px] hover:bg-hover ${e.level === 3 ? 'pl-4' : 'pl-1'} ${i === marked ? 'text-primary' : 'text-muted-foreground'}`}
          >
            {e.text}
          </button>
        ))}
      </div>
    </nav>
  );
}
