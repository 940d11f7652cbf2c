// The README's outline rail: one mark per h2 and h3 at the right edge, the active heading marked,
// and on hover or focus a panel that lists the headings and scrolls to one.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { activeHeading, RAIL_DENSE_ABOVE, RAIL_MIN_HEADINGS } from '../../lib/configurators/markdown';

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
  const [open, setOpen] = useState(false);
  const frame = useRef(0);

  // Headings are read where they are now: out-of-view blocks of a long document are laid out only
  // when they come near, so positions taken once would go stale.
  const update = useCallback(() => {
    frame.current = 0;
    const area = scrollRef.current;
    if (!area || entries.length === 0) return;
    const top = area.getBoundingClientRect().top;
    const atBottom = area.scrollTop + area.clientHeight >= area.scrollHeight - 1;
    setActive(activeHeading(entries.length, (i) => entries[i].el.getBoundingClientRect().top - top, atBottom));
  }, [entries, scrollRef]);

  useLayoutEffect(() => {
    const root = contentRef.current;
    if (!root) return;
    const found = [...root.querySelectorAll<HTMLElement>('h2[id]:not(.sr-only), h3[id]:not(.sr-only)')].map((el) => ({ id: el.id, level: (el.tagName === 'H2' ? 2 : 3) as 2 | 3, text: el.textContent ?? '', el }));
    setEntries(found);
  }, [contentRef, version]);

  useLayoutEffect(() => update(), [update]);

  useEffect(() => {
    const area = scrollRef.current;
    if (!area || entries.length < RAIL_MIN_HEADINGS) return;
    const onScroll = () => {
      if (!frame.current) frame.current = requestAnimationFrame(update);
    };
    area.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      area.removeEventListener('scroll', onScroll);
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [entries, update, scrollRef]);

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

  const marked = pinned ?? active;
  const marks = useRef<(HTMLSpanElement | null)[]>([]);
  const shown = useRef(-1);
  const rail = useMemo(
    () =>
      entries.map((e, i) => (
        <span
          key={`${e.id}-${i}`}
          ref={(el) => {
            marks.current[i] = el;
          }}
          data-testid="md-rail-mark"
          className={`block h-[2px] shrink-0 rounded-full bg-border-strong data-[active=true]:bg-primary ${e.level === 2 ? 'w-4' : 'w-2.5'}`}
        />
      )),
    [entries],
  );
  // the marks are drawn once per document; only the two that change are touched
  useLayoutEffect(() => {
    shown.current = -1;
  }, [rail]);
  useLayoutEffect(() => {
    if (shown.current === marked) return;
    marks.current[shown.current]?.removeAttribute('data-active');
    marks.current[marked]?.setAttribute('data-active', 'true');
    shown.current = marked;
  });
  const dense = entries.length > RAIL_DENSE_ABOVE;
  if (entries.length < RAIL_MIN_HEADINGS) return null;
  const go = (i: number) => {
    setPinned(i);
    entries[i].el.scrollIntoView({ block: 'start', behavior: reducedMotion() ? 'auto' : 'smooth' });
  };
  // The rail is a layer of its own: the compositor then finds the document under the pointer by
  // itself and scrolls it without asking the page on every turn of the wheel.
  return (
    <nav
      className="absolute right-1 top-3 bottom-3 z-10 flex w-6 flex-col items-end will-change-transform"
      aria-label={t('configurators.readme.outline')}
      data-testid="md-rail"
      data-active={entries[marked]?.id}
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
      onFocus={() => setOpen(true)}
      onBlur={(e) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setOpen(false)}
    >
      <div tabIndex={0} className={`flex max-h-full flex-col items-end overflow-hidden rounded py-1 pr-1 outline-none ${dense ? 'gap-[3px]' : 'gap-[7px]'}`}>
        {rail}
      </div>
      {open && (
        <div data-testid="md-outline" className="absolute right-6 top-0 max-h-full w-64 overflow-y-auto rounded-md border border-border bg-popover p-2 shadow-xl">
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
      )}
    </nav>
  );
}
