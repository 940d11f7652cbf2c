import type { KeyboardEvent } from 'react';

const STEP: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

// A radio group drawn as a row of pills: one Tab stop (the chosen option), the arrow keys move the
// choice and the focus together, wrapping at the ends; Home and End go to the first and last.
export function SegmentedControl<V extends string>({
  value,
  options,
  onChange,
  label,
  disabled,
}: {
  value: V;
  options: { value: V; label: string }[];
  onChange: (v: V) => void;
  label: string;
  disabled?: boolean;
}) {
  const chosen = Math.max(0, options.findIndex((o) => o.value === value));
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const n = options.length;
    const step = STEP[e.key];
    const to = e.key === 'Home' ? 0 : e.key === 'End' ? n - 1 : step !== undefined ? (chosen + step + n) % n : -1;
    if (to < 0 || disabled || n === 0) return;
    e.preventDefault();
    e.currentTarget.querySelectorAll<HTMLButtonElement>('[role="radio"]')[to]?.focus();
    if (options[to].value !== value) onChange(options[to].value);
  };
  return (
    <div role="radiogroup" aria-label={label} onKeyDown={onKeyDown} className="inline-flex gap-1 rounded-full border border-border bg-background p-1">
      {options.map((o, i) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          tabIndex={i === chosen ? 0 : -1}
          disabled={disabled}
          onClick={() => o.value !== value && onChange(o.value)}
          className={`h-7 rounded-full border-0 px-3 text-[12.5px] transition-colors duration-[120ms] focus-visible:outline-2 focus-visible:outline-ring disabled:opacity-50 ${
            o.value === value ? 'bg-primary text-primary-foreground' : 'bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground'
          }`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
