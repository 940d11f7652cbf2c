/*
 * Makes, finds and pops stash entries, identifying an entry by its commit because its position
 * moves as others are added or dropped. A push compares the stash top before and after to learn
 * whether git made an entry; a pop turns the commit back into a position just before it runs.
 * Reads try libgit2 first where it can answer and fall back to git, while each change to the stash
 * or the working tree is made by a git command.
 */
#include "core/engine/stash.h"

#include <algorithm>
#include <memory>
#include <thread>

#include <git2.h>

#include "core/engine/git_exec.h"
#include "core/engine/git_ops.h"
#include "core/git/libgit2.h"
#include "core/logging.h"

namespace engine::stash {

namespace fs = std::filesystem;
using git_exec::direct;
using git_exec::run_git;

namespace {
constexpr std::string_view kTarget = "korvane_core::worktrees";

// The worktree's index.lock when it exists.
std::optional<std::string> held_index_lock(const fs::path& folder) {
  // Git is asked for the path because a linked worktree has its own index, and so its own lock,
  // outside the main git folder.
  auto result = run_git(folder, {"rev-parse", "--path-format=absolute", "--git-path", "index.lock"},
                        direct("spawn git rev-parse --git-path"));
  if (!result || !result->success()) return std::nullopt;
  std::string path = git_exec::decoded_trimmed(result->out);
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link in the lock's place counts as
  // held.
  if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  return path;
}
}  // namespace

errors::Result<std::optional<std::string>> current_sha(const fs::path& folder) {
  using Kind = git_ops::InProcessRef::Kind;
  git_ops::InProcessRef top = git_ops::read_ref_in_process(folder, "refs/stash");
  if (top.kind == Kind::Found) return std::optional<std::string>(std::move(top.sha));
  if (top.kind == Kind::Missing) return std::optional<std::string>{};
  auto result = run_git(folder, {"rev-parse", "-q", "--verify", "refs/stash"}, direct("spawn git rev-parse refs/stash"));
  if (!result) return errors::fail(std::move(result.error()));
  // With -q --verify, an unsuccessful exit is how git says the reference does not exist, so it is
  // read as no stash rather than as an error.
  if (!result->success()) return std::optional<std::string>{};
  std::string sha = git_exec::decoded_trimmed(result->out);
  if (sha.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(sha));
}

namespace {

// The push once the stash top before it is known.
errors::Result<PushOutcome> push_after(const fs::path& folder, std::string_view message,
                                       const std::optional<std::string>& before) {
  const std::vector<std::string> args = {"stash", "push", "-u", "-m", std::string(message)};
  auto result = run_git(folder, args);
  // git stash gives up without a word while another process holds the index lock, so the runner
  // cannot see it: the lock file tells, and the runner's waits apply.
  for (const auto delay : git_exec::kLockRetryDelays) {
    if (!result || result->success() || !held_index_lock(folder)) break;
    std::this_thread::sleep_for(delay);
    result = run_git(folder, args);
  }
  if (!result) return errors::fail(std::move(result.error()));
  if (!result->success()) {
    // The lock is looked up again after the retries, so a lock released meanwhile gives git's own
    // failure instead of GitIndexLocked.
    if (auto lock = held_index_lock(folder))
      return errors::fail(errors::GitIndexLocked{.command = "stash push -u", .lock_path = std::move(*lock)});
    return errors::fail(git_exec::git_failed("stash push -u", result->err));
  }
  PushOutcome outcome;
  outcome.lines = git_exec::result_lines(*result);
  auto after = current_sha(folder);
  if (!after) return errors::fail(std::move(after.error()));
  // Git also succeeds when there is nothing to stash, so only a changed top proves a new entry:
  // the same commit before and after leaves created_stash empty.
  if (*after && *after != before) outcome.created_stash = *after;
  return outcome;
}

}  // namespace

errors::Result<PushOutcome> push(const fs::path& folder, std::string_view message) {
  auto before = current_sha(folder);
  if (!before) return errors::fail(std::move(before.error()));
  return push_after(folder, message, *before);
}

// Reads the top itself instead of calling push, because it needs that commit again after a failure
// to see whether an entry was saved.
TrackedPush push_tracked(const fs::path& worktree, std::string_view message) {
  auto before = current_sha(worktree);
  if (!before) return {errors::fail(std::move(before.error())), std::nullopt};
  TrackedPush out{push_after(worktree, message, *before), std::nullopt};
  if (out.pushed) return out;
  auto after = current_sha(worktree);
  // If this second read fails, kept stays empty and the caller still gets the push's own error.
  if (after && *after && *after != *before) {
    out.kept = **after;
    logging::warn(kTarget, "stash push failed after saving stash " + **after + " in " + worktree.string());
  }
  return out;
}

errors::Result<std::optional<Conflict>> pop(const fs::path& worktree, std::string_view head_before,
                                            std::string_view stash) {
  auto popped = pop_entry(worktree, stash);
  if (popped) return std::optional<Conflict>{};
  // StashGone comes back before any pop has been started, so it cannot stand for a conflict.
  if (popped.error().is<errors::GitIndexLocked>() || popped.error().is<errors::StashGone>())
    return errors::fail(std::move(popped.error()));
  // Read after the failed pop, so the record holds HEAD as it is now beside the caller's earlier
  // value.
  auto head = git_ops::rev_parse_head(worktree);
  if (!head) return errors::fail(std::move(head.error()));
  return std::optional<Conflict>(
      Conflict{.head_before = std::string(head_before), .head_after = *head, .stash = std::string(stash)});
}

namespace {
// The entries' commits newest first, as `stash list` gives them, read from the stash's reflog in
// process; none when that cannot be read here.
std::optional<std::vector<std::string>> listed_in_process(const fs::path& worktree) {
  auto repo = git::open(worktree);
  if (!repo) return std::nullopt;
  git_reflog* raw = nullptr;
  if (git_reflog_read(&raw, repo->get(), "refs/stash") < 0) return std::nullopt;
  // Owns the reflog from here on, so the early return inside the loop frees it too.
  const std::unique_ptr<git_reflog, git::Deleter<&git_reflog_free>> log(raw);
  std::vector<std::string> commits;
  const std::size_t count = git_reflog_entrycount(log.get());
  // Index 0 is the newest reflog entry, the same numbering as stash@{0}, so an index in this list
  // can be used as a stash position.
  for (std::size_t i = 0; i < count; ++i) {
    const git_reflog_entry* entry = git_reflog_entry_byindex(log.get(), i);
    if (!entry) return std::nullopt;
    char hex[GIT_OID_HEXSZ + 1];
    // The new id is the commit the stash reference moved to with this entry, which is the entry's
    // own commit.
    git_oid_tostr(hex, sizeof hex, git_reflog_entry_id_new(entry));
    commits.emplace_back(hex);
  }
  return commits;
}
}  // namespace

// With commits C, B, A listed newest first, A is at position 2. None means the list was read and
// the commit is not in it; a list that cannot be read by either route is an error.
errors::Result<std::optional<std::size_t>> position(const fs::path& worktree, std::string_view sha) {
  if (auto commits = listed_in_process(worktree)) {
    const auto at = std::ranges::find(*commits, sha);
    if (at == commits->end()) return std::optional<std::size_t>{};
    return std::optional<std::size_t>(static_cast<std::size_t>(at - commits->begin()));
  }
  auto listed = run_git(worktree, {"stash", "list", "--format=%H"}, direct("spawn git stash list"));
  if (!listed) return errors::fail(std::move(listed.error()));
  if (!listed->success()) return errors::fail(git_exec::git_failed("stash list", listed->err));
  std::size_t n = 0;
  for (const std::string& line : git_exec::output_lines(listed->out)) {
    if (git_exec::decoded_trimmed(line) == sha) return std::optional<std::size_t>(n);
    ++n;
  }
  return std::optional<std::size_t>{};
}

std::string ref(std::size_t n) { return "stash@{" + std::to_string(n) + "}"; }

// The position must not be kept from earlier: one more push in between turns stash@{0} into
// stash@{1}, and the wrong entry would be popped.
errors::Result<std::vector<std::string>> pop_entry(const fs::path& worktree, std::string_view sha) {
  auto at = position(worktree, sha);
  if (!at) return errors::fail(std::move(at.error()));
  if (!*at) return errors::fail(errors::StashGone{.stash_sha = std::string(sha)});
  return git_exec::run_git_lines(worktree, {"stash", "pop", ref(**at)});
}

errors::Result<std::vector<std::string>> untracked_files(const fs::path& w, std::string_view sha) {
  // With -z the names come unquoted and end in NUL, so spaces, newlines and non-ASCII bytes in
  // them survive.
  auto listed = run_git(w, {"ls-tree", "-r", "-z", "--name-only", std::string(sha) + "^3"},
                        direct("spawn git ls-tree stash^3"));
  if (!listed) return errors::fail(std::move(listed.error()));
  std::vector<std::string> files;
  // An entry saved without untracked files has no third parent, so the failing command is read as
  // an empty list.
  if (!listed->success()) return files;
  std::string_view rest = listed->out;
  // "a\0b\0" gives a and b, and then nothing is left. A last name without its NUL is still taken
  // whole before the loop ends.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    std::string_view name = rest.substr(0, end);
    if (!name.empty()) files.emplace_back(name);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return files;
}

errors::Result<void> clean_untracked(const fs::path& w, std::string_view sha) {
  auto files = untracked_files(w, sha);
  if (!files) return errors::fail(std::move(files.error()));
  // This return must stay: git clean -f without any path would delete every untracked file it
  // finds in the folder, not just those of the entry.
  if (files->empty()) return {};
  // The double dash keeps a file name that starts with a dash from being read as an option.
  std::vector<std::string> args = {"clean", "-f", "--"};
  args.insert(args.end(), files->begin(), files->end());
  return git_exec::run_git_checked(w, args);
}

}  // namespace engine::stash
