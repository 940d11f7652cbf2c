// The underlined tab row of the repository view and the worktree detail: a label and an optional count each.
export type TabSpec<T extends string> = readonly [id: T, label: string, count: number | null, tourAnchor?: string];

export function TabBar<T extends string>({ tabs, value, onChange, testIdPrefix }: { tabs: readonly TabSpec<T>[]; value: T; onChange: (id: T) => void; testIdPrefix?: string }) {
  return (
    <div role="tablist" className="flex gap-1 border-b border-border-soft px-6">
      {tabs.map(([id, label, count, anchor]) => (
        <button
          key={id}
          type="button"
          role="tab"
          data-tour={anchor}
          data-testid={testIdPrefix ? `${testIdPrefix}${id}` : undefined}
          aria-selected={value === id}
          onClick={() => onChange(id)}
          className={`-mb-px flex items-center gap-1.5 border-0 border-b-2 bg-transparent px-3 py-2 text-[12.5px] ${value === id ? 'border-primary text-foreground' : 'border-transparent text-muted-foreground hover:text-foreground'}`}
        >
          {label}
          {count !== null && <span className="rounded-full bg-secondary px-1.5 text-[10.5px] tabular-nums">{count}</span>}
        </button>
      ))}
    </div>
  );
}
