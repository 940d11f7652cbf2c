/*
 * Holds the background tasks in one table behind one mutex and reports changes to an event sink. A
 * task is entered as queued, collects events numbered from 1, and ends through its handle, whose
 * flag lets one end through. The announcing methods change and copy a record under the lock, then
 * call the sink after releasing it, so a sink may read the manager back. Calls from several
 * threads can therefore reach it out of order; version and event number tell which is newer.
 * Ending a task also prunes older ended ones and logs the outcome.
 */
#include "desktop/tasks/task_manager.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/logging.h"

namespace tasks {
namespace {

constexpr std::string_view kLogTarget = "korvane_manager_lib::tasks";

// Builds one record as text, such as ImportRepoZip { zip_name: "a.zip" }. Call open once, then the
// field methods in the wanted order, then close. The first flag is not reset, so a second record
// needs a new writer.
struct DebugWriter {
  std::string out;
  bool first = true;
  void open(std::string_view name) {
    out += name;
    out += " { ";
  }
  // Puts the separator before each field but the first, so no trailing comma has to be removed in
  // close. A caller may use it alone and append an unquoted value to out itself.
  void key(std::string_view k) {
    if (!first) out += ", ";
    first = false;
    out += k;
    out += ": ";
  }
  void text(std::string_view k, const std::string& v) {
    key(k);
    out += errors::quoted(v);
  }
  void path(std::string_view k, const std::filesystem::path& v) {
    key(k);
    out += errors::quoted(v.native());
  }
  void opt(std::string_view k, const std::optional<std::string>& v) {
    key(k);
    if (v) out += "Some(" + errors::quoted(*v) + ")";
    else out += "None";
  }
  // The commas between items depend on the index, not on the first flag, which counts fields. An
  // empty vector gives [].
  void list(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += errors::quoted(v[i]);
    }
    out += ']';
  }
  void flag(std::string_view k, bool v) {
    key(k);
    out += v ? "true" : "false";
  }
  // Moves the text out, so the writer is used up after this call.
  std::string close() {
    out += " }";
    return std::move(out);
  }
};

// The capitalised spelling for the log text; op_name gives the snake-case one. A new enumerator
// needs a case in both switches.
std::string_view op_variant(WorkflowTaskOp op) {
  switch (op) {
    case WorkflowTaskOp::Create: return "Create";
    case WorkflowTaskOp::Retry: return "Retry";
    case WorkflowTaskOp::Recreate: return "Recreate";
    case WorkflowTaskOp::AddRepo: return "AddRepo";
    case WorkflowTaskOp::Clean: return "Clean";
    case WorkflowTaskOp::Remove: return "Remove";
    case WorkflowTaskOp::RemoveRepo: return "RemoveRepo";
    case WorkflowTaskOp::Pull: return "Pull";
  }
  // Reached just for a value outside the enumerators. With no default label above, a compiler that
  // warns about switches can still point out an enumerator without a case.
  return "Create";
}

}  // namespace

std::string_view status_name(TaskStatus s) {
  switch (s) {
    case TaskStatus::Queued: return "queued";
    case TaskStatus::Running: return "running";
    case TaskStatus::Completed: return "completed";
    case TaskStatus::Failed: return "failed";
    case TaskStatus::Cancelled: return "cancelled";
  }
  return "queued";
}

std::string_view op_name(WorkflowTaskOp op) {
  switch (op) {
    case WorkflowTaskOp::Create: return "create";
    case WorkflowTaskOp::Retry: return "retry";
    case WorkflowTaskOp::Recreate: return "recreate";
    case WorkflowTaskOp::AddRepo: return "add_repo";
    case WorkflowTaskOp::Clean: return "clean";
    case WorkflowTaskOp::Remove: return "remove";
    case WorkflowTaskOp::RemoveRepo: return "remove_repo";
    case WorkflowTaskOp::Pull: return "pull";
  }
  return "create";
}

std::string_view kind_tag(const TaskKind& k) {
  // Looked up by the variant's index, so the order must match the alternatives of TaskKind: a
  // CloneRepo has index 2 and gives "clone_repo". An alternative added or moved there needs the
  // same change here.
  static constexpr std::string_view kTags[] = {
      "clean_worktree", "clean_repo",     "clone_repo",      "create_worktree", "remove_worktree",
      "update_branch",  "sync_from_base", "repair_worktree", "move_worktree",   "rename_repo",
      "import_repo_zip", "export_worktree", "apply_configurator", "workflow"};
  return kTags[k.index()];
}

