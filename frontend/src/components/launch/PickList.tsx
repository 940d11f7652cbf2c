// A list of choices in a launch dialog: each a name over a line of monospaced detail.
export function PickList<T>({ items, keyOf, name, detail, onPick, itemTestId }: { items: readonly T[]; keyOf: (item: T) => string; name: (item: T) => string; detail: (item: T) => string; onPick: (item: T) => void; itemTestId?: string }) {
  return (
    <ul className="m-0 flex list-none flex-col gap-1 p-0">
      {items.map((item) => (
        <li key={keyOf(item)}>
          <button type="button" data-testid={itemTestId} onClick={() => onPick(item)} className="flex w-full flex-col items-start rounded-md border border-border bg-secondary px-3 py-2 text-left hover:bg-hover">
            <span className="text-[12.5px] font-medium">{name(item)}</span>
            <span className="w-full truncate font-mono text-[11px] text-muted-foreground">{detail(item)}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
