export function BrandGlyph({ size, className }: { size: number; className?: string }) {
  return (
    <svg viewBox="0 0 1024 1024" width={size} height={size} className={className} aria-hidden="true">
      <rect width="1024" height="1024" rx="224" fill="#0f1117" />
      <g fill="none" stroke="#d4d4d8" strokeWidth="54" strokeLinecap="round">
        <circle cx="347" cy="347" r="90" />
        <circle cx="347" cy="677" r="90" />
        <circle cx="677" cy="347" r="90" />
        <path d="M347 464v96M677 464a213 213 0 0 1-213 213" />
      </g>
    </svg>
  );
}
