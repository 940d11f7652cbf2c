/*
 * Brings a worktree whose creation was interrupted back to a usable state, and removes an
 * abandoned index.lock. The repair goes in a fixed order: a stale lock is removed, the worktree is
 * unlocked, the index is rebuilt from HEAD, and the missing files are written from that index. The
 * lock removal first proves that the path lies inside the repository's git directory, then decides
 * by age, asking about running git processes only for ages in between. A lock that may still be in
 * use gives GitLockBusy in both.
 */
#include "core/worktrees/repair.h"

#include <string_view>
#include <system_error>
#include <vector>

#include "core/engine/git_exec.h"
#include "core/listing/inspect.h"
#include "core/platform/process_list.h"
#include "core/text/unicode.h"

namespace worktrees {

namespace fs = std::filesystem;
namespace git_exec = engine::git_exec;

namespace {

constexpr std::string_view kClearContext = "clear_stale_git_lock";

// Refusals are Io errors with one shared context, which keeps them apart from GitLockBusy, where
// waiting may help.
errors::CoreError clear_refused(std::string cause) {
  return errors::Io{.context = std::string(kClearContext), .cause = std::move(cause)};
}

std::string error_cause(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

// Whether `inner` is `outer` or lies below it, compared component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  // Works on the path text alone, so both paths must be canonical already. Whole components are
  // compared: /r/.git/worktrees/a is within /r/.git, but /r/.github is not, although its text
  // starts the same.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Writes the tracked files that are missing from the worktree, from the index; existing files are
// never touched (checkout-index without -f refuses them). The paths go in batches so that a worktree
// whose files are all missing stays below the system's argument limit.
errors::Result<void> restore_missing_files(const fs::path& worktree) {
  // With -z the names come unquoted and end in NUL, so spaces, newlines and non-ASCII bytes
  // survive.
  auto listed = git_exec::run_git(worktree, {"ls-files", "--deleted", "-z"});
  if (!listed) return errors::fail(std::move(listed.error()));
  if (!listed->success()) return errors::fail(git_exec::git_failed("ls-files --deleted -z", listed->err));
  constexpr std::size_t kBatchBytes = 64 * 1024;
  std::vector<std::string> args;
  std::size_t bytes = 0;
  auto flush = [&]() -> errors::Result<void> {
    // The first two arguments are the fixed command, so a size of 2 means that no path is waiting.
    // An empty listing therefore runs nothing.
    if (args.size() <= 2) return {};
    auto written = git_exec::run_git_checked(worktree, args);
    args.resize(2);
    bytes = 0;
    return written;
  };
  // The "--" keeps a file name that begins with a dash from being read as an option.
  args = {"checkout-index", "--"};
  std::string_view rest = listed->out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view name = rest.substr(0, end);
    // A last name without its NUL ends the loop here; npos + 1 would wrap to 0 and yield the same
    // name forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (name.empty()) continue;
    args.emplace_back(name);
    // One more byte for the terminator. With names of 99 bytes, the 656th brings the sum to 65600
    // and triggers the flush, so a batch exceeds the limit by less than one name.
    bytes += name.size() + 1;
    if (bytes >= kBatchBytes)
      if (auto ok = flush(); !ok) return ok;
  }
  return flush();
}

}  // namespace

errors::Result<void> repair_worktree(const fs::path& repo, const fs::path& worktree) {
  // A worktree that is not half initialized is left as it is and counts as success.
  if (!listing::is_half_initialized(worktree)) return {};
  auto git_dir = listing::resolve_git_dir(worktree);
  if (!git_dir) return errors::fail(std::move(git_dir.error()));

  const fs::path lock = *git_dir / "index.lock";
  std::error_code ec;
  // The link itself is examined, so a dangling link named index.lock counts as a lock too.
  if (fs::symlink_status(lock, ec).type() != fs::file_type::not_found && !ec) {
    // Only an interrupted creation that has been left alone long enough: a live `worktree add`
    // still writes this lock.
    auto stale = listing::is_stale_half_initialized(worktree);
    if (!stale) return errors::fail(std::move(stale.error()));
    if (!*stale) return errors::fail(errors::GitLockBusy{.lock_path = lock});
    // remove returns false without an error when the lock has vanished meanwhile, which is just as
    // good.
    if (!fs::remove(lock, ec) && ec) return errors::fail(errors::io_error_owned("remove " + lock.string(), ec));
  }

  const std::string wt_text = text::utf8_lossy(worktree.native());
  // `git worktree add` keeps the new worktree locked while it fills it, and an interrupted run
  // leaves that lock. A worktree that is not locked, or that git does not know, is no obstacle.
  auto unlocked = git_exec::run_git(repo, {"worktree", "unlock", wt_text});
  if (!unlocked) return errors::fail(std::move(unlocked.error()));
  if (!unlocked->success()) {
    const std::string err = git_exec::decoded_trimmed(unlocked->err);
    // Only the copy used for matching is lowered; the error keeps git's own spelling.
    std::string lower = err;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("not locked") == std::string::npos && lower.find("not a working tree") == std::string::npos)
      return errors::fail(errors::GitFailed{.command = "worktree unlock " + wt_text, .stderr_ = err});
  }
  // A mixed reset rebuilds the index from HEAD and leaves every file as it is, so edits survive;
  // only the tracked files that are missing are then written.
  if (auto reset = git_exec::run_git_checked(worktree, {"reset", "--mixed", "-q"}); !reset) return reset;
  // Has to follow the reset: missing files are found by comparing the folder with the index.
  return restore_missing_files(worktree);
}

