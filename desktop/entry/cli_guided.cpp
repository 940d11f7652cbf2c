// Guided configurator sessions from the terminal: not connected to the configurator engine yet.
#include "desktop/entry/cli.h"

namespace cli {

Outcome run_guide(const Guide&) {
  return std::unexpected(errors::CoreError(errors::Internal{.context = "guide", .cause = "not implemented"}));
}

Outcome run_triage(const Triage&) {
  return std::unexpected(errors::CoreError(errors::Internal{.context = "triage", .cause = "not implemented"}));
}

}  // namespace cli
