// Order and appearance edits through the quick save of the settings state.
import { updateSettingsState } from '../../lib/settings';
import type { WorktreeAppearance } from '../../models/appearance';
import { withAppearance, withColor, withOrder } from './model';

export const saveOrder = (repo: string, order: string[]) => updateSettingsState((s) => withOrder(s, repo, order));
export const saveAppearance = (repo: string, alias: string, a: WorktreeAppearance | null) =>
  updateSettingsState((s) => withAppearance(s, repo, alias, a));
export const saveColor = (repo: string, aliases: string[], color: string | null) =>
  updateSettingsState((s) => withColor(s, repo, aliases, color));
