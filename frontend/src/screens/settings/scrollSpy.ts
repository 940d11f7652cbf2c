// Which section the navigation marks as active while the settings area scrolls.

export const SPY_LINE_PX = 80;
export const HOLD_MS = 600;

export interface SpyInput {
  // Top of each section relative to the top of the scrolling area, in display order.
  tops: number[];
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

// The last section whose top lies within the line below the area's top, or the last one when the
// area is scrolled to its end. Answers an index, -1 when there is no section.
export function activeIndex({ tops, scrollTop, scrollHeight, clientHeight }: SpyInput): number {
  if (tops.length === 0) return -1;
  if (scrollHeight - scrollTop - clientHeight <= 1) return tops.length - 1;
  let active = 0;
  tops.forEach((top, i) => {
    if (top <= SPY_LINE_PX) active = i;
  });
  return active;
}

// A clicked section stays marked until scrolling ends, the user interacts or the hold runs out.
export class SpyHold<T> {
  private held: T | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly onRelease: () => void = () => {}) {}

  hold(section: T): void {
    this.clearTimer();
    this.held = section;
    this.timer = setTimeout(() => this.release(), HOLD_MS);
  }

  // The section to show instead of the computed one, if any.
  current(): T | null {
    return this.held;
  }

  release(): void {
    this.clearTimer();
    if (this.held === null) return;
    this.held = null;
    this.onRelease();
  }

  private clearTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
