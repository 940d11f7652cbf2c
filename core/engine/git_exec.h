// The one way the program runs the git executable: `git -C <folder> <args...>` through the
// child-process layer (argument list, no shell, both outputs drained by reader threads, time limits
// and cancellation end the whole process group). By default git runs with LC_ALL=C and the run is
// retried while another git process holds the repository's index.lock; direct() drops both for the
// read-only queries that start git as it is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/platform/process.h"

namespace engine::git_exec {

struct GitResult {
  std::uint32_t exit_code = 0;  // success is exactly 0; a child ended by a signal gives 128 + signal
  std::string out;              // standard output, complete and undecoded
  std::string err;              // standard error, complete and undecoded
  bool success() const { return exit_code == 0; }
};

struct RunOptions {
  bool c_locale = true;    // LC_ALL=C
  bool lock_retry = true;  // retry while index.lock is held
  std::vector<platform::process::EnvChange> env;
  // Ends the whole process group; the run then fails with git_failed "timed out after ...".
  std::optional<std::chrono::milliseconds> time_limit;
  // Ends the whole process group when set; the run then fails with user_aborted.
  const std::atomic<bool>* cancel = nullptr;
  // Called with each started git process (for example to let a task end it).
  std::function<void(const platform::process::ChildHandle&)> on_start;
  // The io context of a start failure; default "spawn git " + the first argument.
  std::optional<std::string> spawn_context;
};

// Options of a git process started as it is: no LC_ALL, no lock retry.
RunOptions direct(std::string spawn_context);

// Retry schedule of the lock case: the waits after the first, second and third failing attempt.
inline constexpr std::chrono::milliseconds kLockRetryDelays[] = {std::chrono::milliseconds(150),
                                                                 std::chrono::milliseconds(350),
                                                                 std::chrono::milliseconds(700)};

// The raw result; a non-zero exit (other than a lock still held after the last retry) is not an
// error here. Errors: io "spawn git <first>" when git cannot start, git_index_locked.
errors::Result<GitResult> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                  const RunOptions& options = {});
// Exit 0 or git_failed {command, trimmed stderr}.
errors::Result<void> run_git_checked(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                     const RunOptions& options = {});
// Exit 0: the non-blank lines of standard output, then those of standard error; else git_failed.
errors::Result<std::vector<std::string>> run_git_lines(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& args,
                                                       const RunOptions& options = {});

// git_failed {args joined with blanks, stderr decoded and trimmed}.
errors::CoreError git_failed(const std::vector<std::string>& args, std::string_view err_bytes);
errors::CoreError git_failed(std::string command, std::string_view err_bytes);
// Text decoded as UTF-8 (invalid sequences replaced) and trimmed of white space.
std::string decoded_trimmed(std::string_view bytes);
// Lines cut at "\n" (a "\r" before it goes with it; an unterminated last line counts); lines of only
// white space are dropped; decoded as UTF-8 with replacement.
std::vector<std::string> output_lines(std::string_view bytes);
// The lines of both outputs of a result: standard output's first.
std::vector<std::string> result_lines(const GitResult& result);

// Whether a decoded standard error is git's "index.lock exists" failure.
bool is_index_lock_failure(std::string_view err);
// The text between the first two apostrophes; none with fewer than two.
std::optional<std::string> lock_path_of(std::string_view err);

struct GitVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  bool at_least(int maj, int min) const { return major > maj || (major == maj && minor >= min); }
};
// "git version 2.39.5" -> 2.39.5.
std::optional<GitVersion> parse_version(std::string_view text);
// The version of the git on PATH, asked once; none when it cannot be learned (asked again later).
std::optional<GitVersion> git_version();
// `pack-refs --include` and `worktree add --orphan` came with git 2.42.
bool has_pack_refs_include();

}  // namespace engine::git_exec
