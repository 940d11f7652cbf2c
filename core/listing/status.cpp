/*
 * Counts the modified, staged and untracked entries of a worktree. dirty_counts first runs git
 * status as a child process and streams its output through PorcelainCounter. If that fails for
 * whatever reason, it asks libgit2 and tallies the entries in count_status_entries; only when both
 * fail does it return an error, which carries both causes. count_porcelain_lines feeds the same
 * counter from a stream.
 */
#include "core/listing/status.h"

#include <sys/stat.h>

#include <istream>
#include <optional>

#include "core/git/libgit2.h"
#include "core/platform/process.h"
#include "core/policy_overrides/inspection.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace listing {

namespace fs = std::filesystem;

namespace {

// The short form shown in error values; the arguments really passed are built in counts_from_git.
constexpr std::string_view kStatusCommand = "status --porcelain=v1";
constexpr std::size_t kStderrCap = 65536;
constexpr std::size_t kStdoutChunk = 8192;

bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// An index of this size holds some 6,000 files or more.
constexpr off_t kPreloadIndexBytes = 512 << 10;

// Up to four of these run at once: a preloading thread pool in each costs more than it saves on
// worktrees of a few thousand files, and less than it saves on larger ones.
bool worth_preloading(git_repository& repo) {
  struct stat st{};
  // For a linked worktree this is its own git folder, so the size measured is that of its own
  // index.
  const fs::path index = fs::path(git_repository_path(&repo)) / "index";
  return ::stat(index.c_str(), &st) == 0 && st.st_size >= kPreloadIndexBytes;
}

errors::Result<DirtyStats> counts_from_git(const fs::path& worktree, bool preload, std::chrono::milliseconds limit) {
  namespace proc = platform::process;
  PorcelainCounter counter;
  proc::Command cmd;
  cmd.program = platform::process::program_path("git");
  // --no-renames reports a staged rename as a deletion and an addition, so it counts as two staged
  // entries. With "normal", a folder holding only untracked files is one entry, however many files
  // it has.
  cmd.args = {"-C", worktree.string(), "-c", "core.fsmonitor=false", "-c",
              preload ? "core.preloadIndex=true" : "core.preloadIndex=false",
              "status", "--porcelain=v1", "--untracked-files=normal", "--no-renames"};
  // Keeps status from taking the index lock just to save refreshed file times, which could make
  // another git command in the same worktree fail.
  cmd.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  // The output goes to the counter alone, so memory does not grow with the number of changes.
  cmd.out.keep_bytes = 0;
  cmd.out.chunk_size = kStdoutChunk;
  cmd.out.on_chunk = [&](std::string_view chunk) { counter.feed(chunk); };
  cmd.err.keep_bytes = kStderrCap;
  cmd.err.stop_after_keep = true;
  cmd.time_limit = limit;

  auto run = proc::run(cmd);
  const std::string where = worktree.string();
  if (!run) {
    const char* context = run.error().stage == proc::Failure::Stage::Spawn ? "git status en " : "esperando git status en ";
    return errors::fail(errors::io_error_owned(context + where, run.error().error));
  }
  // Tested before the exit code, which says nothing useful about a process stopped at its limit.
  if (run->timed_out) {
    // The cast drops fractions: a limit of 1500 ms is reported as 1 seconds.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return errors::fail(errors::GitFailed{.command = std::string(kStatusCommand),
                                          .stderr_ = "timed out after " + std::to_string(seconds) + " seconds"});
  }
  if (run->out.callback_failed)
    return errors::fail(errors::Internal{.context = "parser git status", .cause = "stdout reader panicked"});
  if (run->exit_code != 0) {
    std::string err = text::utf8_lossy(run->err.bytes);
    return errors::fail(errors::GitFailed{.command = std::string(kStatusCommand),
                                          .stderr_ = std::string(text::trim_white_space(err))});
  }
  // Git can exit with 0 although reading its output broke off; the counts would then be too low,
  // so this is an error and not a partial result.
  if (run->out.read_error) return errors::fail(errors::io_error_owned("leyendo git status en " + where, run->out.read_error));
  return counter.counts();
}

// The old side names the file even when it has been deleted. The view points into the status list
// and must not outlive it.
std::optional<std::string_view> entry_path(const git_status_entry& e) {
  const git_diff_delta* d = e.index_to_workdir ? e.index_to_workdir : e.head_to_index;
  if (!d || !d->old_file.path) return std::nullopt;
  return std::string_view(d->old_file.path);
}

}  // namespace

