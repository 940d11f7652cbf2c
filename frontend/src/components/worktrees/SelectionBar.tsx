// The bar of the selection mode: select all, count, bulk colour, block moves and leave.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../AppDialog';
import { Swatch } from './AppearancePopover';
import { resolveColor, SHORT_PALETTE } from '../../models/appearance';
import { aliasOrder, moveBlock } from './model';
import { saveColor, saveOrder } from './save';
import { selectAllState, toggleAll, type Selection } from './selection';

export function SelectionBar({
  selection,
  order,
  selectable,
  aliasOf,
  onSelection,
  onDone,
}: {
  selection: Selection;
  // path keys, as the selection names the cards
  order: string[];
  selectable: string[];
  aliasOf: ReadonlyMap<string, string>;
  onSelection: (s: Selection) => void;
  onDone: () => void;
}) {
  const { t } = useTranslation();
  const repo = selection.repo ?? '';
  const box = useRef<HTMLInputElement>(null);
  const tri = selectAllState(selection, selectable);
  const [colorOpen, setColorOpen] = useState(false);
  useEffect(() => {
    if (box.current) box.current.indeterminate = tri === 'some';
  }, [tri]);
  const picked = order.filter((a) => selection.selected.has(a));
  const first = moveBlock(order, picked, 'first');
  const last = moveBlock(order, picked, 'last');
  const color = (c: string | null) => {
    setColorOpen(false);
    void saveColor(repo, aliasOrder(picked, aliasOf), c);
  };
  return (
    <div data-testid="selection-bar" className="fixed bottom-4 left-1/2 z-30 flex -translate-x-1/2 items-center gap-2 rounded-[var(--radius)] border border-border-strong bg-popover px-3 py-2 text-[12.5px] shadow-2xl">
      <label className="flex items-center gap-1.5">
        <input ref={box} type="checkbox" checked={tri === 'all'} onChange={() => onSelection(toggleAll(selection, selectable))} className="accent-info" />
        {t('worktrees.bar.selectAll')}
      </label>
      <span className="px-1 text-muted-foreground" data-testid="selection-count">
        {t('worktrees.bar.count', { repo, count: picked.length })}
      </span>
      <span className="relative">
        <Button disabled={picked.length === 0} onClick={() => setColorOpen((o) => !o)} aria-expanded={colorOpen}>
          {t('worktrees.bar.color')}
        </Button>
        {colorOpen && (
          <div role="menu" className="absolute bottom-10 left-0 flex items-center gap-1.5 rounded-md border border-border bg-popover p-2 shadow-xl">
            <Button variant="ghost" onClick={() => color(null)}>
              {t('worktrees.bar.noColor')}
            </Button>
            {SHORT_PALETTE.map((tok) => (
              <Swatch key={tok} color={resolveColor(tok)} label={t(`worktrees.palette.${tok}`)} active={false} onClick={() => color(tok)} />
            ))}
          </div>
        )}
      </span>
      <Button disabled={!first} onClick={() => first && void saveOrder(repo, aliasOrder(first, aliasOf))}>
        {t('worktrees.actions.moveFirst')}
      </Button>
      <Button disabled={!last} onClick={() => last && void saveOrder(repo, aliasOrder(last, aliasOf))}>
        {t('worktrees.actions.moveLast')}
      </Button>
      <Button variant="primary" onClick={onDone}>
        {t('worktrees.bar.done')}
      </Button>
    </div>
  );
}
