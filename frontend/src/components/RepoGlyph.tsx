// A repository's glyph: the first two letters or digits of its name.
export function RepoGlyph({ name }: { name: string }) {
  const letters = name.replace(/[^A-Za-z0-9]/g, '').slice(0, 2).toUpperCase() || '?';
  return <span className="flex size-5 items-center justify-center rounded bg-secondary text-[9.5px] font-semibold text-foreground">{letters}</span>;
}
