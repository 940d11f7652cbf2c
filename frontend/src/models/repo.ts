// Repositories as the application answers them: a folder found by the scan and a team repository
// the first-run wizard offers.

export interface ScannedRepo {
  name: string;
  path: string;
  managed_as?: string | null;
}

export interface BootstrapRepo {
  name: string;
  url: string;
  default_branch: string;
  optional?: boolean;
}
