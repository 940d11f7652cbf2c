import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ScrollArea, visibleSlice, WINDOW_FROM, WindowedList } from './WindowedList';

describe('windowed list', () => {
  it.each([
    // count, offset into the area, scroll top, visible height: the rows kept (12 either side)
    [2000, 0, 0, 220, [0, 22]],
    [2000, 0, 2200, 220, [88, 122]],
    [2000, 500, 0, 220, [0, 0]],
    [2000, 0, 1e6, 220, [2000, 2000]],
    [30, 0, 0, 220, [0, 22]],
    [10, 0, 0, 220, [0, 10]],
  ])('%i rows at offset %i, scrolled %i, %i px tall', (count, offset, top, height, expected) => {
    expect(visibleSlice(count, 22, offset, top, height)).toEqual(expected);
  });

  it('renders short lists whole and long ones in part, at their full height', () => {
    const rows = (n: number) => Array.from({ length: n }, (_, i) => `row ${i}`);
    const list = (items: string[], id: string) => (
      <WindowedList testId={id} items={items} rowHeight={20} renderRow={(s) => <li key={s}>{s}</li>} />
    );
    render(
      <ScrollArea>
        {list(rows(WINDOW_FROM), 'short')}
        {list(rows(5000), 'long')}
      </ScrollArea>,
    );
    expect(screen.getByTestId('short').children).toHaveLength(WINDOW_FROM);
    const long = screen.getByTestId('long');
    expect(long.dataset.count).toBe('5000');
    expect(long.children.length).toBeLessThan(100);
    expect(long.style.height).toBe('100000px');
    expect(long.firstElementChild?.textContent).toBe('row 0');
  });

  it('renders no row of a long list before its place in the area is measured', () => {
    // the second list starts far below the visible part: none of its rows is ever built
    const rect = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return { top: this.getAttribute('data-testid') === 'below' ? 50_000 : 0 } as DOMRect;
    });
    const built = { above: 0, below: 0 };
    const items = Array.from({ length: 1000 }, (_, i) => i);
    const list = (id: 'above' | 'below') => (
      <WindowedList testId={id} items={items} rowHeight={20} renderRow={(i) => (built[id]++, <li key={i}>{i}</li>)} />
    );
    render(
      <ScrollArea>
        {list('above')}
        {list('below')}
      </ScrollArea>,
    );
    rect.mockRestore();
    expect(screen.getByTestId('below').children).toHaveLength(0);
    expect(built.below).toBe(0);
    expect(screen.getByTestId('above').children.length).toBeGreaterThan(0);
    expect(built.above).toBe(screen.getByTestId('above').children.length);
  });
});
