// A repository's glyph: its letters on its colour, by the rules of lib/repoGlyph.
import { useQuery } from '@tanstack/react-query';
import { workspaceQuery } from '../api/settings';
import { glyphFontSize, glyphLook, type RepoAppearance } from '../lib/repoGlyph';

export function RepoGlyph({ name, appearance, size = 20 }: { name: string; appearance?: Partial<RepoAppearance> | null; size?: number }) {
  // Without an appearance given, the one of the cached workspace.
  const cached = useQuery({
    ...workspaceQuery(),
    enabled: false,
    select: (w) => w.repos.find((r) => r.name === name)?.appearance as Partial<RepoAppearance> | null | undefined,
  }).data;
  const look = glyphLook(name, appearance === undefined ? cached : appearance);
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
}
