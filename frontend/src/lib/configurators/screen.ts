// The configurators screen's rules: which cards show, what blocks an apply card, and what the body
// shows for the list's state.
import type { ConfiguratorInfo, ConfiguratorListing } from '../../models/configurator';

export const TRIAGE_ID = 'triage';

// Targets without a registered repository of the same name, compared without case.
export function missingTargets(targets: readonly string[], repoNames: readonly string[]): string[] {
  const known = new Set(repoNames.map((n) => n.toLowerCase()));
  return targets.filter((t) => !known.has(t.toLowerCase()));
}

// The registered repository a target names, compared without case.
export function repoForTarget<R extends { name: string }>(target: string, repos: readonly R[]): R | undefined {
  const lower = target.toLowerCase();
  return repos.find((r) => r.name.toLowerCase() === lower);
}

// Guided configurators are never blocked by their targets.
export function playBlocked(info: ConfiguratorInfo, repoNames: readonly string[]): string[] {
  if (info.manifest.kind === 'guided') return [];
  return missingTargets(info.targets, repoNames);
}

export function visibleConfigurators(listing: ConfiguratorListing): ConfiguratorInfo[] {
  return listing.configurators.filter((c) => !c.manifest.hidden);
}

export function triageConfigurator(listing: ConfiguratorListing | undefined): ConfiguratorInfo | undefined {
  return listing?.configurators.find((c) => c.id === TRIAGE_ID);
}

export type ScreenBody =
  | { kind: 'loading' }
  | { kind: 'error'; error: unknown }
  | { kind: 'list'; stale: boolean; empty: boolean; cards: ConfiguratorInfo[]; invalid: ConfiguratorListing['invalid'] };

export function screenBody(q: { isPending: boolean; isError: boolean; error: unknown; data: ConfiguratorListing | undefined }): ScreenBody {
  if (q.isError) return { kind: 'error', error: q.error };
  if (q.isPending || !q.data) return { kind: 'loading' };
  const cards = visibleConfigurators(q.data);
  const invalid = q.data.invalid ?? [];
  return { kind: 'list', stale: q.data.stale === true, empty: cards.length === 0 && invalid.length === 0, cards, invalid };
}
