// How the TortoiseGit preview shows preference values, labels and contrast.
import type { SettingChange, SettingValue } from '../../../models/tortoisegit';

type T = (key: string, values?: Record<string, unknown>) => string;

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

// A DWORD colour as the registry keeps it: red in the lowest byte, then green, then blue.
export function dwordColor(value: number): string {
  const v = value >>> 0;
  return `#${hex2(v & 0xff)}${hex2((v >>> 8) & 0xff)}${hex2((v >>> 16) & 0xff)}`;
}

export function valueText(change: Pick<SettingChange, 'label' | 'color'>, value: SettingValue | null, t: T): string {
  if (value == null) return t('tortoisegitSettings.preview.absent');
  if (value.type === 'dword' && typeof value.value === 'number') {
    if (change.label === 'DarkTheme') return value.value !== 0 ? t('tortoisegitSettings.preview.on') : t('tortoisegitSettings.preview.off');
    if (change.color) return dwordColor(value.value);
  }
  return String(value.value);
}

export function contrastText(ratio: number, t: T): string {
  return t('tortoisegitSettings.preview.contrast', { ratio: ratio.toFixed(1) });
}

// The catalog's name of a preference; a name the catalog does not know is shown as it is.
export function labelText(label: string, t: T, has: (key: string) => boolean): string {
  const key = `tortoisegitSettings.labels.${label}`;
  return has(key) ? t(key) : label;
}

// Group, mode and channel, the ones present, joined by " · ".
export function subLabel(change: Pick<SettingChange, 'group' | 'mode' | 'channel'>, t: T): string {
  const parts = [t(`tortoisegitSettings.groups.${change.group}`)];
  if (change.mode) parts.push(t(`tortoisegitSettings.modes.${change.mode}`));
  if (change.channel) parts.push(t(`tortoisegitSettings.channels.${change.channel}`));
  return parts.join(' · ');
}