// The visitor is compiled once for each alternative, and if constexpr keeps just the branch that
// fits, so a branch may name fields which other kinds lack. Fields are written in the order the
// structs declare them.
std::string debug_kind(const TaskKind& k) {
  DebugWriter w;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, kind::CleanWorktree>) {
          w.open("CleanWorktree");
          // The comma operator evaluates from left to right, which fixes the order of the fields
          // in the text.
          w.text("repo_name", v.repo_name), w.text("alias", v.alias), w.path("worktree_path", v.worktree_path);
        } else if constexpr (std::is_same_v<T, kind::CleanRepo>) {
          w.open("CleanRepo");
          w.text("repo_name", v.repo_name), w.path("repo_path", v.repo_path);
        } else if constexpr (std::is_same_v<T, kind::CloneRepo>) {
          w.open("CloneRepo");
          w.text("url", v.url), w.opt("name", v.name);
        } else if constexpr (std::is_same_v<T, kind::CreateWorktree>) {
          w.open("CreateWorktree");
          w.text("repo_name", v.repo_name), w.text("alias", v.alias);
        } else if constexpr (std::is_same_v<T, kind::RemoveWorktree>) {
          w.open("RemoveWorktree");
          w.text("repo_name", v.repo_name), w.path("repo_path", v.repo_path), w.text("alias", v.alias);
          w.path("worktree_path", v.worktree_path), w.opt("delete_branch", v.delete_branch);
        } else if constexpr (std::is_same_v<T, kind::UpdateBranch>) {
          w.open("UpdateBranch");
          w.text("repo_name", v.repo_name), w.path("repo_path", v.repo_path), w.text("alias", v.alias);
          w.text("branch", v.branch), w.path("worktree_path", v.worktree_path);
        } else if constexpr (std::is_same_v<T, kind::SyncFromBase>) {
          w.open("SyncFromBase");
          w.text("repo_name", v.repo_name), w.path("repo_path", v.repo_path), w.text("alias", v.alias);
          w.path("worktree_path", v.worktree_path), w.text("base_branch", v.base_branch), w.text("remote", v.remote);
        } else if constexpr (std::is_same_v<T, kind::RepairWorktree>) {
          w.open("RepairWorktree");
          w.text("repo_name", v.repo_name), w.path("repo_path", v.repo_path), w.text("alias", v.alias);
          w.path("worktree_path", v.worktree_path);
        } else if constexpr (std::is_same_v<T, kind::MoveWorktree>) {
          w.open("MoveWorktree");
          w.text("repo_name", v.repo_name), w.text("alias", v.alias), w.path("old_dest", v.old_dest);
          w.path("dest", v.dest);
        } else if constexpr (std::is_same_v<T, kind::RenameRepo>) {
          w.open("RenameRepo");
          w.text("repo_name", v.repo_name), w.text("new_name", v.new_name), w.path("repo_path", v.repo_path);
        } else if constexpr (std::is_same_v<T, kind::ImportRepoZip>) {
          w.open("ImportRepoZip");
          w.text("zip_name", v.zip_name);
        } else if constexpr (std::is_same_v<T, kind::ExportWorktree>) {
          w.open("ExportWorktree");
          w.text("repo_name", v.repo_name), w.text("alias", v.alias), w.path("dest", v.dest);
        } else if constexpr (std::is_same_v<T, kind::ApplyConfigurator>) {
          w.open("ApplyConfigurator");
          w.text("configurator_name", v.configurator_name), w.list("target_repo_names", v.target_repo_names);
        } else {
          // The last branch takes whatever matched none above, which today is Workflow alone. A
          // new kind without its own branch would land here and fail to compile unless it had
          // these same fields.
          w.open("Workflow");
          // The op is an enumerator and goes in without quotes, so it is appended directly after
          // key() instead of through text().
          w.key("op");
          w.out += op_variant(v.op);
          w.text("slug", v.slug), w.list("repo_names", v.repo_names), w.list("branch_repo_paths", v.branch_repo_paths);
          w.flag("all_branches", v.all_branches), w.flag("cleaned_estimate", v.cleaned_estimate);
        }
      },
      k);
  return w.close();
}

