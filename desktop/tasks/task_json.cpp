/*
 * Appends tasks, events and lists of them as compact JSON directly to the caller's string, without
 * building a JSON tree first. write_task_info opens the object by hand and adds the remaining
 * members through Obj, with the kind's own fields placed flat beside "kind". The one state carried
 * along is Obj's status, which keeps the first failure while writing goes on. After an error the
 * string may hold incomplete JSON, so callers have to discard it.
 */
#include "desktop/tasks/task_json.h"

#include <nlohmann/json.hpp>

#include "core/json/write.h"

namespace tasks {
namespace {

using Out = std::expected<void, std::string>;

// Holds a reference to the output, so calls through Obj and direct appends to the same string may
// be mixed as long as their order is right.
struct Obj {
  std::string& out;
  Out status{};
  // Starts with a comma in every case, so the first member of an object must be written by hand
  // before. key("alias") appends ,"alias": and leaves the value to the caller. The name is not
  // escaped and must be plain text.
  void key(std::string_view k) {
    out += ',';
    out += '"';
    out += k;
    out += "\":";
  }
  void text(std::string_view k, const std::string& v) {
    key(k);
    json_write::append_string_lossy(out, v);
  }
  void path(std::string_view k, const std::filesystem::path& v) {
    key(k);
    // After a failure further paths are no longer written, so the first error is the one reported.
    if (status) status = json_write::append_path(out, v);
  }
  void opt(std::string_view k, const std::optional<std::string>& v) {
    key(k);
    // An absent value is written as null, so the member is present either way.
    if (v) json_write::append_string_lossy(out, *v);
    else out += "null";
  }
  void list(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      // The comma goes before every element but the first: "a" and "b" give ["a","b"], an empty
      // vector gives [].
      if (i) out += ',';
      json_write::append_string_lossy(out, v[i]);
    }
    out += ']';
  }
  void flag(std::string_view k, bool v) {
    key(k);
    json_write::append_bool(out, v);
  }
  void num(std::string_view k, std::uint64_t v) {
    key(k);
    json_write::append_u64(out, v);
  }
  void opt_num(std::string_view k, const std::optional<std::uint64_t>& v) {
    key(k);
    if (v) json_write::append_u64(out, *v);
    else out += "null";
  }
};

void write_kind_fields(Obj& o, const TaskKind& k) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The branches choose by type at compile time. The order of the calls is the order of the
        // members in the output.
        if constexpr (std::is_same_v<T, kind::CleanWorktree>) {
          o.text("repo_name", v.repo_name), o.text("alias", v.alias), o.path("worktree_path", v.worktree_path);
        } else if constexpr (std::is_same_v<T, kind::CleanRepo>) {
          o.text("repo_name", v.repo_name), o.path("repo_path", v.repo_path);
        } else if constexpr (std::is_same_v<T, kind::CloneRepo>) {
          o.text("url", v.url), o.opt("name", v.name);
        } else if constexpr (std::is_same_v<T, kind::CreateWorktree>) {
          o.text("repo_name", v.repo_name), o.text("alias", v.alias);
        } else if constexpr (std::is_same_v<T, kind::RemoveWorktree>) {
          o.text("repo_name", v.repo_name), o.path("repo_path", v.repo_path), o.text("alias", v.alias);
          o.path("worktree_path", v.worktree_path), o.opt("delete_branch", v.delete_branch);
        } else if constexpr (std::is_same_v<T, kind::UpdateBranch>) {
          o.text("repo_name", v.repo_name), o.path("repo_path", v.repo_path), o.text("alias", v.alias);
          o.text("branch", v.branch), o.path("worktree_path", v.worktree_path);
        } else if constexpr (std::is_same_v<T, kind::SyncFromBase>) {
          o.text("repo_name", v.repo_name), o.path("repo_path", v.repo_path), o.text("alias", v.alias);
          o.path("worktree_path", v.worktree_path), o.text("base_branch", v.base_branch), o.text("remote", v.remote);
        } else if constexpr (std::is_same_v<T, kind::RepairWorktree>) {
          o.text("repo_name", v.repo_name), o.path("repo_path", v.repo_path), o.text("alias", v.alias);
          o.path("worktree_path", v.worktree_path);
        } else if constexpr (std::is_same_v<T, kind::MoveWorktree>) {
          o.text("repo_name", v.repo_name), o.text("alias", v.alias), o.path("old_dest", v.old_dest);
          o.path("dest", v.dest);
        } else if constexpr (std::is_same_v<T, kind::RenameRepo>) {
          o.text("repo_name", v.repo_name), o.text("new_name", v.new_name), o.path("repo_path", v.repo_path);
        } else if constexpr (std::is_same_v<T, kind::ImportRepoZip>) {
          o.text("zip_name", v.zip_name);
        } else if constexpr (std::is_same_v<T, kind::ExportWorktree>) {
          o.text("repo_name", v.repo_name), o.text("alias", v.alias), o.path("dest", v.dest);
        } else if constexpr (std::is_same_v<T, kind::ApplyConfigurator>) {
          o.text("configurator_name", v.configurator_name), o.list("target_repo_names", v.target_repo_names);
        } else {
          // Takes whatever kind the branches above did not name. A new kind without a branch of
          // its own lands here and compiles only if it has all of these fields.
          o.key("op");
          o.out += '"';
          o.out += op_name(v.op);
          o.out += '"';
          o.text("slug", v.slug), o.list("repo_names", v.repo_names), o.list("branch_repo_paths", v.branch_repo_paths);
          o.flag("all_branches", v.all_branches), o.flag("cleaned_estimate", v.cleaned_estimate);
        }
      },
      k);
}

}  // namespace

