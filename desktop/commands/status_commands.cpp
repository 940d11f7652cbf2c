// The read-only worktree views: the light listing, the status counts and the pending changes.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json/write.h"
#include "core/listing/light.h"
#include "core/listing/membership.h"
#include "core/listing/pending_changes.h"
#include "core/listing/worktree_status.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"
#include "desktop/workspace/work_root.h"
#include "desktop/worktrees/status_coordinator.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
using Key = StatusCoordinator::Key;

// The ordered type keeps keys in insertion order, so the window receives fields in the order the
// converter wrote them.
Reply answer_ordered(const std::expected<nlohmann::ordered_json, std::string>& value) {
  if (!value) return reject_text("JSON error: " + value.error());
  return answer_json(value->dump());
}

// A request's key (the repository's and the worktree's canonical paths) and its worktree, checked
// and opened for the read.
struct Checked {
  // The shared pointer lets copies of this struct use the one opened worktree, so passing it by
  // value does not open it again.
  Key key;
  std::shared_ptr<listing::MemberWorktree> worktree;
};

// Touches the file system, so it is run as a blocking job. A repository without a common directory
// and a path that is not one of its worktrees give the same NotAWorktreeOfRepo answer.
errors::Result<Checked> validate_status_request(const std::string& repo_name, const fs::path& worktree) {
  auto repo = find_active_repo(repo_name);
  if (!repo) return errors::fail(std::move(repo.error()));
  std::error_code ec;
  // Resolving links and relative parts gives two spellings of one repository the same key, which
  // lets their requests be joined.
  fs::path canonical = fs::canonical(*repo, ec);
  if (ec) return errors::fail(errors::io_error("canonicalizar repo " + repo->string(), ec));
  std::optional<listing::MemberWorktree> member;
  if (auto common = listing::common_dir_of(canonical)) member = listing::open_member(*common, worktree);
  if (!member) return errors::fail(errors::NotAWorktreeOfRepo{.repo = canonical, .path = worktree});
  // The key copies member->path before the next line moves the member away; swapping the two would
  // read a moved-from value.
  Key key{std::move(canonical), member->path};
  return Checked{std::move(key), std::make_shared<listing::MemberWorktree>(std::move(*member))};
}

// The read of a request's worktree, opened by its check.
rt::Task<StatusCoordinator::Result> status_of_checked(App& app, Checked checked) {
  // checked is a by-value parameter, so it lives in this coroutine's frame and stays valid while
  // the blocking job refers to it.
  auto joined = co_await app.runtime().blocking(
      [&checked] { return listing::inspect_worktree_status(checked.key.first, *checked.worktree); });
  if (!joined)
    co_return errors::fail(
        errors::Internal{.context = "join get_worktree_status blocking task", .cause = joined.error().text});
  co_return std::move(*joined);
}

// Runs in two stages: the check yields the canonical key, then the coordinator uses that key to
// coalesce the reads. Each request is checked on its own, so a bad path fails before it reaches
// the coordinator.
rt::Task<Reply> get_worktree_status_cmd(CommandContext& ctx) {
  auto coordinator = ctx.app.state<StatusCoordinator>();
  if (!coordinator) co_return map_command_error(not_registered("StatusCoordinator"));
  // Blocking jobs capture only references to the frame: g++ 12 corrupts owning captures there.
  const std::string& name = ctx.args.text("repoName");
  const fs::path& worktree = ctx.args.path("worktreePath");
  auto validated =
      co_await ctx.app.runtime().blocking([&name, &worktree] { return validate_status_request(name, worktree); });
  if (!validated)
    co_return map_command_error(
        errors::Internal{.context = "join validate worktree status", .cause = validated.error().text});
  if (!*validated) co_return map_command_error(validated->error());

  App& app = ctx.app;
  Checked checked = std::move(**validated);
  // Calling this copies checked into the new coroutine, so the read does not take the key away
  // from this frame.
  std::function<rt::Task<StatusCoordinator::Result>()> compute = [&app, &checked] {
    return status_of_checked(app, checked);
  };
  auto result = co_await coordinator->coalesce(checked.key, compute);
  if (!result) co_return map_command_error(result.error());
  co_return answer_ordered(listing::to_json(*result));
}

rt::Task<Reply> list_worktrees_light_cmd(CommandContext& ctx) {
  const std::string& name = ctx.args.text("repoName");
  // The return type is spelled out because the branches return different types, a failure and a
  // listing, which a lambda cannot deduce.
  auto joined = co_await ctx.app.runtime().blocking([&name]() -> errors::Result<std::vector<listing::WorktreeInfo>> {
    auto repo = find_active_repo(name);
    if (!repo) return errors::fail(std::move(repo.error()));
    return listing::list_worktrees_light(name, *repo);
  });
  if (!joined)
    co_return map_command_error(
        errors::Internal{.context = "join list_worktrees_light blocking task", .cause = joined.error().text});
  if (!*joined) co_return map_command_error(joined->error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : **joined) {
    auto j = listing::light_to_json(entry);
    // One entry that cannot be converted fails the whole answer; no partial list is sent.
    if (!j) co_return reject_text("JSON error: " + j.error());
    list.push_back(std::move(*j));
  }
  co_return answer_json(list.dump());
}

// Builds the JSON by hand, straight into out. No entries gives {"entries":[],"truncated":false}.
// On failure out holds a cut-off text, so the result must be checked before out is used.
std::expected<void, std::string> write_pending_changes(std::string& out, const listing::PendingChanges& changes) {
  out += "{\"entries\":[";
  for (std::size_t i = 0; i < changes.entries.size(); ++i) {
    const auto& e = changes.entries[i];
    if (i) out += ',';
    out += "{\"relPath\":";
    if (!json_write::append_string(out, e.rel_path)) return std::unexpected(std::string(errors::kInvalidPathUtf8));
    out += ",\"status\":\"";
    // Appended between quotes without escaping, so status names must not contain quotes,
    // backslashes or control characters.
    out += listing::status_name(e.status);
    out += "\",\"bytes\":";
    json_write::append_u64(out, e.bytes);
    out += '}';
  }
  out += "],\"truncated\":";
  json_write::append_bool(out, changes.truncated);
  out += '}';
  return {};
}

rt::Task<Reply> list_pending_changes_cmd(CommandContext& ctx) {
  const fs::path& worktree = ctx.args.path("worktreePath");
  auto joined = co_await ctx.app.runtime().blocking([&worktree] { return listing::list_pending_changes(worktree); });
  if (!joined) co_return map_command_error(join_error("list_pending_changes", joined.error().text));
  if (!*joined) co_return map_command_error(joined->error());
  std::string out;
  // Written as a step of its own so that out is complete before it is moved into the answer
  // together with the outcome.
  auto written = write_pending_changes(out, **joined);
  co_return answer_written(std::move(out), written);
}

}  // namespace

void register_status_commands(CommandRegistry& r) {
  r.job("get_worktree_status_cmd", get_worktree_status_cmd);
  r.job("list_worktrees_light_cmd", list_worktrees_light_cmd);
  r.job("list_pending_changes_cmd", list_pending_changes_cmd);
}

}  // namespace app::commands
