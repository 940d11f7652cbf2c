// A repository's glyph: its letters on its colour, by the rules of lib/repoGlyph.
import { useQuery } from '@tanstack/react-query';
import { memo } from 'react';
import { workspaceQuery } from '../api/settings';
import { glyphFontSize, glyphLook, type RepoAppearance } from '../lib/repoGlyph';

// The look of each name and appearance, worked out once: a glyph stands in every panel and sidebar
// button, and these render again with their screens.
const looks = new Map<string, ReturnType<typeof glyphLook>>();
function lookOf(name: string, appearance: Partial<RepoAppearance> | null | undefined) {
  const key = `${name}\u0000${JSON.stringify(appearance ?? null)}`;
  let look = looks.get(key);
  if (!look) {
    look = glyphLook(name, appearance);
    looks.set(key, look);
  }
  return look;
}

export const RepoGlyph = memo(function RepoGlyph({ name, appearance, size = 20 }: { name: string; appearance?: Partial<RepoAppearance> | null; size?: number }) {
  // Without an appearance given, the one of the cached workspace.
  const cached = useQuery({
    ...workspaceQuery(),
    enabled: false,
    select: (w) => w.repos.find((r) => r.name === name)?.appearance as Partial<RepoAppearance> | null | undefined,
  }).data;
  const look = lookOf(name, appearance === undefined ? cached : appearance);
  return (
    <span
      data-testid="repo-glyph"
      data-solid={look.solid ? '' : undefined}
      aria-hidden="true"
      className="flex shrink-0 items-center justify-center overflow-hidden rounded font-mono font-bold leading-none"
      style={{ width: size, height: size, borderRadius: 4, background: look.background, color: look.color, fontSize: glyphFontSize(look.letters, size) }}
    >
      {look.letters}
    </span>
  );
});
