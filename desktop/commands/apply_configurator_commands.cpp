// The apply-configurator task: the plan checked against the manifest and the registered
// repositories, then a task that takes the target repositories' locks, lets the engine run over the
// target worktrees and remembers the entered values after a complete run. A run that stopped at a
// check or was rolled back ends failed with the error that stopped it.
#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/configurators/apply.h"
#include "core/configurators/open.h"
#include "core/json/fields.h"
#include "core/paths/fs.h"
#include "core/platform/child_cell.h"
#include "core/platform/dirs.h"
#include "core/repos/rename/rename.h"
#include "core/state/storage.h"
#include "core/text/ascii.h"
#include "desktop/commands/configurator_root.h"
#include "desktop/commands/register_all.h"
#include "desktop/configurators/remembered.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/finish.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
namespace js = json_strict;
namespace apply = configurators::apply;

constexpr std::string_view kTaskLabel = "start_apply_configurator task";

struct ConfiguratorApplyPlan {
  std::string configurator_id;
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> target_worktrees;
  std::optional<std::string> credentials_file;
};

js::Decoded<ConfiguratorApplyPlan> read_apply_plan(const js::Node& node) {
  ConfiguratorApplyPlan plan;
  const js::Field fields[] = {
      js::field("configurator_id", true, plan.configurator_id, js::read_string),
      js::field("values", true, plan.values, js::read_text_map),
      js::field("target_worktrees", true, plan.target_worktrees, js::read_text_map),
      js::field("credentials_file", false, plan.credentials_file,
                [](const js::Node& n) { return js::read_optional<std::string>(n, js::read_string); }),
  };
  if (auto r = js::read_record(node, "struct ConfiguratorApplyPlan", fields); !r)
    return std::unexpected(std::move(r.error()));
  return plan;
}

struct CheckedPlan {
  configurators::OpenedConfigurator opened;
  std::vector<fs::path> lock_paths;  // the repository of every target, as registered
};

// The first registered repository whose name equals the target's, ASCII case ignored.
const state::RepoEntry* registered_repo(const std::vector<state::RepoEntry>& repos, std::string_view target) {
  for (const state::RepoEntry& repo : repos)
    if (text::ascii_iequal(repo.name, target)) return &repo;
  return nullptr;
}

// The configurator, checked to be an apply one, and the repositories the run will write into. Every
// worktree of the plan must be one of its target repository's own worktrees: the engine writes only
// where the task holds the lock. The manifest's targets are checked first, in their order, then any
// further worktree of the plan.
errors::Result<CheckedPlan> check_plan(const fs::path& root, const fs::path& state_file,
                                       const ConfiguratorApplyPlan& plan) {
  auto opened = configurators::open_configurator(root, plan.configurator_id);
  if (!opened) return errors::fail(std::move(opened.error()));
  const configurators::ConfiguratorManifest& m = opened->manifest;
  if (m.kind == configurators::ConfiguratorKind::Guided)
    return errors::fail(errors::ConfiguratorKindMismatch{.id = m.id, .expected = "apply", .actual = "guided"});

  // Unreadable settings count as no registered repository: every target is then refused.
  std::vector<state::RepoEntry> repos;
  if (auto settings = state::read_state_file(state_file)) repos = std::move(settings->repos);

  std::map<fs::path, std::vector<fs::path>> worktrees_of;  // by repository folder
  auto worktree_of_repo = [&](const fs::path& repo, const fs::path& worktree) {
    auto it = worktrees_of.find(repo);
    if (it == worktrees_of.end()) {
      auto listed = repo_rename::existing_worktree_paths(repo);
      it = worktrees_of.emplace(repo, listed ? std::move(*listed) : std::vector<fs::path>{}).first;
    }
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const fs::path& p) { return paths::same_path(p, worktree); });
  };

  std::vector<std::string> order(m.targets.begin(), m.targets.end());
  for (const auto& [name, path] : plan.target_worktrees)
    if (std::find(m.targets.begin(), m.targets.end(), name) == m.targets.end()) order.push_back(name);

  CheckedPlan checked{std::move(*opened), {}};
  for (const std::string& target : order) {
    const state::RepoEntry* repo = registered_repo(repos, target);
    auto given = plan.target_worktrees.find(target);
    if (!repo || given == plan.target_worktrees.end() || !worktree_of_repo(repo->path, given->second))
      return errors::fail(errors::TargetRepoMissing{.target = target});
    checked.lock_paths.push_back(repo->path);
  }
  return checked;
}

struct ApplyTaskArgs {
  ConfiguratorApplyPlan plan;
  configurators::OpenedConfigurator opened;
  fs::path state_file;
  std::vector<fs::path> lock_paths;
};

