// Readers of the enumeration arguments that commands take as a whole argument.
#include "core/args/variants.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/args.h"
#include "desktop/host/dispatch.h"

namespace app::commands {
namespace {

// as_any is given readers that take only the node, so this wrapper fixes the second argument of
// read_branch_action.
json_strict::Decoded<engine::BranchAction> branch_action(const json_strict::Node& n) {
  return args::read_branch_action(n, args::Context::Value);
}

}  // namespace

// Handlers elsewhere rely on these readers: resolve_sync_stash_conflict, for one, takes its
// resolution through SyncResolution.
void register_variant_readers(CommandRegistry& r) {
  r.value_reader("BranchAction", as_any<engine::BranchAction, branch_action>);
  r.value_reader("PreviewSource", as_any<args::PreviewSource, args::read_preview_source>);
  r.value_reader("PullStrategy", as_any<args::PullStrategy, args::read_pull_strategy>);
  r.value_reader("SyncResolution", as_any<args::SyncResolution, args::read_sync_resolution>);
}

}  // namespace app::commands
