// The registry of background tasks: numbers them, keeps their state and a bounded history of their
// progress events, announces every change through an EventSink, forgets old ended tasks and gives
// each task body a TaskHandle through which it reports its end exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "core/platform/child_cell.h"

namespace tasks {

enum class TaskStatus : std::uint8_t { Queued, Running, Completed, Failed, Cancelled };
std::string_view status_name(TaskStatus s);
inline bool is_active(TaskStatus s) { return s == TaskStatus::Queued || s == TaskStatus::Running; }

enum class WorkflowTaskOp : std::uint8_t { Create, Retry, Recreate, AddRepo, Clean, Remove, RemoveRepo, Pull };
std::string_view op_name(WorkflowTaskOp op);  // "add_repo"

namespace kind {
using Path = std::filesystem::path;
struct CleanWorktree {
  std::string repo_name, alias;
  Path worktree_path;
};
struct CleanRepo {
  std::string repo_name;
  Path repo_path;
};
struct CloneRepo {
  std::string url;
  std::optional<std::string> name;
};
struct CreateWorktree {
  std::string repo_name, alias;
};
struct RemoveWorktree {
  std::string repo_name;
  Path repo_path;
  std::string alias;
  Path worktree_path;
  std::optional<std::string> delete_branch;
};
struct UpdateBranch {
  std::string repo_name;
  Path repo_path;
  std::string alias, branch;
  Path worktree_path;
};
struct SyncFromBase {
  std::string repo_name;
  Path repo_path;
  std::string alias;
  Path worktree_path;
  std::string base_branch, remote;
};
struct RepairWorktree {
  std::string repo_name;
  Path repo_path;
  std::string alias;
  Path worktree_path;
};
struct MoveWorktree {
  std::string repo_name, alias;
  Path old_dest, dest;
};
struct RenameRepo {
  std::string repo_name, new_name;
  Path repo_path;
};
struct ImportRepoZip {
  std::string zip_name;
};
struct ExportWorktree {
  std::string repo_name, alias;
  Path dest;
};
struct ApplyConfigurator {
  std::string configurator_name;
  std::vector<std::string> target_repo_names;
};
struct Workflow {
  WorkflowTaskOp op = WorkflowTaskOp::Create;
  std::string slug;
  std::vector<std::string> repo_names;
  std::vector<std::string> branch_repo_paths;
  bool all_branches = false;
  bool cleaned_estimate = false;
};
}  // namespace kind

using TaskKind = std::variant<kind::CleanWorktree, kind::CleanRepo, kind::CloneRepo, kind::CreateWorktree,
                              kind::RemoveWorktree, kind::UpdateBranch, kind::SyncFromBase, kind::RepairWorktree,
                              kind::MoveWorktree, kind::RenameRepo, kind::ImportRepoZip, kind::ExportWorktree,
                              kind::ApplyConfigurator, kind::Workflow>;

std::string_view kind_tag(const TaskKind& k);  // "clean_worktree"
// The diagnostic form for log lines: CleanWorktree { repo_name: "a", alias: "b", worktree_path: "/p" }.
std::string debug_kind(const TaskKind& k);
// Whether the end of a task of this kind asks for a policy reconcile pass.
bool requests_reconcile(const TaskKind& k);

// Payloads and outcomes are generic values: their objects keep their keys in ascending byte order,
// whatever order their producer built them in.
using JsonPtr = std::shared_ptr<const nlohmann::json>;

struct TaskInfo {
  std::uint64_t id = 0;
  TaskKind kind;
  TaskStatus status = TaskStatus::Queued;
  std::uint64_t version = 0;
  bool cancellable = false;
  bool cancel_requested = false;
  std::uint64_t created_at_ms = 0;
  std::optional<std::uint64_t> started_at_ms;
  std::optional<std::uint64_t> finished_at_ms;
  std::uint64_t last_seq = 0;
  std::uint64_t dropped_events = 0;
  JsonPtr outcome;  // none: no "outcome" key
  std::optional<errors::CoreError> error;
};

struct TaskEvent {
  std::uint64_t task_id = 0;
  std::uint64_t seq = 0;
  JsonPtr payload;  // never null
};

struct TaskEventPage {
  std::vector<TaskEvent> events;
  std::uint64_t dropped_events = 0;
};

// How the manager (and the policy feature) reach the window. Calls come from any thread, never
// under the manager's lock.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void task_event(const TaskEvent& event) = 0;     // "task-event"
  virtual void task_update(const TaskInfo& snapshot) = 0;  // "task-update"
  virtual void request_policy_reconcile() = 0;
};

