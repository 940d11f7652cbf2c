/*
 * Joins a worktree's ahead/behind counts with its dirty counts, and turns the result into JSON.
 * Both halves work on the one repository handle in `worktree`, and each is timed for the log line
 * written on success.
 */
#include "core/listing/worktree_status.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/git/libgit2.h"
#include "core/listing/inspect.h"
#include "core/logging.h"
#include "core/text/utf8.h"

namespace listing {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::string_view kTarget = "korvane_core::listing";

// The steady clock keeps durations right when the system time is changed.
std::int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}
}  // namespace

std::expected<nlohmann::ordered_json, std::string> to_json(const WorktreeStatus& s) {
  // Checked first because nlohmann's default dump throws on strings that are not UTF-8.
  if (!text::valid_utf8(s.path.native())) return std::unexpected(std::string(errors::kInvalidPathUtf8));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = s.path.native();
  j["ahead"] = s.ahead;
  j["behind"] = s.behind;
  j["dirty"] = to_json(s.dirty);
  return j;
}

errors::Result<WorktreeStatus> inspect_worktree_status(const fs::path& repo_path, MemberWorktree& worktree,
                                                       const StatusOptions& options) {
  const auto start = Clock::now();
  WorktreeStatus out;
  out.path = worktree.path;
  // Dereferenced unchecked: the caller must pass a worktree whose repository is open.
  git_repository& repo = *worktree.repo;

  const auto head_start = Clock::now();
  const auto counts = head_info(repo);
  out.ahead = counts.ahead;
  out.behind = counts.behind;
  const std::int64_t head_ms = ms_since(head_start);

  const auto dirty_start = Clock::now();
  auto dirty = dirty_counts(out.path, repo, options);
  // Returns before the log call, so the "ok" line appears only when both halves have finished.
  if (!dirty) return errors::fail(std::move(dirty.error()));
  out.dirty = *dirty;

  logging::info(kTarget, "inspect_worktree_status ok",
                {{"repo", repo_path.string()},
                 {"worktree", out.path.string()},
                 {"elapsed_ms", ms_since(start)},
                 {"head_ms", head_ms},
                 {"dirty_ms", ms_since(dirty_start)}});
  return out;
}

}  // namespace listing