errors::Result<bool> git_process_running() {
  // The query names no repository, so a git process working elsewhere counts as well.
  auto running = platform::process::image_running("git");
  if (!running) return errors::fail(errors::io_error("spawn tasklist", running.error()));
  return *running;
}

errors::Result<void> clear_stale_git_lock(const fs::path& repo, const std::string& lock_path,
                                          const std::function<errors::Result<bool>()>& git_running) {
  const fs::path lock(lock_path);
  const fs::path name = lock.filename();
  // An exact comparison. A path with a trailing slash has an empty file name and is refused here.
  if (name.native() != "index.lock") return errors::fail(clear_refused("only index.lock is supported"));
  std::error_code ec;
  if (fs::symlink_status(lock, ec).type() == fs::file_type::not_found || ec)
    return errors::fail(clear_refused("lock file no longer exists"));

  auto git_dir = listing::resolve_git_dir(repo);
  if (!git_dir) return errors::fail(std::move(git_dir.error()));
  // Links and ".." are resolved on both sides, since within() would accept a path such as
  // .git/../x/index.lock by its text.
  const fs::path canonical_git = fs::canonical(*git_dir, ec);
  if (ec) return errors::fail(clear_refused("canonicalize git dir: " + error_cause(ec)));
  // Only the parent is resolved: a lock that is itself a link is judged by where it stands, and
  // remove deletes the link, not its target. A bare "index.lock" has no parent and is refused.
  const fs::path parent = lock.parent_path();
  if (parent.empty()) return errors::fail(clear_refused("lock has no parent"));
  const fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) return errors::fail(clear_refused("canonicalize lock parent: " + error_cause(ec)));
  if (!within(canonical_parent, canonical_git))
    return errors::fail(clear_refused("lock path escapes the repo .git directory"));

  // Gives a lock that vanished since the first look an error code even if the library set none, so
  // the next line reports it.
  if (fs::symlink_status(lock, ec).type() == fs::file_type::not_found && !ec)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return errors::fail(clear_refused("stat lock: " + error_cause(ec)));
  const auto written = fs::last_write_time(lock, ec);
  if (ec) return errors::fail(clear_refused("lock mtime: " + error_cause(ec)));
  const auto now = fs::file_time_type::clock::now();
  // A time in the future, as after a clock change, counts as age 0 instead of going negative.
  const std::int64_t age =
      written > now ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - written).count();

  if (age < kLockQuietSeconds) return errors::fail(errors::GitLockBusy{.lock_path = lock});
  // From kLockAbandonedSeconds on, the lock is removed without asking, so an unrelated git process
  // cannot keep it forever.
  if (age < kLockAbandonedSeconds) {
    auto running = git_running();
    if (!running) return errors::fail(std::move(running.error()));
    if (*running) return errors::fail(errors::GitLockBusy{.lock_path = lock});
  }
  if (!fs::remove(lock, ec) && ec) return errors::fail(errors::io_error_owned("remove " + lock.string(), ec));
  return {};
}

}  // namespace worktrees
