import { appWindow, isInShell } from '../platform/shell';
import { BrandGlyph } from './BrandGlyph';

const icon = {
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 2,
  strokeLinecap: 'round' as const,
  strokeLinejoin: 'round' as const,
  viewBox: '0 0 24 24',
};

function ignore(p: () => Promise<unknown>) {
  return () => {
    try {
      p().catch(() => {});
    } catch {
      // outside the window there is nothing to control
    }
  };
}

// The window's own title bar: the brand area drags the window, the buttons control it.
export function TitleBar() {
  const inShell = isInShell();
  const button =
    'flex w-12 items-center justify-center border-0 bg-transparent text-foreground cursor-default transition-colors duration-150 hover:bg-[#1f222a]';
  return (
    <header className="flex h-9 shrink-0 select-none border-b border-[#2a2e38] bg-background" data-testid="titlebar">
      <div className="flex min-w-0 flex-1 items-center gap-2 px-3" data-korvane-drag-region="">
        <BrandGlyph size={20} className="shrink-0" />
        <span className="text-sm font-semibold text-foreground">Korvane Manager</span>
      </div>
      {inShell && (
        <div className="flex" data-testid="window-controls">
          <button type="button" className={button} aria-label="Minimizar" title="Minimizar" onClick={ignore(appWindow.minimize)}>
            <svg width={14} height={14} {...icon}>
              <path d="M5 12h14" />
            </svg>
          </button>
          <button type="button" className={button} aria-label="Maximizar" title="Maximizar" onClick={ignore(appWindow.toggleMaximize)}>
            <svg width={12} height={12} {...icon}>
              <rect x="3" y="3" width="18" height="18" rx="2" />
            </svg>
          </button>
          <button
            type="button"
            className={`${button} hover:bg-[#c42b1c] hover:text-white`}
            aria-label="Cerrar"
            title="Cerrar"
            onClick={ignore(appWindow.close)}
          >
            <svg width={14} height={14} {...icon}>
              <path d="M18 6 6 18M6 6l12 12" />
            </svg>
          </button>
        </div>
      )}
    </header>
  );
}
