/*
 * Runs git as a child process and turns each outcome into a result or a typed error. run_once
 * makes a single start, run_git repeats it while the index lock is held, and run_git_checked and
 * run_git_lines add the exit code check on top. Both outputs stay raw bytes until a helper decodes
 * them for matching, messages or lines. The state kept between calls is the git version, cached
 * behind a mutex.
 */
#include "core/engine/git_exec.h"

#include <charconv>
#include <mutex>
#include <thread>

#include "core/engine/git_args.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace engine::git_exec {

namespace fs = std::filesystem;
namespace proc = platform::process;

namespace {

// Four starts have three waits between them, so kLockRetryDelays needs kAttempts - 1 entries;
// change both together.
constexpr int kAttempts = 4;

// An empty list gives an empty string, so an error context then ends in a blank: "spawn git ".
std::string first_arg(const std::vector<std::string>& args) { return args.empty() ? std::string() : args.front(); }

// Whole seconds are written as such: 30000 ms gives "30 seconds", while 300 ms and 1500 ms stay
// "300 ms" and "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
  return std::to_string(limit.count()) + " ms";
}

// A non-zero exit is a normal result here; callers judge it. Cancellation and time-out are tested
// before read errors and the exit code, so a run that was ended on purpose is reported as that and
// not by its side effects.
errors::Result<GitResult> run_once(const fs::path& folder, const std::vector<std::string>& args,
                                   const RunOptions& options) {
  proc::Command cmd;
  cmd.program = platform::process::program_path("git");
  cmd.args.reserve(args.size() + 2);
  // -C is an option of git itself and has to stand before the subcommand, so the folder goes in
  // ahead of the caller's arguments.
  cmd.args.push_back("-C");
  cmd.args.push_back(folder.string());
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = options.env;
  // Keeps git's messages untranslated; is_index_lock_failure looks for their English words.
  if (options.c_locale) cmd.env.push_back({"LC_ALL", "C"});
  cmd.time_limit = options.time_limit;
  cmd.cancel = options.cancel;
  cmd.on_start = options.on_start;

  auto run = proc::run(cmd);
  if (!run) {
    if (run.error().stage == proc::Failure::Stage::Spawn)
      return errors::fail(errors::io_error_owned(options.spawn_context.value_or("spawn git " + first_arg(args)),
                                                 run.error().error));
    return errors::fail(errors::io_error_owned("wait git " + first_arg(args), run.error().error));
  }
  if (run->cancelled) return errors::fail(errors::UserAborted{});
  // Reading *cmd.time_limit relies on timed_out being set only for a run that was given a limit.
  if (run->timed_out)
    return errors::fail(
        errors::GitFailed{.command = git_args::join(args), .stderr_ = "timed out after " + limit_text(*cmd.time_limit)});
  if (run->out.read_error) return errors::fail(errors::io_error_owned("read git " + first_arg(args), run->out.read_error));
  if (run->err.read_error) return errors::fail(errors::io_error_owned("read git " + first_arg(args), run->err.read_error));

  GitResult result;
  // A negative exit code stands for a child ended by a signal: signal 9 becomes 137.
  result.exit_code = run->exit_code >= 0 ? static_cast<std::uint32_t>(run->exit_code)
                                         : static_cast<std::uint32_t>(128 + run->signal);
  result.out = std::move(run->out.bytes);
  result.err = std::move(run->err.bytes);
  return result;
}

}  // namespace

// Without the retry, a held index lock comes back from run_git as a plain non-zero result, not as
// GitIndexLocked.
RunOptions direct(std::string spawn_context) {
  RunOptions o;
  o.c_locale = false;
  o.lock_retry = false;
  o.spawn_context = std::move(spawn_context);
  return o;
}

// All three markers must be present, compared in lower case: "Unable to create
// '/r/.git/index.lock': File exists." matches. The separator before index.lock may be either
// slash.
bool is_index_lock_failure(std::string_view err) {
  const std::string lower = text::ascii_lowered(err);
  auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  return has("unable to create") && (has("/index.lock") || has("\\index.lock")) &&
         (has("file exists") || has("another git process"));
}

