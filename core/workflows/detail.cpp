/*
 * Assembles one workflow's JSON by appending to a single string, so separators are placed by hand
 * and the order of the appends is the order of the output. The manifest goes in as text already
 * serialized by manifest_json, then each repository row mixes manifest fields with facts read from
 * disk at call time, and the document count closes the object. A failed manifest or path write
 * returns its error and drops the partial text.
 */
#include "core/workflows/detail.h"

#include "core/json/write.h"
#include "core/text/unicode.h"
#include "core/tralvex/release.h"
#include "core/workflows/folders.h"
#include "core/workflows/types.h"

namespace workflows {
namespace {

namespace jw = json_write;

// Starts with a comma, so another member must already stand in the open object.
void text_entry(std::string& out, std::string_view k, std::string_view v) {
  out += ',';
  jw::append_key(out, k);
  jw::append_string_lossy(out, v);
}

}  // namespace

std::set<std::string> required_names_of_type(std::string_view type_id) {
  const auto config = tralvex_release::load_tralvex_config();
  if (!config) return {};
  return required_repo_names(read_workflow_types(config->config_dir), type_id);
}

std::expected<std::string, std::string> detail_json(const LoadedWorkflow& workflow,
                                                    const std::set<std::string>& required) {
  const WorkflowManifest& m = workflow.manifest;
  auto manifest = manifest_json(m);
  if (!manifest) return std::unexpected(manifest.error());
  std::string out = "{\"manifest\":";
  out += *manifest;
  out += ",\"path\":";
  if (auto w = jw::append_path(out, workflow.path); !w) return std::unexpected(w.error());
  out += ",\"repos\":[";
  for (std::size_t i = 0; i < m.repos.size(); ++i) {
    const WorkflowRepoEntry& e = m.repos[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    jw::append_string_lossy(out, e.name);
    text_entry(out, "dir", e.dir);
    text_entry(out, "branch", e.branch);
    text_entry(out, "base_branch", e.base_branch);
    out += ',';
    write_origin_entry(out, e.origin);
    out += ",\"created\":";
    jw::append_bool(out, e.created);
    out += ",\"path\":";
    if (auto w = jw::append_path(out, workflow.path / e.dir); !w) return std::unexpected(w.error());
    out += ",\"main_repo_missing\":";
    jw::append_bool(out, !has_dot_git(e.main_repo_path));
    out += ",\"required\":";
    // The set holds lower-cased names, so the name is lowered before the lookup: "Api" matches
    // "api".
    jw::append_bool(out, required.contains(text::to_lower(e.name)));
    out += '}';
  }
  out += "],\"docs_files\":";
  jw::append_u64(out, remove::count_files(workflow.path / m.docs_dir));
  out += '}';
  return out;
}

}  // namespace workflows
