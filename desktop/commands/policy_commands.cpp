// The agent policy status, answered inside the dispatch from the coordinator's current record.
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"
#include "desktop/policy_overrides/coordinator.h"
#include "desktop/policy_overrides/status.h"

namespace app::commands {
namespace {

Reply get_policy_override_statuses(CommandContext& ctx) {
  // The state lookup yields null when no coordinator is registered, which becomes an error reply
  // and not an empty status.
  auto coordinator = ctx.app.state<PolicyCoordinator>();
  if (!coordinator) return map_command_error(not_registered("PolicyCoordinator"));
  // Held by value, so the whole reply is written from one record; a failed write is passed on to
  // answer_written along with the text.
  const policy_overrides::PolicyOverridesStatus record = coordinator->status();
  std::string text;
  auto written = policy_overrides::write_policy_statuses(record, text);
  return answer_written(std::move(text), written);
}

}  // namespace

void register_policy_commands(CommandRegistry& r) {
  r.inline_body("get_policy_override_statuses", get_policy_override_statuses);
}

}  // namespace app::commands
