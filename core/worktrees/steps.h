// The shared road of the git tasks that change a worktree holding uncommitted work (branch update,
// sync from base): numbered step events, the outcome slot filled by the end event, and the task's
// own stash, always found by its commit and never taken as simply the newest entry.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/git_ops.h"
#include "core/errors.h"

namespace worktrees {

// The English display text of an error, as events carry it.
std::string error_text(const errors::CoreError& e);

// Sends the step events of one task and keeps its last end event as the outcome.
class StepReporter {
 public:
  using Push = std::function<void(nlohmann::json)>;
  explicit StepReporter(Push push) : push_(std::move(push)) {}

  void started(std::size_t step_count);
  void step_started(std::size_t idx, std::string_view kind, std::string_view message);
  void log(std::size_t idx, std::string_view line);
  void completed(std::size_t idx);
  void failed(std::size_t idx, std::string_view kind, const errors::CoreError& error, std::string suggestion);
  // An end event ({"type": ...} and its keys): it replaces the outcome, then it is sent.
  void end(nlohmann::json event);
  std::optional<nlohmann::json> outcome() const;

  // git through the runner; on success each answered line becomes a step_log of idx.
  errors::Result<void> run_logged(const std::filesystem::path& worktree, const std::vector<std::string>& args,
                                  std::size_t idx);

 private:
  Push push_;
  mutable std::mutex mu_;
  std::optional<nlohmann::json> outcome_;
};

// `stash list --format=%H`, started as it is: the position of the entry whose commit is sha.
errors::Result<std::optional<std::size_t>> stash_position(const std::filesystem::path& worktree, std::string_view sha);
// "stash@{n}".
std::string stash_ref(std::size_t n);

// Pops the entry of that commit by its position: stash_gone when it is no longer listed, else the
// runner's answer (git keeps the entry when its pop fails).
errors::Result<std::vector<std::string>> pop_stash(const std::filesystem::path& worktree, std::string_view sha);

// A stash push that, when it fails, still names a stash git made before failing.
struct TrackedPush {
  errors::Result<engine::git_ops::StashOutcome> pushed;
  std::optional<std::string> kept;  // only on failure
};
TrackedPush push_stash(const std::filesystem::path& worktree, std::string_view message);

// After a failed step: pops the task's stash back. On success its lines are step_logs of idx; on
// failure one step_log and a warning name the stash that stays saved. Answers whether it came back.
bool restore_stash(StepReporter& reporter, const std::filesystem::path& worktree, std::size_t idx,
                   std::string_view sha, std::string_view task);

// A full hexadecimal object id (40 or 64 digits).
bool full_hex_id(std::string_view id);
// check_failed {label, id} unless the id is full hexadecimal and `rev-parse --verify <id>^{commit}`
// accepts it in the worktree.
errors::Result<void> check_commit_id(const std::filesystem::path& worktree, std::string_view label,
                                     std::string_view id);
// check_failed unless HEAD is exactly `expected` (where the conflicted task left the worktree).
errors::Result<void> check_head_at(const std::filesystem::path& worktree, std::string_view expected);

}  // namespace worktrees
