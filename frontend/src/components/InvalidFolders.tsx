// The collapsible list of folders a screen could not read: a warning header with the count and,
// when expanded, each folder's name and its error.
import { useState } from 'react';
import { errorText } from '../lib/errors';
import { ChevronIcon, WarningIcon } from './Icons';

export function InvalidFolders({ title, entries, testId }: { title: string; entries: readonly { dir_name: string; error: unknown }[]; testId: string }) {
  const [open, setOpen] = useState(false);
  if (entries.length === 0) return null;
  return (
    <section className="rounded-[var(--radius)] border border-border bg-card" data-testid={testId}>
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="flex w-full items-center gap-2 border-0 bg-transparent px-3 py-2 text-left text-[12.5px]">
        <ChevronIcon size={12} className={open ? 'rotate-90' : ''} />
        <WarningIcon size={14} className="text-warning" />
        {title}
      </button>
      {open && (
        <ul className="m-0 flex list-none flex-col gap-1 px-3 pb-3">
          {entries.map((e) => (
            <li key={e.dir_name} className="text-[12px]" data-testid={`${testId}-entry`}>
              <span className="font-mono">{e.dir_name}</span> <span className="text-[#fca5a5]">{errorText(e.error)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
