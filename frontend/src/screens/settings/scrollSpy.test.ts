import { afterEach, describe, expect, it, vi } from 'vitest';
import { activeIndex, SpyHold } from './scrollSpy';

afterEach(() => vi.useRealTimers());

describe('scroll spy', () => {
  const area = { scrollHeight: 3000, clientHeight: 600 };
  it('marks the last section whose top is within 80 px of the top', () => {
    expect(activeIndex({ ...area, tops: [0, 400, 900], scrollTop: 0 })).toBe(0);
    expect(activeIndex({ ...area, tops: [-400, 80, 500], scrollTop: 400 })).toBe(1);
    expect(activeIndex({ ...area, tops: [-400, 81, 500], scrollTop: 400 })).toBe(0);
    expect(activeIndex({ ...area, tops: [], scrollTop: 0 })).toBe(-1);
  });

  it('marks the last section when scrolled to the end', () => {
    expect(activeIndex({ ...area, tops: [-2000, -900, 300], scrollTop: 2400 })).toBe(2);
  });

  it('holds a clicked section for 600 ms unless released earlier', () => {
    vi.useFakeTimers();
    const released = vi.fn();
    const hold = new SpyHold<string>(released);
    hold.hold('logs');
    vi.advanceTimersByTime(599);
    expect(hold.current()).toBe('logs');
    vi.advanceTimersByTime(1);
    expect(hold.current()).toBeNull();
    expect(released).toHaveBeenCalledTimes(1);
    hold.hold('clean');
    hold.release(); // wheel, touch or key
    expect(hold.current()).toBeNull();
    vi.advanceTimersByTime(1000);
    expect(released).toHaveBeenCalledTimes(2);
  });
});