// Canonical paths (as given when they do not resolve), in path order, each once.
std::vector<fs::path> lock_order(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  for (const fs::path& p : paths) {
    std::error_code ec;
    fs::path canonical = fs::canonical(p, ec);
    out.push_back(ec ? p : std::move(canonical));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

fs::path work_folder() {
  std::error_code ec;
  auto temp = platform::dirs::temp_dir();
  fs::path folder = (temp ? *temp : fs::temp_directory_path(ec)) / "KorvaneManagerConfigurators";
  fs::create_directories(folder, ec);  // a folder that cannot be made is the engine's to report
  return folder;
}

// See the clean tasks: optimised g++ 12 builds pair the frame's aligned allocation with the wrong
// operator delete's name; AddressSanitizer finds no mismatch in these frames.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<void> apply_configurator_task(App& app, tasks::TaskHandle handle, ApplyTaskArgs args) {
  auto locks = app.state<RepoLocks>();
  if (!locks) {
    handle.finish(tasks::TaskStatus::Failed, nullptr, not_registered("RepoLocks"));
    co_return;
  }
  const ApplyTaskArgs& a = args;
  std::optional<errors::Result<apply::ApplyEnd>> ended;
  {
    // One by one in path order, so that tasks over overlapping repositories never wait on each other.
    std::vector<rt::AsyncMutex::Guard> held;
    for (const fs::path& repo : lock_order(a.lock_paths)) {
      auto mutex = locks->lock_for(repo);
      auto guard = co_await mutex->lock();
      held.push_back(std::move(guard));
    }
    if (handle.cancel_requested()) {
      held.clear();
      handle.finish(tasks::TaskStatus::Cancelled, nullptr, std::nullopt);
      co_return;
    }
    handle.mark_running();

    apply::ApplyRunPlan run;
    run.manifest = a.opened.manifest;
    run.folder = a.opened.dir;
    run.log_folder = work_folder();
    if (a.plan.credentials_file) run.credentials_file = fs::path(*a.plan.credentials_file);
    run.values = a.plan.values;
    for (const auto& [name, path] : a.plan.target_worktrees) run.target_worktrees.emplace(name, fs::path(path));

    const apply::ApplyRunPlan& r = run;
    const tasks::TaskHandle* h = &handle;
    auto joined = co_await app.runtime().blocking([&r, h] {
      const apply::Emitter emit = [h](nlohmann::ordered_json payload) { h->push_event(std::move(payload)); };
      return apply::run_apply_plan(r, *h->cancel_flag(), *h->child_cell(), emit);
    });
    // The repository locks go before StateLock is taken.
    held.clear();
    if (!joined) {
      handle.finish(
          tasks::TaskStatus::Failed, nullptr,
          errors::CoreError(errors::Internal{.context = std::string(kTaskLabel), .cause = joined.error().text}));
      co_return;
    }
    ended = std::move(*joined);
  }

  if (!*ended) {
    tasks::finish_from_result(handle, errors::Result<void>(errors::fail(std::move(ended->error()))));
    co_return;
  }
  const apply::ApplyEnd& end = **ended;
  if (end.outcome != apply::ApplyOutcome::Applied) {
    errors::CoreError stopped = end.error
                                    ? *end.error
                                    : errors::CoreError(errors::Internal{.context = std::string(kTaskLabel),
                                                                         .cause = "the run stopped without an error"});
    handle.finish(tasks::TaskStatus::Failed, nullptr, std::move(stopped));
    co_return;
  }
  if (auto state_lock = app.state<StateLock>()) {
    std::optional<fs::path> credentials_file;
    if (a.plan.credentials_file) credentials_file = fs::path(*a.plan.credentials_file);
    co_await persist_remembered_values(app.runtime(), *state_lock, a.state_file, a.plan.configurator_id,
                                       credentials_file, a.plan.values);
  }
  handle.finish(tasks::TaskStatus::Completed, nullptr, std::nullopt);
}
#pragma GCC diagnostic pop

rt::Task<Reply> start_apply_configurator_task(CommandContext& ctx) {
  const ConfiguratorApplyPlan& plan = ctx.args.value<ConfiguratorApplyPlan>("plan");
  if (!task_manager(ctx.app)) co_return map_command_error(not_registered("TaskManager"));
  auto ready = co_await configurators_root(ctx.app);
  if (!ready) co_return map_command_error(ready.error());
  auto state_file = state::state_path();
  if (!state_file) co_return map_command_error(state_file.error());

  const fs::path& root = ready->dir;
  const fs::path& settings = *state_file;
  auto joined =
      co_await ctx.app.runtime().blocking([&root, &settings, &plan] { return check_plan(root, settings, plan); });
  if (!joined) co_return map_command_error(join_error("start_apply_configurator_task", joined.error().text));
  if (!*joined) co_return map_command_error(joined->error());

  ApplyTaskArgs args{plan, std::move((*joined)->opened), *state_file, std::move((*joined)->lock_paths)};
  tasks::kind::ApplyConfigurator kind;
  kind.configurator_name = args.opened.manifest.name;
  for (const auto& [name, path] : plan.target_worktrees) kind.target_repo_names.push_back(name);
  auto shared = std::make_shared<ApplyTaskArgs>(std::move(args));
  co_return start_task(ctx, std::move(kind), true, [shared](App& app, tasks::TaskHandle handle) {
    return apply_configurator_task(app, std::move(handle), *shared);
  });
}

}  // namespace

void register_apply_configurator_commands(CommandRegistry& r) {
  r.value_reader("ConfiguratorApplyPlan", as_any<ConfiguratorApplyPlan, read_apply_plan>);
  r.job("start_apply_configurator_task", start_apply_configurator_task);
}

}  // namespace app::commands
