/*
 * Copies the base branch noted in old worktree history files into the per-branch base records that
 * git_ops keeps. migrate_worktree_history walks the old folder, pairs its subfolders with
 * registered repositories by lowercased folder name, takes the repository's lock and hands over to
 * migrate_repo, which lets first_created pick one record per history file. Success travels upwards
 * as one flag: a single base that could not be read or written keeps the whole old folder, and a
 * later run repeats the walk, skipping what is already recorded.
 */
#include "desktop/startup/startup_migration.h"

#include <algorithm>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/git_ops.h"
#include "core/files/whole_file.h"
#include "core/logging.h"
#include "core/state/storage.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"

namespace app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvane_manager_lib::setup";


std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // The second search cannot fail, since b already found a character. For " a b " b is 1 and the
  // last hit is 3, so 3 - 1 + 1 = 3 characters remain: "a b".
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A folder name as a matching key; empty when it is not valid UTF-8 (it then matches nothing).
std::string folder_key(const fs::path& p) {
  std::string name = p.filename().native();
  return text::valid_utf8(name) ? text::ascii_lowered(name) : std::string();
}

struct Created {
  std::string branch, base;
};

// The branch and base of the first "created" record; none when there is no usable one.
std::optional<Created> first_created(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    // On a last line without a newline nl is npos: substr then takes the rest, and the next
    // statement empties text, which ends the loop.
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty()) continue;
    // With exceptions switched off a malformed line comes back as discarded and is skipped like a
    // record of another type.
    auto rec = nlohmann::json::parse(line, nullptr, false);
    if (rec.is_discarded() || !rec.is_object()) continue;
    auto type = rec.find("type");
    if (type == rec.end() || !type->is_string() || type->get_ref<const std::string&>() != "created") continue;
    auto branch = rec.find("branch");
    auto base = rec.find("base");
    // The first created record decides alone. If its branch or base is unusable the search stops
    // here, and later created records are not consulted.
    if (branch == rec.end() || !branch->is_string() || base == rec.end() || !base->is_string()) return std::nullopt;
    if (trim(base->get_ref<const std::string&>()).empty()) return std::nullopt;
    return Created{branch->get<std::string>(), base->get<std::string>()};
  }
  return std::nullopt;
}

struct Repo {
  std::string key;
  fs::path path;
};

std::vector<Repo> repository_list(const state::AppState& st) {
  std::vector<Repo> out;
  for (const auto& r : st.repos) {
    out.push_back({folder_key(r.path), r.path});
  }
  return out;
}

// Waits on this (non-runtime) thread for a lock that jobs take asynchronously.
rt::AsyncMutex::Guard lock_blocking(App& app, std::shared_ptr<rt::AsyncMutex> mutex) {
  std::promise<rt::AsyncMutex::Guard> taken;
  auto future = taken.get_future();
  // The lock and the promise go in as parameters, not captures: parameters are moved into the
  // coroutine frame, while captures would die with the temporary lambda. The future has to be
  // taken before the promise is moved away.
  app.runtime().spawn([](std::shared_ptr<rt::AsyncMutex> m, std::promise<rt::AsyncMutex::Guard> p) -> rt::Task<void> {
    p.set_value(co_await m->lock());
  }(std::move(mutex), std::move(taken)));
  return future.get();
}

// Records the bases of one repository's worktrees; false when one could not be read or written.
bool migrate_repo(const fs::path& worktrees, const fs::path& repo) {
  bool complete = true;
  std::error_code ec;
  for (fs::directory_iterator it(worktrees, ec), end; !ec && it != end; it.increment(ec)) {
    auto text = files::read_whole(it->path() / "history.jsonl");
    if (!text || !text::valid_utf8(*text)) continue;
    auto created = first_created(*text);
    if (!created) continue;
    auto recorded = engine::git_ops::read_branch_base(repo, created->branch);
    if (!recorded) {
      complete = false;
      logging::warn(kTarget, "migration: read base of '" + created->branch + "' failed: " +
                                 errors::fmt_core_error(recorded.error()));
      continue;
    }
    // A base that is already recorded wins over the history file. This also makes a repeated run
    // after a partial failure harmless.
    if (*recorded) continue;
    if (auto written = engine::git_ops::record_branch_base(repo, created->branch, created->base); !written) {
      complete = false;
      logging::warn(kTarget, "migration: write base of '" + created->branch + "' failed: " +
                                 errors::fmt_core_error(written.error()));
    }
  }
  return complete;
}

}  // namespace

void migrate_worktree_history(App& app, const fs::path& state_file) {
  auto locks = app.state<RepoLocks>();
  auto first = state::read_state_file(state_file);
  if (!first || first->root.empty()) return;
  fs::path old = first->root / ".korvane";
  std::error_code ec;
  if (!fs::is_directory(old, ec)) return;

  auto second = state::read_state_file(state_file);
  // Without the repository list nothing can be recorded: keep the folder for the next start.
  if (!second || !locks) return;
  std::vector<Repo> repos = repository_list(*second);

  bool complete = true;
  for (fs::directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec)) {
    std::string key = folder_key(it->path());
    // Two names that are not valid UTF-8 would both have an empty key, so empty keys are kept from
    // matching each other. Folders without a registered repository are skipped and do not hold
    // back the removal below.
    auto match = std::ranges::find_if(repos, [&](const Repo& r) { return !r.key.empty() && r.key == key; });
    if (match == repos.end()) continue;
    fs::path worktrees = it->path() / "worktrees";
    std::error_code wec;
    if (!fs::is_directory(worktrees, wec)) continue;
    // Held until the end of this iteration, so at most one repository is locked at a time.
    auto guard = lock_blocking(app, locks->lock_for(match->path));
    // migrate_repo stands on the left so that it still runs after an earlier repository failed;
    // the other way round && would skip it.
    complete = migrate_repo(worktrees, match->path) && complete;
  }
  if (!complete) return;

  std::error_code rec;
  fs::remove_all(old, rec);
  if (rec) logging::warn(kTarget, "migration: could not delete " + old.native() + ": " + rec.message());
}

}  // namespace app