void write_generic(std::string& out, const nlohmann::json& value) {
  // An indent of -1 gives a single line. With the replace handler invalid UTF-8 becomes the
  // replacement character; the default handler would throw.
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> write_task_info(std::string& out, const TaskInfo& info) {
  out += "{\"id\":";
  json_write::append_u64(out, info.id);
  // Created only after "id" is written, because every member added through it begins with a comma.
  Obj o{out};
  o.key("kind");
  out += '"';
  out += kind_tag(info.kind);
  out += '"';
  write_kind_fields(o, info.kind);
  o.key("status");
  out += '"';
  out += status_name(info.status);
  out += '"';
  o.num("version", info.version);
  o.flag("cancellable", info.cancellable);
  o.flag("cancel_requested", info.cancel_requested);
  o.num("created_at_ms", info.created_at_ms);
  o.opt_num("started_at_ms", info.started_at_ms);
  o.opt_num("finished_at_ms", info.finished_at_ms);
  o.num("last_seq", info.last_seq);
  o.num("dropped_events", info.dropped_events);
  // Unlike the optional times above, a missing outcome or error leaves out the whole member
  // instead of writing null.
  if (info.outcome) {
    o.key("outcome");
    write_generic(out, *info.outcome);
  }
  if (info.error) {
    o.key("error");
    // Skipped once a path has failed, so that its error is not replaced by the result of this
    // step.
    if (o.status) o.status = errors::serialize_core_error(*info.error, out);
  }
  out += '}';
  return o.status;
}

std::expected<void, std::string> write_task_event(std::string& out, const TaskEvent& event) {
  out += "{\"task_id\":";
  json_write::append_u64(out, event.task_id);
  out += ",\"seq\":";
  json_write::append_u64(out, event.seq);
  out += ",\"payload\":";
  // An event without payload keeps the member, with null as its value. Nothing in this function
  // reports a failure, hence the constant success at the end.
  if (event.payload) write_generic(out, *event.payload);
  else out += "null";
  out += '}';
  return {};
}

std::expected<void, std::string> write_task_list(std::string& out, const std::vector<TaskInfo>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    auto r = write_task_info(out, list[i]);
    // The first task that cannot be written ends the whole list, leaving the array unclosed in
    // out.
    if (!r) return r;
  }
  out += ']';
  return {};
}

std::expected<void, std::string> write_event_page(std::string& out, const TaskEventPage& page) {
  out += "{\"events\":[";
  // The result of each event can be ignored because write_task_event has no failing path.
  for (size_t i = 0; i < page.events.size(); ++i) {
    if (i) out += ',';
    (void)write_task_event(out, page.events[i]);
  }
  out += "],\"dropped_events\":";
  json_write::append_u64(out, page.dropped_events);
  out += '}';
  return {};
}

}  // namespace tasks
