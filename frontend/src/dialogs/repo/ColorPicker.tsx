// A colour choice for the glyph: automatic, a palette token or a typed #RRGGBB.
import { useTranslation } from 'react-i18next';
import { Swatch } from '../../components/worktrees/AppearancePopover';
import { isHexColor, PALETTE, resolveColor } from '../../models/appearance';

export interface ColorValue {
  token: string | null; // a palette token, or null for automatic
  hex: string | null; // the six typed characters while the custom field is open
}

export const colorOf = (v: ColorValue): string | null => (v.hex !== null ? (isHexColor('#' + v.hex) ? '#' + v.hex : null) : v.token);
export const colorInvalid = (v: ColorValue): boolean => v.hex !== null && !isHexColor('#' + v.hex);
export const colorValue = (stored: string | null | undefined): ColorValue =>
  stored && isHexColor(stored) ? { token: null, hex: stored.slice(1) } : { token: stored && resolveColor(stored) ? stored : null, hex: null };

export function ColorPicker({ label, value, onChange, testId }: { label: string; value: ColorValue; onChange: (v: ColorValue) => void; testId: string }) {
  const { t } = useTranslation();
  const field = 'h-7 w-28 rounded-md border border-input bg-background px-2 font-mono text-[12px] outline-none focus:border-ring';
  return (
    <div className="flex flex-col gap-1" data-testid={testId}>
      <span className="text-muted-foreground">{label}</span>
      <div className="flex flex-wrap items-center gap-1.5">
        <Swatch color={null} label={t('repoView.edit.auto')} active={value.hex === null && value.token === null} onClick={() => onChange({ token: null, hex: null })} />
        {PALETTE.map((tok) => (
          <Swatch key={tok} color={resolveColor(tok)} label={t(`worktrees.palette.${tok}`)} active={value.hex === null && value.token === tok} onClick={() => onChange({ token: tok, hex: null })} />
        ))}
        <button type="button" aria-pressed={value.hex !== null} className={`h-6 rounded-full border px-2 text-[11px] ${value.hex !== null ? 'border-foreground' : 'border-border'}`} onClick={() => onChange({ token: null, hex: value.hex ?? '' })}>
          {t('repoView.edit.hex')}
        </button>
        {value.hex !== null && (
          <span className="flex items-center gap-1 font-mono">
            #
            <input aria-label={`${label} ${t('repoView.edit.hex')}`} className={field} maxLength={6} value={value.hex} placeholder={t('repoView.edit.hexPlaceholder')} onChange={(e) => onChange({ token: null, hex: e.target.value.trim() })} />
          </span>
        )}
      </div>
      {colorInvalid(value) && value.hex !== '' && <span className="text-[11px] text-[#fca5a5]">{t('repoView.edit.hexInvalid')}</span>}
    </div>
  );
}