// Kinds not named here answer true, so a new kind asks for a pass unless it is added. The status
// plays no part: a failed or cancelled task asks as well.
bool requests_reconcile(const TaskKind& k) {
  if (std::holds_alternative<kind::CleanWorktree>(k) || std::holds_alternative<kind::CleanRepo>(k) ||
      std::holds_alternative<kind::ExportWorktree>(k) || std::holds_alternative<kind::ApplyConfigurator>(k))
    return false;
  // For a workflow the operation decides: Clean answers false, Pull and the others true.
  if (auto* w = std::get_if<kind::Workflow>(&k)) return w->op != WorkflowTaskOp::Clean;
  return true;
}

// Reads the wall clock, which can be set back between two calls, so a later reading may be smaller
// than an earlier one. Code that subtracts two of them must check their order first.
std::uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Without this test a negative count would turn into a huge unsigned number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The constructor is private, so std::make_shared could not reach it. The manager has to be owned
// by a shared_ptr because create_task calls shared_from_this, which throws otherwise.
std::shared_ptr<TaskManager> TaskManager::create(std::shared_ptr<EventSink> sink) {
  return std::shared_ptr<TaskManager>(new TaskManager(std::move(sink)));
}

TaskHandle TaskManager::create_task(TaskKind kind, bool cancellable) {
  // fetch_add returns the value before the addition, so the first task gets id 1. Ids are not
  // handed out again after a task is erased.
  const std::uint64_t id = counter_.fetch_add(1) + 1;
  // The flag and the child cell are shared by the table entry and the handle, so the handle can go
  // on using both after the entry is erased.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto child = std::make_shared<platform::ChildCell>();
  TaskInfo snap;
  {
    std::lock_guard lk(mu_);
    Entry e;
    e.info.id = id;
    e.info.kind = std::move(kind);
    e.info.status = TaskStatus::Queued;
    e.info.cancellable = cancellable;
    e.info.created_at_ms = now_ms();
    e.info.version = 1;
    e.cancel = cancel;
    e.child = child;
    // Must be copied before the next line, which moves the entry into the table.
    snap = e.info;
    table_.emplace(id, std::move(e));
  }
  // Sent before the handle is returned, so the creation with version 1 is announced before
  // anything the task body does through that handle.
  sink_->task_update(snap);
  return TaskHandle(shared_from_this(), id, std::move(cancel), std::move(child));
}

// Answers a copy that later changes do not touch; nullopt when the id was not given out, was
// pruned or was removed.
std::optional<TaskInfo> TaskManager::snapshot(std::uint64_t id) const {
  std::lock_guard lk(mu_);
  auto it = table_.find(id);
  if (it == table_.end()) return std::nullopt;
  return it->second.info;
}

void TaskManager::mark_running(std::uint64_t id) {
  TaskInfo snap;
  {
    std::lock_guard lk(mu_);
    auto it = table_.find(id);
    if (it == table_.end()) return;
    TaskInfo& info = it->second.info;
    // Just a queued task changes state here, so a repeated call keeps the first start time and a
    // late one cannot revive an ended task. The version still grows and an update is still sent.
    if (info.status == TaskStatus::Queued) {
      info.status = TaskStatus::Running;
      info.started_at_ms = now_ms();
    }
    ++info.version;
    snap = info;
  }
  sink_->task_update(snap);
}

void TaskManager::push_event(std::uint64_t id, nlohmann::json payload, bool replaceable) {
  // Built before the lock is taken. The history, the sink's event and the pages read later all
  // share this one immutable value.
  auto shared = std::make_shared<const nlohmann::json>(std::move(payload));
  TaskEvent ev;
  std::optional<TaskInfo> drop_snap;
  {
    std::lock_guard lk(mu_);
    auto it = table_.find(id);
    if (it == table_.end()) return;
    Entry& e = it->second;
    // The number is used up even when the event replaces another one, so the stored numbers may
    // have gaps but still ascend.
    const std::uint64_t seq = e.next_seq++;
    // Two replaceable events in a row leave just the newer: after numbers 2, 3 and 4 the ring
    // holds 4. The ring is empty while the task's first event is the only one, and that event is
    // not replaced. A replaced event does not count as dropped.
    if (replaceable && e.last_replaceable && !e.ring.empty()) e.ring.pop_back();
    e.last_replaceable = replaceable;
    ev = TaskEvent{id, seq, std::move(shared)};
    bool dropped = false;
    // The first event lives outside the ring, so trimming cannot reach it.
    if (!e.first) {
      e.first = ev;
    } else {
      e.ring.push_back(ev);
      // With 2001 plain events, number 1 is held apart and 2 to 2001 make 2000 ring entries. That
      // is one above 1999, so number 2 goes and the drop count becomes 1.
      while (e.ring.size() > kHistoryRing) {
        e.ring.pop_front();
        ++e.info.dropped_events;
        dropped = true;
      }
    }
    e.info.last_seq = seq;
    // Announces drops 1, 100, 200 and so on, not each one. The dropped flag is needed because a
    // replacing event drops nothing: while the count stood at 100, each such event would otherwise
    // send another update.
    if (dropped && (e.info.dropped_events == 1 || e.info.dropped_events % 100 == 0)) {
      ++e.info.version;
      drop_snap = e.info;
    }
  }
  // The event goes out before the update about the drop it caused.
  sink_->task_event(ev);
  if (drop_snap) sink_->task_update(*drop_snap);
}

