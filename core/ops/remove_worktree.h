// Removal of one linked worktree, and on request its branch, as numbered steps with progress events:
// release of its Tralvex target, unlinking of the links inside it, `git worktree remove` with
// retries while a file is in use, when forced the deletion of what git left behind, and
// `git branch -D`. The repository's main worktree is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "core/tralvex/release.h"

namespace ops {

enum class RemoveStepKind : std::uint8_t {
  TralvexRelease,
  UnlinkTopLevel,
  UnlinkNested,
  GitWorktreeRemove,
  CleanupLeftovers,
  GitBranchDelete,
};
std::string_view step_kind_name(RemoveStepKind kind);  // "tralvex_release", ...

namespace remove_event {
struct Started {
  std::filesystem::path dest;
  std::uint32_t step_count = 0;
};
struct StepStarted {
  std::uint32_t idx = 0;
  RemoveStepKind kind = RemoveStepKind::TralvexRelease;
  std::string message;
};
struct StepLog {
  std::uint32_t idx = 0;
  std::string line;
};
struct StepCompleted {
  std::uint32_t idx = 0;
};
struct StepFailed {
  std::uint32_t idx = 0;
  RemoveStepKind kind = RemoveStepKind::TralvexRelease;
  std::string error;
};
struct Completed {
  std::filesystem::path dest;
  std::optional<std::string> branch_delete_error;
};
struct Failed {
  std::string error;
};
}  // namespace remove_event

using RemoveWorktreeEvent =
    std::variant<remove_event::Started, remove_event::StepStarted, remove_event::StepLog, remove_event::StepCompleted,
                 remove_event::StepFailed, remove_event::Completed, remove_event::Failed>;
using RemoveEventSink = std::function<void(const RemoveWorktreeEvent&)>;

// The event as its JSON object, tagged by "type".
nlohmann::json remove_event_to_value(const RemoveWorktreeEvent& event);
// The line a workflow caller shows for an event: a step's message, a log line, or "fallo: " and
// the error of a failed step; none for the other events.
std::optional<std::string> progress_line(const RemoveWorktreeEvent& event);

struct RemoveRequest {
  std::filesystem::path repo{};  // the repository's main worktree
  std::filesystem::path dest{};
  bool force = false;
  std::optional<std::string> branch{};  // deleted after the worktree
  std::optional<tralvex_release::TralvexConfig> tralvex{};
  // Never deleted by the forced recovery, nor any folder that holds it (besides the repository).
  std::optional<std::filesystem::path> work_root{};
};

// The branch deletion error (git's text when the branch could not be deleted), or the error of the
// removal: io, worktree_busy, worktree_synced_by_tralvex, git_failed or check_failed.
errors::Result<std::optional<std::string>> remove_worktree(const RemoveRequest& request, const RemoveEventSink& sink);

}  // namespace ops
