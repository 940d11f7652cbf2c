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

Reply answer_ordered(const std::expected<nlohmann::ordered_json, std::string>& value) {
  if (!value) return reject_text("JSON error: " + value.error());
  return answer_json(value->dump());
}

// A request's key (the repository's and the worktree's canonical paths) and its worktree, checked
// and opened for the read.
struct Checked {
  Key key;
  std::shared_ptr<listing::MemberWorktree> worktree;
};

errors::Result<Checked> validate_status_request(const std::string& repo_name, const fs::path& worktree) {
  auto repo = find_active_repo(repo_name);
  if (!repo) return errors::fail(std::move(repo.error()));
  std::error_code ec;
  fs::path canonical = fs::canonical(*repo, ec);
  if (ec) return errors::fail(errors::io_error("canonicalizar repo " + repo->string(), ec));
  std::optional<listing::MemberWorktree> member;
  if (auto common = listing::common_dir_of(canonical)) member = listing::open_member(*common, worktree);
  if (!member) return errors::fail(errors::NotAWorktreeOfRepo{.repo = canonical, .path = worktree});
  Key key{std::move(canonical), member->path};
  return Checked{std::move(key), std::make_shared<listing::MemberWorktree>(std::move(*member))};
}

rt::Task<StatusCoordinator::Result> join_status(App& app, std::function<StatusCoordinator::Result()> read) {
  auto joined = co_await app.runtime().blocking([&read] { return read(); });
  if (!joined)
    co_return errors::fail(
        errors::Internal{.context = "join get_worktree_status blocking task", .cause = joined.error().text});
  co_return std::move(*joined);
}

// The read of a request's worktree, opened by its check.
rt::Task<StatusCoordinator::Result> status_of_checked(App& app, Checked checked) {
  return join_status(app, [checked] { return listing::inspect_worktree_status(checked.key.first, *checked.worktree); });
}

// The read of a listed worktree: opened and checked here against the common folder read once per listing.
rt::Task<StatusCoordinator::Result> status_of_listed(App& app, Key key, fs::path repo_common) {
  return join_status(app, [key = std::move(key), repo_common = std::move(repo_common)]() -> StatusCoordinator::Result {
    auto member = listing::open_member(repo_common, key.second);
    if (!member) return errors::fail(errors::NotAWorktreeOfRepo{.repo = key.first, .path = key.second});
    return listing::inspect_worktree_status(key.first, *member);
  });
}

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
  std::function<rt::Task<StatusCoordinator::Result>()> compute = [&app, &checked] {
    return status_of_checked(app, checked);
  };
  auto result = co_await coordinator->coalesce(checked.key, compute);
  if (!result) co_return map_command_error(result.error());
  co_return answer_ordered(listing::to_json(*result));
}

// A listing and the status keys of its worktrees (all but the half-initialised ones), for the
// status reads that its caller asks for next.
struct Listed {
  std::vector<listing::WorktreeInfo> worktrees;
  std::vector<Key> status_keys;
  fs::path repo_common;  // empty: the repository could not be opened, nothing is read ahead
};

std::vector<Key> status_keys(const fs::path& repo, const std::vector<listing::WorktreeInfo>& worktrees) {
  std::vector<Key> out;
  std::error_code ec;
  fs::path canonical_repo = fs::canonical(repo, ec);
  if (ec) return out;
  for (const auto& w : worktrees) {
    if (w.half_initialized) continue;
    fs::path canonical = fs::canonical(w.path, ec);
    if (!ec) out.emplace_back(canonical_repo, std::move(canonical));
  }
  return out;
}

rt::Task<Reply> list_worktrees_light_cmd(CommandContext& ctx) {
  const std::string& name = ctx.args.text("repoName");
  auto joined = co_await ctx.app.runtime().blocking([&name]() -> errors::Result<Listed> {
    auto repo = find_active_repo(name);
    if (!repo) return errors::fail(std::move(repo.error()));
    auto list = listing::list_worktrees_light(name, *repo);
    if (!list) return errors::fail(std::move(list.error()));
    auto keys = status_keys(*repo, *list);
    fs::path common = keys.empty() ? fs::path() : listing::common_dir_of(keys.front().first).value_or(fs::path());
    return Listed{std::move(*list), std::move(keys), std::move(common)};
  });
  if (!joined)
    co_return map_command_error(
        errors::Internal{.context = "join list_worktrees_light blocking task", .cause = joined.error().text});
  if (!*joined) co_return map_command_error(joined->error());
  // The status reads of the listed worktrees start now, while the caller handles the listing.
  auto coordinator = ctx.app.state<StatusCoordinator>();
  if (coordinator && !(*joined)->repo_common.empty()) {
    App& app = ctx.app;
    coordinator->read_ahead(app.runtime(), (*joined)->status_keys,
                            [&app, common = (*joined)->repo_common](const Key& key) {
                              return status_of_listed(app, key, common);
                            });
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : (*joined)->worktrees) {
    auto j = listing::light_to_json(entry);
    if (!j) co_return reject_text("JSON error: " + j.error());
    list.push_back(std::move(*j));
  }
  co_return answer_json(list.dump());
}

std::expected<void, std::string> write_pending_changes(std::string& out, const listing::PendingChanges& changes) {
  out += "{\"entries\":[";
  for (std::size_t i = 0; i < changes.entries.size(); ++i) {
    const auto& e = changes.entries[i];
    if (i) out += ',';
    out += "{\"relPath\":";
    if (!json_write::append_string(out, e.rel_path)) return std::unexpected(std::string(errors::kInvalidPathUtf8));
    out += ",\"status\":\"";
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
