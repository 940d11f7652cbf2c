// The appearance editor: title, colour and pull-request address of one worktree.
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { Button } from '../AppDialog';
import { isHexColor, isPaletteToken, normalAppearance, resolveColor, SHORT_PALETTE, type WorktreeAppearance } from '../../models/appearance';

const WIDTH = 280;
const MARGIN = 8;

// Below the anchor, or above it when there is no room; always inside the window.
export function popoverPosition(anchor: DOMRect, height: number, view: { width: number; height: number }) {
  const below = anchor.bottom + 4;
  const top = below + height + MARGIN <= view.height ? below : Math.max(MARGIN, anchor.top - 4 - height);
  const left = Math.min(Math.max(MARGIN, anchor.left), view.width - WIDTH - MARGIN);
  return { top, left };
}

export function Swatch({ color, label, active, onClick }: { color: string | null; label: string; active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      onClick={onClick}
      className={`size-6 rounded-full border ${active ? 'border-foreground ring-2 ring-ring' : 'border-border'} ${color ? '' : 'bg-transparent'}`}
      style={color ? { background: color } : undefined}
    >
      {!color && <span className="text-[10px] text-faint">A</span>}
    </button>
  );
}

export function AppearancePopover({
  anchor,
  alias,
  value,
  onSave,
  onClose,
  withPr = true,
}: {
  withPr?: boolean;
  anchor: HTMLElement;
  alias: string;
  value: WorktreeAppearance | undefined;
  onSave: (a: WorktreeAppearance | null) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const [title, setTitle] = useState(value?.title ?? '');
  const [color, setColor] = useState<string | null>(value?.color ?? null);
  const [pr, setPr] = useState(value?.pr_url ?? '');
  const stored = value?.color ?? null;
  const [hexOpen, setHexOpen] = useState(stored !== null && isHexColor(stored));
  const [hex, setHex] = useState(stored && isHexColor(stored) ? stored.slice(1) : '');
  const [pos, setPos] = useState<{ top: number; left: number } | null>(null);

  useLayoutEffect(() => {
    const h = ref.current?.offsetHeight ?? 300;
    setPos(popoverPosition(anchor.getBoundingClientRect(), h, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor, hexOpen]);

  useLayoutEffect(() => {
    const down = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', down, true);
    return () => document.removeEventListener('pointerdown', down, true);
  }, [onClose]);

  const hexValid = !hexOpen || isHexColor('#' + hex);
  const chosen = hexOpen ? (isHexColor('#' + hex) ? '#' + hex : null) : color;
  const save = () => {
    if (!hexValid) return;
    onSave(normalAppearance({ title, color: chosen, pr_url: pr }));
    onClose();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  };
  const enter = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      save();
    }
  };
  const tokens: string[] = [...SHORT_PALETTE];
  if (stored && isPaletteToken(stored) && !tokens.includes(stored)) tokens.push(stored);
  const invalidStored = stored !== null && !isPaletteToken(stored) && !isHexColor(stored);
  const field = 'h-8 w-full rounded-md border border-input bg-background px-2 text-[12.5px] outline-none focus:border-ring';

  return createPortal(
    <div
      ref={ref}
      role="dialog"
      aria-label={t('worktrees.appearance.title')}
      data-testid="appearance-popover"
      onKeyDown={onKey}
      onClick={(e) => e.stopPropagation()}
      className="fixed z-50 flex flex-col gap-2 rounded-[var(--radius)] border border-border bg-popover p-3 text-[12.5px] shadow-2xl"
      style={{ width: WIDTH, top: pos?.top ?? -9999, left: pos?.left ?? -9999 }}
    >
      <div className="text-[13px] font-semibold">{t('worktrees.appearance.title')}</div>
      <label className="flex flex-col gap-1">
        <span className="text-muted-foreground">{t('worktrees.appearance.titleField')}</span>
        <input autoFocus className={field} maxLength={80} value={title} placeholder={alias || t('worktrees.appearance.noTitle')} onChange={(e) => setTitle(e.target.value)} onKeyDown={enter} />
      </label>
      <div className="flex flex-col gap-1">
        <span className="text-muted-foreground">{t('worktrees.appearance.color')}</span>
        <div className="flex flex-wrap items-center gap-1.5">
          <Swatch color={null} label={t('worktrees.appearance.auto')} active={!hexOpen && color === null} onClick={() => { setHexOpen(false); setColor(null); }} />
          {tokens.map((tok) => (
            <Swatch key={tok} color={resolveColor(tok)} label={t(`worktrees.palette.${tok}`)} active={!hexOpen && color === tok} onClick={() => { setHexOpen(false); setColor(tok); }} />
          ))}
          <button type="button" aria-pressed={hexOpen} className={`h-6 rounded-full border px-2 text-[11px] ${hexOpen ? 'border-foreground' : 'border-border'}`} onClick={() => setHexOpen(true)}>
            {t('worktrees.appearance.hex')}
          </button>
        </div>
        {hexOpen && (
          <div className="flex items-center gap-1 font-mono">
            #
            <input aria-label={t('worktrees.appearance.hex')} className={field} maxLength={6} value={hex} placeholder={t('worktrees.appearance.hexPlaceholder')} onChange={(e) => setHex(e.target.value.trim())} onKeyDown={enter} />
          </div>
        )}
        {invalidStored && <span className="text-[11px] text-[#fca5a5]">{t('worktrees.appearance.invalid')}</span>}
      </div>
      {withPr && (
        <label className="flex flex-col gap-1">
          <span className="text-muted-foreground">{t('worktrees.appearance.prUrl')}</span>
          <input className={field} value={pr} placeholder={t('worktrees.appearance.urlPlaceholder')} onChange={(e) => setPr(e.target.value)} onKeyDown={enter} />
        </label>
      )}
      <div className="mt-1 flex justify-end gap-2">
        <Button variant="ghost" onClick={() => { setTitle(''); setColor(null); setHexOpen(false); setHex(''); setPr(''); }}>
          {t('worktrees.appearance.clear')}
        </Button>
        <Button onClick={onClose}>{t('common.cancel')}</Button>
        <Button variant="primary" disabled={!hexValid} onClick={save}>
          {t('common.save')}
        </Button>
      </div>
    </div>,
    document.body,
  );
}
