/*
 * Builds the listing record of one worktree and decides whether a worktree was left half-made.
 * Both inspections begin with start_record, whose stale mark decides if a repository that will not
 * open is an error or an "(incomplete)" record. fill_light then fills the branch, last commit and
 * upstream, and hands back two tips that only the full inspection goes on to count before it reads
 * the dirty counts. head_info repeats the upstream search for callers that hold an open repository
 * and need no record. The half-initialised tests find their lock and index files through
 * resolve_git_dir.
 */
#include "core/listing/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "core/engine/upstreams.h"
#include "core/git/libgit2.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace listing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "korvane_core::listing";
constexpr auto kStaleAfter = std::chrono::seconds(300);

// Failure comes back as a bare errno value: resolve_git_dir adds its own context to it, while
// is_half_initialized only needs to know that the read failed.
std::expected<std::string, int> read_text(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is no failure, so the same
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// stat follows symbolic links, so a link to a folder counts; any stat failure counts as no folder.
bool is_existing_directory(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gate for strings that come from libgit2 and may be null or hold arbitrary bytes: either case
// gives nullopt, so each caller picks its own fallback.
std::optional<std::string> valid_text(const char* s) {
  if (!s || !text::valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

// Measured on the steady clock, so a change of the system time cannot distort the logged
// durations.
std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

LastCommit last_commit_of(const git_commit& commit) {
  LastCommit c;
  // One byte more than the full hex id, for the terminator git_oid_tostr writes; the record keeps
  // just the first 7 digits.
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, git_commit_id(&commit));
  c.hash.assign(hex, 7);
  // The summary is the first paragraph of the message, without the body. The const_cast is needed
  // because libgit2 takes a non-const commit here.
  c.message = valid_text(git_commit_summary(const_cast<git_commit*>(&commit))).value_or("");
  const git_signature* author = git_commit_author(&commit);
  c.author = valid_text(author ? author->name : nullptr).value_or("");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // git_commit_time is the committer time in UTC seconds, so the time zone offset plays no part. A
  // commit dated one hour ahead would give -3600 and is raised to 0.
  c.age_seconds = std::max<std::int64_t>(0, now - static_cast<std::int64_t>(git_commit_time(&commit)));
  return c;
}

// The checked-out branch's tip and its upstream's, which the ahead and behind counts compare.
struct Tips {
  git_oid local, upstream;
};

// Configured upstream, else origin/<branch> when that revision resolves; the tips when both are
// known (an upstream that is a symbolic reference is counted against origin/<branch>).
std::optional<Tips> fill_upstream(git_repository& repo, const std::string& branch, WorktreeInfo& info) {
  auto local = git::lookup_branch(repo, branch, GIT_BRANCH_LOCAL);
  // Without the local branch nothing about the upstream is recorded, not even its name.
  if (!local) return std::nullopt;
  const std::string inferred = "origin/" + branch;
  std::optional<git_oid> upstream;
  if (auto configured = engine::git_ops::Upstreams(repo).reference(branch)) {
    const char* name = nullptr;
    if (git_branch_name(&name, configured->get()) == 0) info.upstream_full = valid_text(name);
    info.upstream_inferred = false;
    // git_reference_target is null for a symbolic reference. The name recorded above and the
    // inferred flag still describe the configured upstream; just the tip used for counting comes
    // from origin/<branch>.
    if (const git_oid* id = git_reference_target(configured->get())) upstream = *id;
    else if (auto obj = git::revparse_single(repo, inferred)) upstream = *git_object_id(obj->get());
  } else if (auto obj = git::revparse_single(repo, inferred)) {
    info.upstream_full = inferred;
    info.upstream_inferred = true;
    upstream = *git_object_id(obj->get());
  }
  const git_oid* local_id = git_reference_target(local->get());
  // Checked last, so an upstream name already stored in the record survives when a tip is missing;
  // the counts then stay at 0.
  if (!upstream || !local_id) return std::nullopt;
  return Tips{*local_id, *upstream};
}

// Everything but ahead, behind and dirty, from the worktree's open repository; the tips when the
// head is a branch with an upstream.
std::optional<Tips> fill_light(git_repository& repo, WorktreeInfo& info) {
  auto head = git::head(repo);
  // Any failure to get the head ends here, with no last commit and no upstream set.
  if (!head) {
    info.branch = "(unborn)";
    return std::nullopt;
  }
  const bool is_branch = git_reference_is_branch(head->get());
  std::optional<std::string> short_name;
  if (is_branch) {
    // A branch name that is not valid UTF-8 is shown as "(unknown)", and an empty name goes to the
    // upstream search.
    short_name = valid_text(git_reference_shorthand(head->get()));
    info.branch = short_name.value_or("(unknown)");
  } else {
    info.branch = "(detached)";
  }
  if (const git_oid* target = git_reference_target(head->get())) {
    // Runs for detached heads as well. If the commit cannot be looked up, last_commit stays unset
    // and the rest of the record is still filled.
    if (auto commit = git::lookup_commit(repo, *target)) info.last_commit = last_commit_of(*commit->get());
  }
  std::optional<Tips> tips;
  if (is_branch) tips = fill_upstream(repo, short_name.value_or(""), info);
  if (info.upstream_full) {
    // Takes the text before the first slash: "origin/feature/x" gives "origin". It is cut from the
    // tracking name, not read from the configuration, so a fetch refspec that renames branches
    // shows its own prefix.
    std::size_t slash = info.upstream_full->find('/');
    if (slash != std::string::npos) info.upstream_short = info.upstream_full->substr(0, slash);
  }
  return tips;
}

// The record before the repository is opened: names, and whether the worktree is a stale half-made one.
WorktreeInfo start_record(const std::string& repo_name, const fs::path& repo_path, const fs::path& worktree_path,
                          bool is_main) {
  WorktreeInfo info;
  info.repo_name = repo_name;
  info.repo_path = repo_path;
  info.path = worktree_path;
  info.is_main = is_main;
  if (auto name = paths::file_name(worktree_path); name && text::valid_utf8(name->native()))
    info.alias = name->native();
  // An error from the stale test counts as not stale, so a later failure to open is reported as an
  // error.
  auto stale = is_stale_half_initialized(worktree_path);
  info.half_initialized = stale && *stale;
  return info;
}

}  // namespace

// The first line that starts with "gitdir:" after trimming wins, and other lines are skipped. The
// result is not checked for existence; callers that need the folder must test it themselves.
errors::Result<fs::path> resolve_git_dir(const fs::path& worktree) {
  const fs::path p = worktree / ".git";
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return errors::fail(errors::io_error_errno("stat " + p.string(), errno));
  if (S_ISDIR(st.st_mode)) return p;
  auto content = read_text(p);
  if (!content) return errors::fail(errors::io_error_errno("read " + p.string(), content.error()));
  std::string_view rest = *content;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    // On a last line without a newline nl is npos, so substr takes all that remains and rest
    // becomes empty, which ends the loop.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string_view t = text::trim_white_space(line);
    if (t.size() >= 7 && t.starts_with("gitdir:")) {
      fs::path dir(std::string(text::trim_white_space(t.substr(7))));
      // git resolves a relative gitdir against the folder that holds the .git file.
      if (!dir.empty() && dir.is_relative()) dir = worktree / dir;
      return dir;
    }
  }
  return errors::fail(errors::Io{.context = "parse gitdir from " + p.string(), .cause = "missing 'gitdir:' line"});
}

// With an index file present, the text of `locked` alone decides. Without one, the worktree counts
// as half-made unless it opens and its head is an unborn branch, which is the normal state of a
// fresh repository.
bool is_half_initialized(const fs::path& worktree) {
  auto git_dir = resolve_git_dir(worktree);
  if (!git_dir || !is_existing_directory(*git_dir)) return false;
  struct stat st{};
  if (::stat((*git_dir / "index").c_str(), &st) == 0) {
    // Git writes "initializing" into `locked` while it adds a worktree; a lock set by a user holds
    // other text, or none, and does not match.
    auto locked = read_text(*git_dir / "locked");
    return locked && text::trim_white_space(*locked) == "initializing";
  }
  auto repo = git::open(worktree);
  if (!repo) return true;
  auto head = git::head(*repo->get());
  if (head) return true;
  return head.error().code != GIT_EUNBORNBRANCH;
}

// Starts from is_half_initialized, so a worktree whose git directory cannot be resolved gives
// false rather than an error, unless it vanishes between the two lookups.
errors::Result<bool> is_stale_half_initialized(const fs::path& worktree) {
  if (!is_half_initialized(worktree)) return false;
  auto git_dir = resolve_git_dir(worktree);
  if (!git_dir) return errors::fail(std::move(git_dir.error()));
  std::optional<std::chrono::nanoseconds> newest;
  for (const char* name : {"locked", "index.lock"}) {
    struct stat st{};
    if (::stat((*git_dir / name).c_str(), &st) != 0) continue;
    auto t = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    if (!newest || t > *newest) newest = t;
  }
  // With neither lock file there is no time to wait for, so the worktree is stale at once.
  if (!newest) return true;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A lock dated in the future counts as fresh.
  if (now < *newest) return false;
  // The limit is inclusive. With `locked` 600 seconds old and `index.lock` 400, the newer one
  // counts: 400 >= 300, so it is stale.
  return now - *newest >= kStaleAfter;
}

engine::git_ops::AheadBehind head_info(git_repository& repo) {
  auto head = git::head(repo);
  if (!head || !git_reference_is_branch(head->get())) return {};
  const std::string name = valid_text(git_reference_shorthand(head->get())).value_or("");
  auto local = git::lookup_branch(repo, name, GIT_BRANCH_LOCAL);
  if (!local) return {};
  std::optional<git_oid> upstream;
  if (auto up = engine::git_ops::Upstreams(repo).reference(name)) {
    if (const git_oid* id = git_reference_target(up->get())) upstream = *id;
  }
  // Reached both when no upstream is configured and when the configured one is symbolic and has no
  // direct target.
  if (!upstream) {
    if (auto obj = git::revparse_single(repo, "origin/" + name)) upstream = *git_object_id(obj->get());
  }
  if (!upstream) return {};
  const git_oid* local_id = git_reference_target(local->get());
  if (!local_id) return {};
  return engine::git_ops::count_ahead_behind(repo, *local_id, *upstream).value_or(engine::git_ops::AheadBehind{});
}

errors::Result<WorktreeInfo> inspect_worktree_light(const std::string& repo_name, const fs::path& repo_path,
                                                    const fs::path& worktree_path, bool is_main) {
  WorktreeInfo info = start_record(repo_name, repo_path, worktree_path, is_main);
  auto repo = git::open(worktree_path);
  if (!repo) {
    // Only a stale half-made worktree may fail to open and still be listed; one that is still
    // fresh gives the open error.
    if (!info.half_initialized) return errors::fail(repo.error().io("abriendo worktree " + worktree_path.string()));
    info.branch = "(incomplete)";
    return info;
  }
  // The returned tips are dropped, which leaves ahead and behind uncounted.
  fill_light(*repo->get(), info);
  return info;
}

// One repository handle serves the record, the counts and the fallback status.
errors::Result<WorktreeInfo> inspect_worktree(const std::string& repo_name, const fs::path& repo_path,
                                              const fs::path& worktree_path, bool is_main,
                                              const StatusOptions& status) {
  const auto started = Clock::now();
  WorktreeInfo info = start_record(repo_name, repo_path, worktree_path, is_main);
  auto repo = git::open(worktree_path);
  if (!repo) {
    if (!info.half_initialized) return errors::fail(repo.error().io("abriendo worktree " + worktree_path.string()));
    info.branch = "(incomplete)";
    info.ahead = info.behind = 0;
    info.dirty = {};
    return info;
  }
  if (const auto tips = fill_light(*repo->get(), info)) {
    // A failed count falls back to 0/0 instead of failing the whole inspection.
    const auto counts = engine::git_ops::count_ahead_behind(*repo->get(), tips->local, tips->upstream)
                            .value_or(engine::git_ops::AheadBehind{});
    info.ahead = counts.ahead;
    info.behind = counts.behind;
  }
  // Covers the stale test, opening the repository and the ahead/behind count, not just reading the
  // head.
  const auto head_ms = elapsed_ms(started);

  const auto dirty_started = Clock::now();
  auto dirty = dirty_counts(worktree_path, *repo->get(), status);
  // As with the counts above, a failed status gives zeros, so a clean record does not prove that
  // the status succeeded.
  info.dirty = dirty ? *dirty : DirtyStats{};
  const auto dirty_ms = elapsed_ms(dirty_started);

  logging::info(kTarget, "inspect_worktree ok repo=" + repo_name + " path=" + worktree_path.string() +
                             " elapsed_ms=" + std::to_string(elapsed_ms(started)) +
                             " head_ms=" + std::to_string(head_ms) + " dirty_ms=" + std::to_string(dirty_ms));
  return info;
}

}  // namespace listing