// Stores the end, prunes, logs, then tells the sink. It does not check for an earlier end itself;
// the handle's finished flag does that.
void TaskManager::finish_task(std::uint64_t id, TaskStatus status, JsonPtr outcome,
                              std::optional<errors::CoreError> error) {
  TaskInfo snap;
  {
    std::lock_guard lk(mu_);
    auto it = table_.find(id);
    if (it == table_.end()) return;
    TaskInfo& info = it->second.info;
    info.status = status;
    info.finished_at_ms = now_ms();
    info.outcome = std::move(outcome);
    info.error = std::move(error);
    ++info.version;
    snap = info;

    // The task ending now is left out, so it survives its own pruning. Pairs of end time and id
    // sort by oldest end first, and by lower id for ends in the same millisecond.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ended;
    for (const auto& [tid, e] : table_) {
      if (tid != id && !is_active(e.info.status)) ended.emplace_back(e.info.finished_at_ms.value_or(0), tid);
    }
    // Also keeps the unsigned subtraction below from wrapping. With 50 other ended tasks, 50 - 49
    // = 1 is erased, which leaves 50 ended tasks with the current one.
    if (ended.size() > kKeptEnded) {
      std::sort(ended.begin(), ended.end());
      for (size_t i = 0; i < ended.size() - kKeptEnded; ++i) table_.erase(ended[i].second);
    }
  }

  const std::string kind_text = debug_kind(snap.kind);
  switch (status) {
    case TaskStatus::Completed: {
      std::uint64_t duration = 0;
      // The duration stays 0 when the task was never marked running or when the clock was set back
      // in between.
      if (snap.started_at_ms && snap.finished_at_ms && *snap.finished_at_ms >= *snap.started_at_ms)
        duration = *snap.finished_at_ms - *snap.started_at_ms;
      logging::info(kLogTarget, "task completed",
                    {{"task_id", snap.id}, {"snapshot.kind", kind_text}, {"duration_ms", duration}});
      break;
    }
    case TaskStatus::Cancelled:
      logging::info(kLogTarget, "task cancelled", {{"task_id", snap.id}, {"snapshot.kind", kind_text}});
      break;
    case TaskStatus::Failed: {
      std::string err = snap.error ? "Some(" + errors::debug_core_error(*snap.error) + ")" : "None";
      logging::error(kLogTarget, "task failed", {{"task_id", snap.id}, {"snapshot.kind", kind_text}, {"error", err}});
      break;
    }
    // A status that is not an end writes no log line, but the update below is still sent.
    default: break;
  }

  sink_->task_update(snap);
  // Asked for after the update, so the sink has heard of the end by the time the pass is
  // requested.
  if (requests_reconcile(snap.kind)) sink_->request_policy_reconcile();
}

// The map is ordered by id, so the copies come out in ascending id order.
std::vector<TaskInfo> TaskManager::list() const {
  std::lock_guard lk(mu_);
  std::vector<TaskInfo> out;
  out.reserve(table_.size());
  for (const auto& [id, e] : table_) out.push_back(e.info);
  return out;
}

TaskEventPage TaskManager::events_after(std::uint64_t id, std::uint64_t after_seq) const {
  TaskEventPage page;
  std::lock_guard lk(mu_);
  auto it = table_.find(id);
  // An unknown id gives an empty page with a drop count of 0, not an error.
  if (it == table_.end()) return page;
  const Entry& e = it->second;
  // Checked apart because the ring does not contain it. Its number is lower than any in the ring,
  // so putting it in front keeps the page ascending.
  if (e.first && e.first->seq > after_seq) page.events.push_back(*e.first);
  // The ring is ordered by seq: skip what the caller has seen.
  auto from = std::upper_bound(e.ring.begin(), e.ring.end(), after_seq,
                               [](std::uint64_t s, const TaskEvent& ev) { return s < ev.seq; });
  // With events 1, 2 and 3 and after_seq 1, the first event is skipped and the search stops at 2,
  // so 2 and 3 are returned. Gaps in the numbers do no harm.
  page.events.insert(page.events.end(), from, e.ring.end());
  // The total for the task, not the number missing from this page.
  page.dropped_events = e.info.dropped_events;
  return page;
}

