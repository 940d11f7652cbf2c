// Stored colours and appearances: a palette token or a #rrggbb value, and the per-alias appearance
// of a worktree.

export interface WorktreeAppearance {
  title: string | null;
  color: string | null;
  pr_url: string | null;
}

export const PALETTE = ['black', 'white', 'gray', 'accent-1', 'accent-2', 'accent-3', 'accent-4', 'accent-5', 'accent-6', 'accent-7', 'accent-8'] as const;
export const SHORT_PALETTE = ['accent-1', 'accent-2', 'accent-4', 'accent-7'] as const;

export const isHexColor = (v: string): boolean => /^#[0-9a-fA-F]{6}$/.test(v);
export const isPaletteToken = (v: string): boolean => (PALETTE as readonly string[]).includes(v);

// The colour to draw, or null when the stored value resolves to nothing.
export function resolveColor(value: string | null | undefined): string | null {
  if (!value) return null;
  if (isPaletteToken(value)) return `var(--wt-${value})`;
  return isHexColor(value) ? value : null;
}

// The stored form: trimmed texts, empty ones null; null for an appearance with nothing in it.
export function normalAppearance(a: { title?: string | null; color?: string | null; pr_url?: string | null }): WorktreeAppearance | null {
  const text = (v: string | null | undefined) => {
    const s = (v ?? '').trim();
    return s === '' ? null : s;
  };
  const out = { title: text(a.title), color: text(a.color), pr_url: text(a.pr_url) };
  return out.title === null && out.color === null && out.pr_url === null ? null : out;
}
