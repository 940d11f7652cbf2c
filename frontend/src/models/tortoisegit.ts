// The answers of the TortoiseGit settings commands.
export type DarkBlockReason = 'high_contrast' | 'windows_version' | 'windows_light';

export interface TortoiseGitStatus {
  installed: boolean;
  version: string | null;
  merge_installed: boolean;
  udiff_installed: boolean;
  dark_requested: boolean[];
  dark_effective: boolean[];
  dark_block_reason: DarkBlockReason | null;
}

export type PreviewSource = { kind: 'recommended' } | { kind: 'dark_diffs' } | { kind: 'file'; path: string };

export interface SettingValue {
  type: string;
  value: unknown;
}

export type SettingsGroup = 'tortoisegit' | 'merge' | 'udiff';

export interface SettingChange {
  id: string;
  label: string;
  group: SettingsGroup;
  mode?: 'light' | 'dark' | null;
  channel?: 'foreground' | 'background' | null;
  color: boolean;
  current: SettingValue | null;
  incoming: SettingValue | null;
}

export interface ColorPair {
  foreground: string;
  background: string;
  contrast: number;
}

export interface PaletteSample {
  group: SettingsGroup;
  mode: 'light' | 'dark';
  label: string;
  patterned: boolean;
  current: ColorPair;
  incoming: ColorPair;
}

export interface SettingsPreview {
  token: string;
  source: PreviewSource;
  preference_count: number;
  changes: SettingChange[];
  samples: PaletteSample[];
}

export type ApplyAnswer = { status: 'refreshed'; preview: SettingsPreview } | { status: 'applied'; backup_path: string | null; changed?: number };
