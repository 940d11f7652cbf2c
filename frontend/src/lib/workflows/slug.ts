// Workflow names and slugs: the slug derived from a name, its validation and the estimated folder
// length that warns about long Windows paths.

export const NAME_MAX = 50;
export const SLUG_MAX = 40;
export const PATH_ADVISORY = 200;

// Lower case, accents dropped, every other run of characters one "-", cut to the maximum.
export function deriveSlug(name: string): string {
  const s = name
    .toLowerCase()
    .normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .replace(/[^a-z0-9_-]+/g, '-')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '');
  return s.slice(0, SLUG_MAX).replace(/-+$/, '');
}

export type SlugIssue =
  | { kind: 'empty' }
  | { kind: 'tooLong'; max: number }
  | { kind: 'invalidChar'; char: string }
  | { kind: 'doubleDash' }
  | { kind: 'edgeDash' }
  | { kind: 'windowsReserved' }
  | { kind: 'taken' };

const RESERVED = /^(con|nul|aux|prn|com[1-9]|lpt[1-9])$/i;

// The first rule that fails, in order; null for a valid slug.
export function slugIssue(slug: string): SlugIssue | null {
  if (slug === '') return { kind: 'empty' };
  if (slug.length > SLUG_MAX) return { kind: 'tooLong', max: SLUG_MAX };
  const bad = [...slug].find((c) => !/[a-z0-9_-]/.test(c));
  if (bad !== undefined) return { kind: 'invalidChar', char: bad };
  if (slug.includes('--')) return { kind: 'doubleDash' };
  if (slug.startsWith('-') || slug.endsWith('-')) return { kind: 'edgeDash' };
  if (RESERVED.test(slug)) return { kind: 'windowsReserved' };
  return null;
}

// Existing workflows are compared by slug; an unreadable folder by its name in lower case.
export function slugTaken(slug: string, existing: readonly string[], invalidDirs: readonly string[]): boolean {
  return existing.includes(slug) || invalidDirs.some((d) => d.toLowerCase() === slug);
}

// Validation plus `taken`, for the wizard's name step.
export function fullSlugIssue(slug: string, existing: readonly string[], invalidDirs: readonly string[]): SlugIssue | null {
  const issue = slugIssue(slug);
  if (issue) return issue;
  return slugTaken(slug, existing, invalidDirs) ? { kind: 'taken' } : null;
}

// root + separator + slug, plus separator + the longest repository folder when there is one.
export function estimatedPathLength(root: string, slug: string, repoNames: readonly string[]): number {
  let n = root.length + 1 + slug.length;
  if (repoNames.length > 0) n += 1 + Math.max(...repoNames.map((r) => r.length));
  return n;
}

export function pathAdvisory(root: string | undefined, slug: string, repoNames: readonly string[]): boolean {
  if (!root || slugIssue(slug) !== null) return false;
  return estimatedPathLength(root, slug, repoNames) > PATH_ADVISORY;
}
