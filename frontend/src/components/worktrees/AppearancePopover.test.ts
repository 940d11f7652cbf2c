import { describe, expect, it } from 'vitest';
import { popoverPosition } from './AppearancePopover';

const rect = (left: number, top: number, w = 28, h = 28) => ({ left, top, right: left + w, bottom: top + h, width: w, height: h, x: left, y: top }) as DOMRect;
const view = { width: 1000, height: 800 };

describe('appearance popover placement', () => {
  it.each([
    ['below the pencil when it fits', rect(100, 100), { top: 132, left: 100 }],
    ['above it near the bottom', rect(100, 700), { top: 396, left: 100 }],
    ['kept 8 px from the right edge', rect(900, 100), { top: 132, left: 712 }],
    ['kept 8 px from the top when neither fits', rect(2, 200, 28, 500), { top: 8, left: 8 }],
  ])('%s', (_, anchor, want) => expect(popoverPosition(anchor, 300, view)).toEqual(want));
});
