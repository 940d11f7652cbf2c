// The answers of the configuration pack commands, as the settings section reads them.
export interface PackRepoEntry {
  name?: string;
  resolved_name: string | null;
}

export interface InstalledPack {
  id: string;
  name: string;
  version: number;
  repos: PackRepoEntry[];
}

export interface PackCollision {
  winner_pack: string;
  loser_pack: string;
}

export interface BrokenPack {
  path: string;
  cause: string;
}

export interface PackList {
  packs: InstalledPack[];
  collisions: PackCollision[];
  broken: BrokenPack[];
}

export interface PackCommand {
  id: string;
  name: string;
  command: string;
}

export interface PreviewRepo {
  name: string;
  origin_url: string;
  origin_aliases: string[];
  match_status: string;
  matched_by: string | null;
  resolved_name: string | null;
  ambiguous_matches: { name: string; path: string }[];
  commands: PackCommand[];
  excludes: string[];
  favorites: string[];
}

export interface PackPreview {
  id: string;
  name: string;
  version: number;
  replaces_version: number | null;
  warnings: string[];
  repos: PreviewRepo[];
}
