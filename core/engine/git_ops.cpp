/*
 * Answers questions about one repository by two routes: libgit2 in process, and a git child
 * process where libgit2 cannot tell or is not used. On the child route a failure to run git is
 * passed on as it came, while an unsuccessful exit becomes git_failed with the command's text and
 * git's error output. The recorded base of a branch is one configuration entry, and its writer and
 * reader meet only through the key both build with branch_base_key.
 */
#include "core/engine/git_ops.h"

#include <charconv>
#include <iterator>
#include <system_error>

#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/engine/repo.h"
#include "core/git/libgit2.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace engine::git_ops {

namespace fs = std::filesystem;
using git_exec::direct;
using git_exec::run_git;

namespace {

using git::Config;

// from_chars accepts no leading plus, so one is taken off first. "12x" gives none because the
// parse must end exactly at the end of the piece, "-1" because an unsigned parse takes no minus,
// and 4294967296 because it is one past the 32-bit range.
std::optional<std::uint32_t> parse_count(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// A bare {} is the Unknown answer, since that is the default kind. The lookup follows symbolic
// references, so HEAD on a branch gives the commit that branch points to.
InProcessRef read_ref_in_process(const fs::path& folder, const char* name) {
  auto repo = git::open(folder);
  if (!repo) return {};
  git_oid id;
  const int rc = git_reference_name_to_id(&id, repo->get(), name);
  // HEAD not being found means its branch has no commit yet, not that the repository lacks HEAD,
  // so that case falls to Unknown.
  if (rc == GIT_ENOTFOUND && std::string_view(name) != "HEAD") return {.kind = InProcessRef::Kind::Missing};
  if (rc < 0) return {};
  // The extra byte holds the terminating NUL that git_oid_tostr writes within the given size;
  // without it the last hex digit would be cut.
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return {.kind = InProcessRef::Kind::Found, .sha = hex};
}

errors::Result<std::string> rev_parse_head(const fs::path& worktree) {
  // Any answer but Found goes on to git, which also gives the error text for an unborn HEAD.
  if (InProcessRef head = read_ref_in_process(worktree, "HEAD"); head.kind == InProcessRef::Kind::Found)
    return std::move(head.sha);
  auto result = run_git(worktree, {"rev-parse", "HEAD"}, direct("spawn git rev-parse"));
  if (!result) return errors::fail(std::move(result.error()));
  if (!result->success()) return errors::fail(git_exec::git_failed("rev-parse HEAD", result->err));
  return git_exec::decoded_trimmed(result->out);
}

errors::Result<std::vector<std::string>> status_lines(const fs::path& folder) {
  auto options = direct("spawn git status --porcelain");
  // Without this, status may take the index lock to save its refreshed index, and so get in the
  // way of another git command in the same worktree.
  options.env.push_back({"GIT_OPTIONAL_LOCKS", "0"});
  auto result = run_git(folder, {"status", "--porcelain"}, options);
  if (!result) return errors::fail(std::move(result.error()));
  if (!result->success()) return errors::fail(git_exec::git_failed("status --porcelain", result->err));
  return git_exec::output_lines(result->out);
}

// Untracked files count as changes as far as status lists them.
errors::Result<bool> has_local_changes(const fs::path& folder) {
  auto lines = status_lines(folder);
  if (!lines) return errors::fail(std::move(lines.error()));
  return !lines->empty();
}

// Each of the two passes consumes one word whether or not it reads as a number, so a bad word
// keeps its place: "x 4" gives 0 ahead and 4 behind, not 4 ahead.
AheadBehind parse_left_right(std::string_view output) {
  std::uint64_t counts[2] = {0, 0};
  std::size_t i = 0;
  for (std::uint64_t& count : counts) {
    while (i < output.size() && is_space(output[i])) ++i;
    // When the output has run out, start equals its size and the piece is empty, which parse_count
    // refuses and value_or turns into 0.
    const std::size_t start = i;
    while (i < output.size() && !is_space(output[i])) ++i;
    count = parse_count(output.substr(start, i - start)).value_or(0);
  }
  return AheadBehind{counts[0], counts[1]};
}

std::optional<AheadBehind> count_ahead_behind(git_repository& repo, const git_oid& local, const git_oid& upstream) {
  std::size_t ahead = 0, behind = 0;
  if (git_graph_ahead_behind(&ahead, &behind, &repo, &local, &upstream) < 0) return std::nullopt;
  return AheadBehind{ahead, behind};
}

errors::Result<AheadBehind> ahead_behind(const fs::path& worktree, std::string_view local, std::string_view upstream) {
  // Three dots select the commits reachable from just one of the two sides, and --left-right
  // counts them apart: one local and two upstream commits print as 1 and 2.
  const std::string range = std::string(local) + "..." + std::string(upstream);
  auto result = run_git(worktree, {"rev-list", "--left-right", "--count", std::string(git_args::kEndOfOptions), range},
                        direct("spawn git rev-list"));
  if (!result) return errors::fail(std::move(result.error()));
  if (!result->success()) return errors::fail(git_exec::git_failed("rev-list " + range, result->err));
  return parse_left_right(git_exec::decoded_trimmed(result->out));
}

// Both routes fill paths in the same order, the three heads and then the three folders, and the
// checks below find a marker by that index alone. A new marker has to keep this order.
errors::Result<bool> operation_in_progress(const fs::path& worktree) {
  // One git asks where every marker would be; only a head file that is there is then verified.
  static constexpr std::string_view kHeads[] = {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"};
  static constexpr std::string_view kFolders[] = {"rebase-merge", "rebase-apply", "sequencer"};
  std::vector<std::string> paths;
  // Every marker lives in the worktree's own git folder, which libgit2 names without starting git.
  if (auto repo = git::open(worktree)) {
    const fs::path own = git::to_path(git_repository_path(repo->get()));
    // The braces need both pointers to have one type, so the two arrays must stay the same length
    // for this loop to compile.
    for (const auto* names : {&kHeads, &kFolders})
      for (std::string_view name : *names) paths.push_back((own / name).string());
  } else {
    // The path format applies to the options after it, so it has to come before the --git-path
    // pairs. Git answers with one line per pair, in the order asked.
    std::vector<std::string> args = {"rev-parse", "--path-format=absolute"};
    for (const auto* names : {&kHeads, &kFolders})
      for (std::string_view name : *names) args.insert(args.end(), {"--git-path", std::string(name)});
    auto result = run_git(worktree, args, direct("spawn git rev-parse --git-path"));
    if (!result) return errors::fail(std::move(result.error()));
    if (!result->success()) return errors::fail(git_exec::git_failed("rev-parse --git-path", result->err));
    paths = git_exec::output_lines(result->out);
  }
  // The bounds test covers an answer with fewer lines than markers, and the error_code form of
  // exists does not throw on a path that cannot be examined: it counts as absent.
  const auto present = [&paths](std::size_t i) {
    std::error_code ec;
    return i < paths.size() && fs::exists(fs::path(git_exec::decoded_trimmed(paths[i])), ec);
  };
  for (std::size_t i = 0; i < std::size(kHeads); ++i) {
    if (!present(i)) continue;
    const std::string n(kHeads[i]);
    // A marker file may be there without naming a commit. An unsuccessful verify is therefore no
    // error, and the loop goes on to the next head.
    auto verified = run_git(worktree, {"rev-parse", "-q", "--verify", n}, direct("spawn git rev-parse " + n));
    if (!verified) return errors::fail(std::move(verified.error()));
    if (verified->success()) return true;
  }
  // Folder positions start after the heads: rebase-apply is i = 1, so its path is at 3 + 1 = 4.
  for (std::size_t i = 0; i < std::size(kFolders); ++i)
    if (present(std::size(kHeads) + i)) return true;
  return false;
}

errors::Result<bool> branch_exists(const fs::path& repo_path, std::string_view name) {
  auto repo = open_repo(repo_path);
  if (!repo) return errors::fail(std::move(repo.error()));
  const std::string n(name);
  if (git::lookup_branch(**repo, n, GIT_BRANCH_LOCAL)) return true;
  git_reference* raw = nullptr;
  // The name already carries its remote, so "origin/main" is looked up as
  // refs/remotes/origin/main. Any result but success counts as no such branch.
  if (git_reference_lookup(&raw, repo->get(), ("refs/remotes/" + n).c_str()) == 0) {
    git::Reference owned(raw);
    return true;
  }
  return false;
}

errors::Result<bool> local_branch_exists(const fs::path& repo_path, std::string_view name) {
  auto repo = open_repo(repo_path);
  if (!repo) return errors::fail(std::move(repo.error()));
  return static_cast<bool>(git::lookup_branch(**repo, std::string(name), GIT_BRANCH_LOCAL));
}

// Git splits a key at its first and last dot, so a branch name may hold dots itself:
// branch.f.g.korvane-base belongs to branch "f.g".
std::string branch_base_key(std::string_view branch) { return "branch." + std::string(branch) + ".korvane-base"; }

errors::Result<void> record_branch_base(const fs::path& folder, std::string_view branch, std::string_view base) {
  // The prefix goes before the checks, so the name checked is the one stored. A base of "origin/"
  // leaves an empty value, which skips the name check and is later read back as none.
  const std::string value = strip_remote_prefix(base, "origin");
  if (auto ok = git_args::check_branch_name(branch); !ok) return errors::fail(std::move(ok.error()));
  if (!value.empty())
    if (auto ok = git_args::check_ref_name(value, "rama base"); !ok) return errors::fail(std::move(ok.error()));
  // Written through libgit2 rather than a `git config` process; the local level is named so that a
  // worktree's own configuration (extensions.worktreeConfig) never takes the entry, as with git.
  auto repo = open_repo(folder);
  if (!repo) return errors::fail(std::move(repo.error()));
  const std::string key = branch_base_key(branch);
  git_config* live_raw = nullptr;
  if (int rc = git_repository_config(&live_raw, repo->get()); rc < 0)
    return errors::fail(git::last_error(rc).io("abriendo git config"));
  // The wrapper takes the handle at once, so the error returns further down still free it.
  Config live(live_raw);
  git_config* local_raw = nullptr;
  if (int rc = git_config_open_level(&local_raw, live.get(), GIT_CONFIG_LEVEL_LOCAL); rc < 0)
    return errors::fail(git::last_error(rc).io("abriendo git config"));
  Config local(local_raw);
  if (int rc = git_config_set_string(local.get(), key.c_str(), value.c_str()); rc < 0)
    return errors::fail(git::last_error(rc).io("escribiendo " + key));
  return {};
}

// Reads the merged configuration of all levels, while record_branch_base writes to the local one
// only.
errors::Result<std::optional<std::string>> read_branch_base(const fs::path& path, std::string_view branch) {
  auto repo = open_repo(path);
  if (!repo) return errors::fail(std::move(repo.error()));
  // The snapshot is declared outside the block because value below points into its memory and must
  // stay valid until the text is copied. libgit2 hands out such borrowed strings only from a
  // snapshot, not from the live configuration.
  Config snapshot;
  {
    git_config* live_raw = nullptr;
    if (int rc = git_repository_config(&live_raw, repo->get()); rc < 0)
      return errors::fail(git::last_error(rc).io("abriendo git config"));
    Config live(live_raw);
    git_config* snap_raw = nullptr;
    if (int rc = git_config_snapshot(&snap_raw, live.get()); rc < 0)
      return errors::fail(git::last_error(rc).io("abriendo git config"));
    snapshot.reset(snap_raw);
  }
  const std::string key = branch_base_key(branch);
  const char* value = nullptr;
  int rc = git_config_get_string(&value, snapshot.get(), key.c_str());
  if (rc == GIT_ENOTFOUND) return std::optional<std::string>{};
  if (rc < 0) return errors::fail(git::last_error(rc).io("leyendo " + key));
  std::string_view text = value ? std::string_view(value) : std::string_view();
  if (!text::valid_utf8(text))
    return errors::fail(errors::Io{.context = "leyendo " + key, .cause = "the value is not valid UTF-8"});
  // Trimming only decides whether the value is blank; the text returned keeps its own blanks.
  if (text::trim_white_space(text).empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(text));
}

}  // namespace engine::git_ops
