// Guided sessions started from the window: the session folder built by the configurator engine, the
// agent's console opened, then the entered values remembered for the next form. The typed
// credentials of a plan reach only the session builder: never state.yaml, a log line or an answer.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/configurators/guided.h"
#include "core/configurators/open.h"
#include "core/configurators/triage_inbox.h"
#include "core/json/fields.h"
#include "core/json/write.h"
#include "core/state/storage.h"
#include "desktop/commands/configurator_root.h"
#include "desktop/commands/register_all.h"
#include "desktop/configurators/remembered.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
namespace js = json_strict;
using configurators::guided::GuidedPlan;

// A refusal here never quotes what was sent: the values are secrets.
js::Decoded<std::optional<std::map<std::string, std::string>>> read_typed_credentials(const js::Node& n) {
  if (n.is_null()) return std::optional<std::map<std::string, std::string>>();
  if (!n.is_object()) return std::unexpected(js::error_at(n, "invalid type: expected a map of credential texts"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : n.members) {
    if (!value.is_string())
      return std::unexpected(js::error_at(value, "invalid type: the credential `" + key + "` is not a string"));
    out[key] = value.string;
  }
  return std::optional<std::map<std::string, std::string>>(std::move(out));
}

js::Decoded<GuidedPlan> read_guided_plan(const js::Node& node) {
  GuidedPlan plan;
  const js::Field fields[] = {
      js::field("configurator_id", true, plan.configurator_id, js::read_string),
      js::field("values", false, plan.values, js::read_text_map),
      js::field("credentials_file", false, plan.credentials_file,
                [](const js::Node& n) { return js::read_optional<std::string>(n, js::read_string); }),
      js::field("credentials", false, plan.credentials, read_typed_credentials),
  };
  if (auto r = js::read_record(node, "struct GuidedPlan", fields, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return plan;
}

struct GuidedStart {
  fs::path session_dir;
  std::string launch_prompt;
};

// The shared body of both commands; every failure before the values are remembered is the answer.
// With `default_inbox` the session (not the remembered values) gets triage's default inbox when the
// plan has none.
rt::Task<errors::Result<GuidedStart>> run_guided_command(App& app, const GuidedPlan& plan, bool default_inbox) {
  auto ready = co_await configurators_root(app);
  if (!ready) co_return errors::fail(std::move(ready.error()));
  auto state_file = state::state_path();
  if (!state_file) co_return errors::fail(std::move(state_file.error()));
  auto facts = app_data_and_log_paths();
  if (!facts) co_return errors::fail(std::move(facts.error()));
  auto lock = app.state<StateLock>();
  if (!lock) co_return errors::fail(not_registered("StateLock"));

  const fs::path& root = ready->dir;
  const configurators::guided::AppFacts& paths = *facts;
  auto joined =
      co_await app.runtime().blocking([&root, &plan, &paths, default_inbox]()
                                          -> errors::Result<configurators::guided::GuidedSession> {
        auto opened = configurators::open_configurator(root, plan.configurator_id);
        if (!opened) return errors::fail(std::move(opened.error()));
        if (!default_inbox) return configurators::guided::create_session(opened->manifest, opened->dir, plan, paths);
        GuidedPlan filled = plan;
        if (auto r = configurators::triage_inbox::fill_default(opened->manifest, filled.values, paths.data_dir); !r)
          return errors::fail(std::move(r.error()));
        return configurators::guided::create_session(opened->manifest, opened->dir, filled, paths);
      });
  if (!joined) co_return errors::fail(join_error("start_guided_session", joined.error().text));
  if (!*joined) co_return errors::fail(std::move(joined->error()));
  const configurators::guided::GuidedSession& session = **joined;

  // Starting the console does not wait for it; the session folder stays when it fails.
  if (auto opened = configurators::guided::launch_session_console(session); !opened)
    co_return errors::fail(std::move(opened.error()));

  const std::optional<fs::path> no_credentials_file;
  co_await persist_remembered_values(app.runtime(), *lock, *state_file, plan.configurator_id, no_credentials_file,
                                     plan.values);
  co_return GuidedStart{session.session_dir, session.launch_prompt};
}

Reply guided_answer(const errors::Result<GuidedStart>& started) {
  if (!started) return map_command_error(started.error());
  std::string out = "{\"session_dir\":";
  auto written = json_write::append_path(out, started->session_dir);
  out += ",\"launch_prompt\":";
  json_write::append_string_lossy(out, started->launch_prompt);
  out += '}';
  return answer_written(std::move(out), written);
}

// `launch` is read and checked but changes nothing: the console opens after every successful
// creation, and the answer carries the prompt for a caller that would open it itself.
rt::Task<Reply> start_guided_session(CommandContext& ctx) {
  const GuidedPlan& plan = ctx.args.value<GuidedPlan>("plan");
  auto started = co_await run_guided_command(ctx.app, plan, false);
  co_return guided_answer(started);
}

rt::Task<Reply> start_triage_session(CommandContext& ctx) {
  GuidedPlan plan;
  plan.configurator_id = configurators::triage_inbox::kConfiguratorId;
  if (const TextMap* values = ctx.args.opt_text_map("values")) plan.values = *values;
  const GuidedPlan& p = plan;
  auto started = co_await run_guided_command(ctx.app, p, true);
  co_return guided_answer(started);
}

}  // namespace

void register_guided_commands(CommandRegistry& r) {
  r.value_reader("GuidedPlan", as_any<GuidedPlan, read_guided_plan>);
  r.job("start_guided_session", start_guided_session);
  r.job("start_triage_session", start_triage_session);
}

}  // namespace app::commands