// Erases without telling the sink. Calls made later through the task's handle find no entry and
// return.
void TaskManager::remove(std::uint64_t id) {
  std::lock_guard lk(mu_);
  auto it = table_.find(id);
  if (it != table_.end() && !is_active(it->second.info.status)) table_.erase(it);
}

// Leaves the status as it is: the task body has to notice the flag and report its own end. An
// unknown, ended or not cancellable task gives pid 0, no cell and no update.
TaskManager::CancelTarget TaskManager::request_cancel(std::uint64_t id) {
  TaskInfo snap;
  CancelTarget target;
  {
    std::lock_guard lk(mu_);
    auto it = table_.find(id);
    if (it == table_.end()) return {};
    Entry& e = it->second;
    if (!e.info.cancellable || !is_active(e.info.status)) return {};
    // Set before the child is read. A child recorded after that read is missing from the answer,
    // so the body has to look at the flag itself.
    e.cancel->store(true);
    e.info.cancel_requested = true;
    ++e.info.version;
    snap = e.info;
    target.pid = e.child->load();
    if (target.pid) target.cell = e.child;
  }
  sink_->task_update(snap);
  return target;
}

std::vector<TaskManager::CancelTarget> TaskManager::active_children() const {
  std::vector<CancelTarget> out;
  std::lock_guard lk(mu_);
  for (const auto& [id, e] : table_) {
    if (!is_active(e.info.status)) continue;
    std::uint32_t pid = e.child->load();
    // Active tasks without a recorded child are left out, so each answered pid is nonzero.
    if (pid) out.push_back(CancelTarget{pid, e.child});
  }
  return out;
}

std::vector<std::uint32_t> TaskManager::active_child_pids() const {
  std::vector<std::uint32_t> out;
  // Takes no lock here: active_children locks the same non-recursive mutex, and holding it already
  // would deadlock.
  for (const CancelTarget& t : active_children()) out.push_back(t.pid);
  return out;
}

std::size_t TaskManager::active_count() const {
  std::lock_guard lk(mu_);
  return static_cast<std::size_t>(
      std::count_if(table_.begin(), table_.end(), [](const auto& kv) { return is_active(kv.second.info.status); }));
}

// Marks the source finished while taking over its earlier state, so exactly one of the two handles
// still has an end to report. This is what lets handles be kept in a growing vector.
TaskHandle::TaskHandle(TaskHandle&& o) noexcept
    : manager_(std::move(o.manager_)),
      id_(o.id_),
      cancel_(std::move(o.cancel_)),
      child_(std::move(o.child_)),
      finished_(o.finished_.exchange(true)) {}

TaskHandle::~TaskHandle() {
  // A moved-from handle has no manager and a finished one has already reported. Any other is still
  // open, for instance when an exception unwinds the body, and its task is recorded as failed.
  if (!manager_ || finished_.exchange(true)) return;
  manager_->finish_task(id_, TaskStatus::Failed, nullptr,
                        errors::Internal{.context = "background task dropped without finishing",
                                         .cause = "the task body panicked or returned without calling finish"});
}

void TaskHandle::push_event(nlohmann::json payload, bool replaceable) const {
  // Needs a handle that has not been moved from, since the manager pointer is used unchecked.
  manager_->push_event(id_, std::move(payload), replaceable);
}

void TaskHandle::finish(TaskStatus status, JsonPtr outcome, std::optional<errors::CoreError> error) {
  // The exchange is atomic, so of two threads ending the task at once just one passes. A
  // moved-from handle counts as finished and returns before its null manager is used.
  if (finished_.exchange(true)) return;
  manager_->finish_task(id_, status, std::move(outcome), std::move(error));
}

}  // namespace tasks

namespace events {
void emit_line(tasks::TaskManager& manager, std::uint64_t id, std::string_view text) {
  // Not replaceable, so a replaceable event that follows is added after the line and does not take
  // its place.
  manager.push_event(id, nlohmann::json(std::string(text)), false);
}
}  // namespace events