// Milliseconds since the Unix epoch by the wall clock; 0 before the epoch.
std::uint64_t now_ms();

// Most events a task keeps besides its first one.
inline constexpr std::size_t kHistoryRing = 1999;
// Ended tasks kept besides the one that ended last.
inline constexpr std::size_t kKeptEnded = 49;

class TaskHandle;

class TaskManager : public std::enable_shared_from_this<TaskManager> {
 public:
  static std::shared_ptr<TaskManager> create(std::shared_ptr<EventSink> sink);

  TaskHandle create_task(TaskKind kind, bool cancellable);
  std::optional<TaskInfo> snapshot(std::uint64_t id) const;
  void mark_running(std::uint64_t id);
  void push_event(std::uint64_t id, nlohmann::json payload, bool replaceable);
  // Use TaskHandle::finish: a task ends once.
  void finish_task(std::uint64_t id, TaskStatus status, JsonPtr outcome, std::optional<errors::CoreError> error);
  std::vector<TaskInfo> list() const;
  TaskEventPage events_after(std::uint64_t id, std::uint64_t after_seq) const;
  // Removes an ended task; an active or unknown one is left alone.
  void remove(std::uint64_t id);
  // Flags a cancellable active task and announces it; answers the child recorded at that moment
  // (0 = none) and its cell, through which the caller ends it after the lock is released.
  struct CancelTarget {
    std::uint32_t pid = 0;
    std::shared_ptr<platform::ChildCell> cell;
  };
  CancelTarget request_cancel(std::uint64_t id);
  // The recorded children of every active task.
  std::vector<CancelTarget> active_children() const;
  std::vector<std::uint32_t> active_child_pids() const;
  std::size_t active_count() const;

  EventSink& sink() const { return *sink_; }

 private:
  explicit TaskManager(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  struct Entry {
    TaskInfo info;
    std::deque<TaskEvent> ring;
    std::optional<TaskEvent> first;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<platform::ChildCell> child;
    std::uint64_t next_seq = 1;
    bool last_replaceable = false;
  };

  std::shared_ptr<EventSink> sink_;
  mutable std::mutex mu_;
  std::map<std::uint64_t, Entry> table_;
  std::atomic<std::uint64_t> counter_{0};
};

// Owned by the job that runs one task body. Destroying it unfinished fails the task with internal.
class TaskHandle {
 public:
  TaskHandle(std::shared_ptr<TaskManager> manager, std::uint64_t id, std::shared_ptr<std::atomic<bool>> cancel,
             std::shared_ptr<platform::ChildCell> child)
      : manager_(std::move(manager)), id_(id), cancel_(std::move(cancel)), child_(std::move(child)) {}
  TaskHandle(TaskHandle&& o) noexcept;
  TaskHandle& operator=(TaskHandle&&) = delete;
  TaskHandle(const TaskHandle&) = delete;
  ~TaskHandle();

  std::uint64_t id() const { return id_; }
  TaskManager& manager() const { return *manager_; }
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  bool cancel_requested() const { return cancel_ && cancel_->load(); }
  const std::shared_ptr<platform::ChildCell>& child_cell() const { return child_; }

  void mark_running() const { manager_->mark_running(id_); }
  void push_event(nlohmann::json payload, bool replaceable = false) const;
  // Ends the task; a second end is discarded.
  void finish(TaskStatus status, JsonPtr outcome, std::optional<errors::CoreError> error);
  bool finished() const { return finished_.load(); }

 private:
  std::shared_ptr<TaskManager> manager_;
  std::uint64_t id_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<platform::ChildCell> child_;
  std::atomic<bool> finished_{false};
};

}  // namespace tasks

namespace events {
// Pushes a progress line as a bare JSON string payload.
void emit_line(tasks::TaskManager& manager, std::uint64_t id, std::string_view text);
}  // namespace events
