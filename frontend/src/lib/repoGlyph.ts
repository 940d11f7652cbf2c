// The repository glyph: its letters, colours and the form its appearance is stored in.
import { isHexColor, isPaletteToken, resolveColor } from '../models/appearance';

export interface RepoAppearance {
  letters: string | null;
  color: string | null;
  text_color: string | null;
  fill: string | null;
}

export const NO_APPEARANCE: RepoAppearance = { letters: null, color: null, text_color: null, fill: null };

// Fixed glyphs and hues of particular repository names; none are defined for this build.
const BUILTIN_LETTERS: ReadonlyMap<string, string> = new Map();
const BUILTIN_HUES: ReadonlyMap<string, number> = new Map();
const DEFAULT_HUE = 295;

const TOKEN_LIGHTNESS: Readonly<Record<string, number>> = {
  black: 0,
  white: 1,
  gray: 0.5416,
  'accent-1': 0.7,
  'accent-2': 0.74,
  'accent-3': 0.83,
  'accent-4': 0.73,
  'accent-5': 0.75,
  'accent-6': 0.66,
  'accent-7': 0.72,
  'accent-8': 0.74,
};
const NEUTRAL = new Set(['black', 'white', 'gray']);

const chars = (s: string) => Array.from(s);

export function autoLetters(name: string): string {
  const fixed = BUILTIN_LETTERS.get(name);
  if (fixed) return fixed;
  const capitals = chars(name).filter((c) => c >= 'A' && c <= 'Z');
  if (capitals.length > 0) return capitals.slice(0, 2).join('');
  return chars(name).slice(0, 2).join('').toUpperCase();
}

export function customLetters(letters: string | null | undefined): string {
  return chars((letters ?? '').trim()).slice(0, 3).join('');
}

export function glyphLetters(name: string, letters: string | null | undefined): string {
  return customLetters(letters) || autoLetters(name);
}

export const glyphFontSize = (letters: string, size: number): number => (chars(letters).length >= 3 ? 0.36 : 0.5) * size;

export const hueOf = (name: string): number => BUILTIN_HUES.get(name) ?? DEFAULT_HUE;

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

// OKLab lightness of a #RRGGBB colour.
export function hexLightness(hex: string): number {
  const v = parseInt(hex.slice(1), 16);
  const r = linear((v >> 16) & 255);
  const g = linear((v >> 8) & 255);
  const b = linear(v & 255);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
}

export const resolves = (v: string | null | undefined): v is string => typeof v === 'string' && (isPaletteToken(v) || isHexColor(v));

// Lightness of a palette token or hex colour; null when the value resolves to nothing.
export function colorLightness(v: string | null | undefined): number | null {
  if (!resolves(v)) return null;
  return isPaletteToken(v) ? TOKEN_LIGHTNESS[v] : hexLightness(v);
}

// Neutral tokens and very dark or very light colours are always drawn solid.
export function forcedSolid(v: string | null | undefined): boolean {
  const l = colorLightness(v);
  if (l === null) return false;
  return NEUTRAL.has(v as string) || l < 0.25 || l > 0.95;
}

export interface GlyphLook {
  letters: string;
  background: string;
  color: string;
  solid: boolean;
}

export function glyphLook(name: string, a: Partial<RepoAppearance> | null | undefined): GlyphLook {
  const letters = glyphLetters(name, a?.letters);
  const customText = resolves(a?.text_color) ? resolveColor(a!.text_color)! : null;
  const hue = hueOf(name);
  if (!resolves(a?.color)) {
    return {
      letters,
      background: `oklch(0.3 0.05 ${hue} / 0.5)`,
      color: customText ?? `oklch(0.78 0.12 ${hue})`,
      solid: false,
    };
  }
  const drawn = resolveColor(a!.color)!;
  const l = colorLightness(a!.color)!;
  const solid = forcedSolid(a!.color) || a?.fill === 'solid';
  const light = l >= 0.57;
  if (solid) return { letters, background: drawn, color: customText ?? (light ? '#0e0f12' : '#ffffff'), solid };
  return {
    letters,
    background: `color-mix(in oklab, ${drawn} 24%, transparent)`,
    color: customText ?? (light ? drawn : '#ffffff'),
    solid,
  };
}

// The stored form of an edited appearance for a repository of this name.
export function normalRepoAppearance(name: string, a: Partial<RepoAppearance>): RepoAppearance {
  const letters = customLetters(a.letters);
  const color = resolves(a.color) ? a.color : null;
  return {
    letters: letters === '' || letters === autoLetters(name) ? null : letters,
    color,
    text_color: resolves(a.text_color) ? a.text_color : null,
    fill: a.fill === 'solid' && color !== null && !forcedSolid(color) ? 'solid' : null,
  };
}

export function sameAppearance(a: Partial<RepoAppearance> | null | undefined, b: Partial<RepoAppearance> | null | undefined): boolean {
  const keys: (keyof RepoAppearance)[] = ['letters', 'color', 'text_color', 'fill'];
  return keys.every((k) => (a?.[k] ?? null) === (b?.[k] ?? null));
}
