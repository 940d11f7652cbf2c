// Counts the packs section shows beside each installed pack.
import type { InstalledPack, PackCollision } from '../../../models/configPacks';

// Commands of this pack that another pack overrides: one per collision naming it the loser.
export function overriddenCount(collisions: readonly PackCollision[], packId: string): number {
  return collisions.filter((c) => c.loser_pack === packId).length;
}

// How many of the pack's declared repositories resolve to a registered one.
export function appliesTo(pack: Pick<InstalledPack, 'repos'>): { matched: number; count: number } {
  return { matched: pack.repos.filter((r) => r.resolved_name != null).length, count: pack.repos.length };
}
