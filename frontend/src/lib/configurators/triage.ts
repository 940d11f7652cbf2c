// The title bar's triage opener: refused while a dialog is open, else the configurators are read
// (and cached) and the triage dialog opens when the built-in one is there.
import type { ConfiguratorInfo, ConfiguratorListing } from '../../models/configurator';
import { triageConfigurator } from './screen';

export interface TriageOpenerDeps {
  dialogOpen: () => boolean;
  focusTopDialog: () => void;
  fetchListing: () => Promise<ConfiguratorListing>;
  store: (listing: ConfiguratorListing) => void;
  open: (info: ConfiguratorInfo) => void;
  blocked: () => void;
  unavailable: () => void;
  failed: (error: unknown) => void;
}

export async function openTriage(d: TriageOpenerDeps): Promise<void> {
  if (d.dialogOpen()) {
    d.blocked();
    d.focusTopDialog();
    return;
  }
  let listing: ConfiguratorListing;
  try {
    listing = await d.fetchListing();
  } catch (e) {
    d.failed(e);
    return;
  }
  d.store(listing);
  const triage = triageConfigurator(listing);
  if (!triage) {
    d.unavailable();
    return;
  }
  // a dialog may have opened while the list was read
  if (d.dialogOpen()) {
    d.blocked();
    d.focusTopDialog();
    return;
  }
  d.open(triage);
}