// For "Unable to create '/r/.git/index.lock': File exists." this gives /r/.git/index.lock.
std::optional<std::string> lock_path_of(std::string_view err) {
  const std::size_t open = err.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = err.find('\'', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(err.substr(open + 1, close - open - 1));
}

// The loop ends only through its returns. Each attempt is a new process with the same options, so
// the time limit counts per attempt and on_start is called again for each process.
errors::Result<GitResult> run_git(const fs::path& folder, const std::vector<std::string>& args,
                                  const RunOptions& options) {
  for (int attempt = 1;; ++attempt) {
    auto result = run_once(folder, args, options);
    if (!result || result->success() || !options.lock_retry) return result;
    const std::string err = text::utf8_lossy(result->err);
    if (!is_index_lock_failure(err)) return result;
    // Checked before the sleep, so no wait follows the last attempt and the index below stays
    // within 0 to 2.
    if (attempt == kAttempts)
      return errors::fail(errors::GitIndexLocked{.command = git_args::join(args), .lock_path = lock_path_of(err)});
    // Attempts 1, 2 and 3 wait 150, 350 and 700 ms, 1200 ms in all when the lock is never
    // released.
    std::this_thread::sleep_for(kLockRetryDelays[attempt - 1]);
  }
}

errors::CoreError git_failed(std::string command, std::string_view err_bytes) {
  return errors::GitFailed{.command = std::move(command), .stderr_ = decoded_trimmed(err_bytes)};
}

errors::CoreError git_failed(const std::vector<std::string>& args, std::string_view err_bytes) {
  return git_failed(git_args::join(args), err_bytes);
}

errors::Result<void> run_git_checked(const fs::path& folder, const std::vector<std::string>& args,
                                     const RunOptions& options) {
  auto result = run_git(folder, args, options);
  if (!result) return errors::fail(std::move(result.error()));
  if (!result->success()) return errors::fail(git_failed(args, result->err));
  return {};
}

// On failure only standard error reaches the caller, inside the error; standard output is dropped.
errors::Result<std::vector<std::string>> run_git_lines(const fs::path& folder, const std::vector<std::string>& args,
                                                       const RunOptions& options) {
  auto result = run_git(folder, args, options);
  if (!result) return errors::fail(std::move(result.error()));
  if (!result->success()) return errors::fail(git_failed(args, result->err));
  return result_lines(*result);
}

std::string decoded_trimmed(std::string_view bytes) {
  const std::string text = text::utf8_lossy(bytes);
  return std::string(text::trim_white_space(text));
}

std::vector<std::string> output_lines(std::string_view bytes) {
  const std::string text = text::utf8_lossy(bytes);
  std::vector<std::string> lines;
  // rest and line are views into text, so text has to live through the loop; emplace_back copies
  // what is kept.
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Only a "\r" that stood before a "\n" is part of the line ending; an unterminated last line
    // "b\r" keeps it.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trimming serves the blank test alone. The line is stored with its own blanks, so " x " stays
    // " x ".
    if (!text::trim_white_space(line).empty()) lines.emplace_back(line);
  }
  return lines;
}

// The outputs are split separately, so an unterminated last line of the first never joins the
// first line of the second.
std::vector<std::string> result_lines(const GitResult& result) {
  std::vector<std::string> lines = output_lines(result.out);
  std::vector<std::string> err = output_lines(result.err);
  lines.insert(lines.end(), std::make_move_iterator(err.begin()), std::make_move_iterator(err.end()));
  return lines;
}

// The prefix may stand anywhere in the text, and whatever follows the numbers is ignored. Parts
// that are not there count 0: "git version 3.0" gives 3.0.0.
std::optional<GitVersion> parse_version(std::string_view text) {
  constexpr std::string_view kPrefix = "git version ";
  const std::size_t at = text.find(kPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kPrefix.size());
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parts[i]);
    // After a dot a minor number is required, so "2.x" gives none, but an unreadable patch is left
    // at 0: "2.42.rc1" gives 2.42.0.
    if (ec != std::errc()) {
      if (i < 2) return std::nullopt;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(p - rest.data()));
    if (rest.empty() || rest.front() != '.') break;
    rest.remove_prefix(1);
  }
  return GitVersion{parts[0], parts[1], parts[2]};
}

std::optional<GitVersion> git_version() {
  static std::mutex mutex;
  static std::optional<GitVersion> cached;
  // Held while git runs, so threads asking at the same time wait for one answer instead of each
  // starting a process; the time limit below bounds that wait.
  std::lock_guard lock(mutex);
  if (cached) return cached;
  proc::Command cmd;
  cmd.program = platform::process::program_path("git");
  cmd.args = {"--version"};
  cmd.env = {{"LC_ALL", "C"}};
  cmd.time_limit = std::chrono::seconds(30);
  auto run = proc::run(cmd);
  if (!run || !run->success()) return std::nullopt;
  // Text that does not parse leaves cached empty, so the next call starts git again.
  cached = parse_version(run->out.bytes);
  return cached;
}

// An unknown version answers false, which keeps callers off the newer option.
bool has_pack_refs_include() {
  auto v = git_version();
  return v && v->at_least(2, 42);
}

}  // namespace engine::git_exec