// x is the index column and y the worktree column, and one entry can raise two counters: "MM" adds
// one modified and one staged, " M" only modified, "A " only staged. The conflict "UU" adds one
// modified, while "AA" adds one to each.
void PorcelainCounter::count(char x, char y) {
  if (x == '?' && y == '?') {
    ++counts_.untracked;
    return;
  }
  constexpr std::string_view kColumn = " MADRCUT?!";
  if (!one_of(x, kColumn) || !one_of(y, kColumn)) return;
  const bool conflict = x == 'U' || y == 'U' || (x == 'A' && y == 'A');
  if (conflict || one_of(y, "CDMRT")) ++counts_.modified;
  if (one_of(x, "ACDMRT")) ++counts_.staged;
}

// column_ and x_ carry the position over between calls, so a chunk may end anywhere. Feeding " "
// and then "M a.txt" counts one modified, just as in one piece. column_ is 0 or 1 while a status
// letter is awaited and 2 while the rest of the line is skipped.
void PorcelainCounter::feed(std::string_view chunk) {
  std::size_t i = 0;
  while (i < chunk.size()) {
    if (column_ >= 2) {
      std::size_t nl = chunk.find('\n', i);
      // Without a newline in this chunk column_ stays 2, and the next call goes on skipping.
      if (nl == std::string_view::npos) return;
      i = nl + 1;
      column_ = 0;
      continue;
    }
    char ch = chunk[i++];
    if (ch == '\n') {
      column_ = 0;
    } else if (column_ == 0) {
      x_ = ch;
      column_ = 1;
    } else {
      count(x_, ch);
      column_ = 2;
    }
  }
}

std::expected<DirtyStats, std::error_code> count_porcelain_lines(std::istream& in) {
  PorcelainCounter counter;
  char buf[kStdoutChunk];
  while (in) {
    in.read(buf, sizeof buf);
    if (in.bad()) return std::unexpected(std::make_error_code(std::io_errc::stream));
    // The last read usually comes up short and sets the fail bit, yet gcount still tells how many
    // bytes arrived, so they are counted before the loop ends.
    counter.feed(std::string_view(buf, static_cast<std::size_t>(in.gcount())));
  }
  // Catches a stream that was already bad on entry, for which the loop does not run.
  if (in.bad()) return std::unexpected(std::make_error_code(std::io_errc::stream));
  return counter.counts();
}

errors::Result<DirtyStats> dirty_counts(const fs::path& worktree, git_repository& repo,
                                        const StatusOptions& options) {
  auto from_git = counts_from_git(worktree, worth_preloading(repo), options.time_limit);
  if (from_git) return from_git;

  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
  auto list = git::status_list(repo, opts);
  if (!list) {
    errors::CoreError git2 = list.error().io("git2 status en " + std::string(git_repository_path(&repo)));
    return errors::fail(errors::Io{
        .context = "status de " + worktree.string() + " fallo en git y git2",
        .cause = "git: " + errors::fmt_core_error(from_git.error()) + "; git2: " + errors::fmt_core_error(git2)});
  }

  // GIT_STATUS_WT_DELETED is not in this mask, because a deletion must first be compared with the
  // hidden files.
  return count_status_entries(*list->get(), repo,
                              GIT_STATUS_WT_MODIFIED | GIT_STATUS_CONFLICTED | GIT_STATUS_WT_TYPECHANGE |
                                  GIT_STATUS_WT_RENAMED,
                              options.hidden_files ? options.hidden_files
                                                   : HiddenFilesProbe(policy_overrides::inspect_worktree_policy));
}

DirtyStats count_status_entries(git_status_list& list, git_repository& repo, unsigned modified_flags,
                                const HiddenFilesProbe& hidden_files) {
  DirtyStats counts;
  // Filled at the first deletion that needs it and then reused, so the probe runs at most once,
  // and not at all when nothing was deleted.
  std::optional<std::set<std::string>> hidden;
  const std::size_t n = git_status_list_entrycount(&list);
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(&list, i);
    if (!e) continue;
    const unsigned s = e->status;
    if (s & GIT_STATUS_WT_NEW) ++counts.untracked;
    bool modified = s & modified_flags;
    // A file gone from disk counts as modified unless the probe names it as hidden. A path that is
    // not valid UTF-8 is not looked up and counts as modified.
    if (!modified && (s & GIT_STATUS_WT_DELETED)) {
      auto path = entry_path(*e);
      bool is_hidden = false;
      if (path && text::valid_utf8(*path)) {
        if (!hidden) hidden = hidden_files ? hidden_files(repo) : std::set<std::string>{};
        is_hidden = hidden->contains(std::string(*path));
      }
      modified = !is_hidden;
    }
    if (modified) ++counts.modified;
    if (s & (GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED |
             GIT_STATUS_INDEX_TYPECHANGE))
      ++counts.staged;
  }
  return counts;
}

}  // namespace listing
