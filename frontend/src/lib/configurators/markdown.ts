// The documentation viewer's rules: heading anchors, fence languages, what a link may do, where an
// image comes from and which heading the outline rail marks.

// Lower-cased, everything but a-z, digits, white space and "-" dropped, trimmed, blanks joined by "-".
export function headingId(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9\s-]/g, '')
    .trim()
    .replace(/\s+/g, '-');
}

const HIGHLIGHTED = new Set(['bash', 'docker', 'dockerfile', 'ini', 'json', 'powershell', 'sql', 'yaml']);
const ALIASES: Record<string, string> = { sh: 'bash', shell: 'bash', console: 'bash', ps: 'powershell', ps1: 'powershell', yml: 'yaml' };

// The highlighter language of a fence, or null when it is shown as plain text.
export function fenceLanguage(lang: string | null | undefined): string | null {
  if (!lang) return null;
  const lower = lang.toLowerCase();
  const name = ALIASES[lower] ?? lower;
  return HIGHLIGHTED.has(name) ? name : null;
}

// The language a fence was written with, for its header.
export function fenceLabel(className: string | undefined): string | null {
  const m = /(?:^|\s)language-(\S+)/.exec(className ?? '');
  return m ? m[1] : null;
}

export type LinkClass = 'anchor' | 'external' | 'inert';

const EXTERNAL = new Set(['http:', 'https:', 'mailto:', 'tel:']);

// "#…" scrolls inside the viewer; only these schemes reach the URL opener; anything else (relative
// links, file:, javascript:, custom schemes) does nothing.
export function linkClass(href: string | null | undefined): LinkClass {
  const h = (href ?? '').trim();
  if (h.startsWith('#')) return 'anchor';
  let url: URL;
  try {
    url = new URL(h);
  } catch {
    return 'inert';
  }
  return EXTERNAL.has(url.protocol) ? 'external' : 'inert';
}

// The element id an anchor link points to.
export function anchorTarget(href: string): string {
  const raw = href.trim().slice(1);
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

export type ImageSource = { kind: 'remote'; url: string } | { kind: 'asset'; relPath: string };

// Remote images are shown as they are (the page policy decides whether they load); every other
// source is a file of the configurator folder.
export function imageSource(src: string | null | undefined): ImageSource {
  const s = (src ?? '').trim();
  if (/^https?:\/\//i.test(s)) return { kind: 'remote', url: s };
  let rel = s.startsWith('./') ? s.slice(2) : s;
  // the Markdown parser percent-encodes destinations; the folder holds the names as written
  try {
    rel = decodeURIComponent(rel);
  } catch {
    // kept as written
  }
  return { kind: 'asset', relPath: rel };
}

export const RAIL_MIN_HEADINGS = 2;
export const RAIL_DENSE_ABOVE = 25;
export const ACTIVE_OFFSET_PX = 80;

// The index of the heading the rail marks: the last one whose top is at most 80 px below the top of
// the scrolling area (the first when none is), or the last when the area is scrolled to the bottom.
// Tops ascend in document order, so a binary search reads only a few of them.
export function activeHeading(count: number, topOf: (i: number) => number, atBottom: boolean): number {
  if (count === 0) return -1;
  if (atBottom) return count - 1;
  let lo = 0;
  let hi = count - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (topOf(mid) <= ACTIVE_OFFSET_PX) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found < 0 ? 0 : found;
}
