/*
 * Sorts sessions into groups by working folder, moving each row into exactly one group, and writes
 * the groups as one JSON object.
 */
#include "core/paths/lexical.h"
#include "core/sessions/paths.h"
#include "core/workflows/sessions.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/json/write.h"

namespace workflows {

WorkflowSessions group_sessions(const LoadedWorkflow& workflow, std::vector<sessions::SessionSummary> rows) {
  // The pointers refer to dir strings inside the workflow's manifest, which outlives this local
  // list.
  std::vector<std::pair<const std::string*, std::filesystem::path>> folders;
  folders.reserve(workflow.manifest.repos.size());
  for (const WorkflowRepoEntry& e : workflow.manifest.repos) folders.emplace_back(&e.dir, workflow.path / e.dir);
  WorkflowSessions out;
  for (sessions::SessionSummary& s : rows) {
    const std::filesystem::path cwd(s.cwd);
    // The search stops at the first match: with dirs "a" and "a/b" in that order, a session in
    // a/b/src goes to "a".
    auto home = std::ranges::find_if(folders, [&](const auto& f) { return sessions::path_is_within(f.second, cwd); });
    // Groups are created on first use, so a repository without sessions has no key.
    if (home == folders.end()) out.root.push_back(std::move(s));
    else out.by_repo[*home->first].push_back(std::move(s));
  }
  return out;
}

std::string sessions_json(const WorkflowSessions& grouped) {
  std::string out = "{\"root\":";
  sessions::serialize_list(grouped.root, out);
  out += ",\"by_repo\":{";
  bool first = true;
  for (const auto& [dir, rows] : grouped.by_repo) {
    if (!first) out += ',';
    first = false;
    json_write::append_key(out, dir);
    sessions::serialize_list(rows, out);
  }
  out += "}}";
  return out;
}

}  // namespace workflows
