// "Acciones de TortoiseGit": a small menu below its button.
import { useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import type { TortoiseGitCommand } from '../../lib/launch';

const WIDTH = 176;
const MARGIN = 8;
const ITEMS: TortoiseGitCommand[] = ['commit', 'push', 'log', 'rebase'];

export function menuPosition(anchor: { left: number; bottom: number }, viewWidth: number) {
  return { top: anchor.bottom + 6, left: Math.min(Math.max(MARGIN, anchor.left), viewWidth - WIDTH - MARGIN) };
}

export function TortoiseGitMenu({ anchor, onChoose, onClose }: { anchor: HTMLElement; onChoose: (c: TortoiseGitCommand) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState(() => menuPosition(anchor.getBoundingClientRect(), window.innerWidth));
  useLayoutEffect(() => {
    setPos(menuPosition(anchor.getBoundingClientRect(), window.innerWidth));
    const down = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node) && !anchor.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    document.addEventListener('pointerdown', down, true);
    window.addEventListener('keydown', key, true);
    ref.current?.querySelector<HTMLButtonElement>('button')?.focus();
    return () => {
      document.removeEventListener('pointerdown', down, true);
      window.removeEventListener('keydown', key, true);
    };
  }, [anchor, onClose]);
  return createPortal(
    <div
      ref={ref}
      role="menu"
      aria-label={t('tortoisegit.menu')}
      data-testid="tortoisegit-menu"
      onClick={(e) => e.stopPropagation()}
      className="fixed z-50 flex flex-col rounded-md border border-border bg-popover p-1 text-[12.5px] shadow-2xl"
      style={{ width: WIDTH, top: pos.top, left: pos.left }}
    >
      {ITEMS.map((c) => (
        <button key={c} type="button" role="menuitem" onClick={() => onChoose(c)} className="rounded px-2 py-1.5 text-left hover:bg-hover focus:bg-hover focus:outline-none">
          {t(`tortoisegit.${c}`)}
        </button>
      ))}
    </div>,
    document.body,
  );
}
