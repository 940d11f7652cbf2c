/*
 * Builds the JSON answers about workflows: the listing of a scan, the types with their suggested
 * repositories matched to registered ones, and the status. Each answer is appended piece by piece
 * to one string, so the order of the calls is the order of the entries, and small helpers place
 * the commas. Session figures are filled into the summaries in a separate pass, which has to run
 * before the listing is written for them to appear in it.
 */
#include "core/workflows/listing.h"

#include <sys/stat.h>

#include "core/errors.h"
#include "core/json/write.h"
#include "core/logging.h"
#include "core/repos/identity.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace workflows {
namespace {

namespace fs = std::filesystem;
namespace jw = json_write;

constexpr std::string_view kTarget = "korvane_manager_lib::workflows";

// `first` must be true for the entry right after the opening brace and false for the others, or a
// comma is missing or left over. The caller has to append the value next.
void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out += ',';
  jw::append_key(out, k);
}

void text_entry(std::string& out, std::string_view k, std::string_view v, bool first = false) {
  key(out, k, first);
  jw::append_string_lossy(out, v);
}

void path_entry(std::string& out, std::string_view k, const fs::path& v, bool first = false) {
  text_entry(out, k, v.native(), first);
}

// The key is written even without a value, so a reader finds null rather than a missing entry.
void opt_text_entry(std::string& out, std::string_view k, const std::optional<std::string>& v) {
  key(out, k);
  if (v) jw::append_string_lossy(out, *v);
  else out += "null";
}

// The error object of an unusable folder; a path that is not UTF-8 is written with replacements.
void error_value(std::string& out, const errors::CoreError& e) {
  // A failed serialization may leave part of its text behind; cutting back to this mark keeps the
  // answer well formed before another form is tried.
  const std::size_t mark = out.size();
  if (errors::serialize_core_error(e, out)) return;
  out.resize(mark);
  // This error carries a path, so it is tried again with the path made writable, which keeps the
  // cause for the reader.
  if (const auto* m = e.get<errors::WorkflowManifestInvalid>()) {
    (void)errors::serialize_core_error(errors::WorkflowManifestInvalid{.path = jw::path_lossy(m->path), .cause = m->cause},
                                 out);
    return;
  }
  // For other errors only the code is kept, still as an object.
  out += "{\"code\":";
  jw::append_string_lossy(out, e.code());
  out += '}';
}

void summary_json(std::string& out, const WorkflowSummary& w) {
  out += '{';
  text_entry(out, "slug", w.slug, true);
  text_entry(out, "name", w.name);
  text_entry(out, "type_id", w.type_id);
  text_entry(out, "type_name", w.type_name);
  text_entry(out, "context", w.context);
  // The comma is placed here because the status entry is written by a function outside the helpers
  // that place it.
  out += ',';
  write_status_entry(out, w.status);
  path_entry(out, "path", w.path);
  text_entry(out, "created_at", w.created_at);
  key(out, "repos");
  out += '[';
  for (std::size_t i = 0; i < w.repos.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    text_entry(out, "name", w.repos[i].name, true);
    text_entry(out, "dir", w.repos[i].dir);
    text_entry(out, "branch", w.repos[i].branch);
    out += '}';
  }
  out += ']';
  key(out, "tralvex_pending");
  jw::append_bool(out, w.tralvex_pending);
  key(out, "session_count");
  jw::append_u64(out, w.session_count);
  key(out, "last_session_activity");
  // Null means that no activity is known, which a number such as 0 could not tell apart from a
  // real time.
  if (w.last_session_activity) jw::append_i64(out, *w.last_session_activity);
  else out += "null";
  out += '}';
}

// Matches by the identity of the origin address first and by name second, so a repository
// registered under another name is still found. The pointer returned leads to an existing entry
// and is valid only as long as that entry is.
const state::RepoEntry* resolve_suggested(
    const SuggestedRepo& s, const std::vector<state::RepoEntry>& enabled,
    const std::unordered_map<std::string, const state::RepoEntry*>& by_identity) {
  const std::string_view origin = text::trim_white_space(s.origin_url);
  // A blank origin has no identity to look up and goes straight to the name.
  if (!origin.empty() && !by_identity.empty())
    if (auto hit = by_identity.find(repo_identity::normalize_url(origin)); hit != by_identity.end()) return hit->second;
  // Names match regardless of ASCII case, so "API" finds "api"; among several, the first in
  // registered order wins.
  for (const state::RepoEntry& r : enabled)
    if (text::ascii_iequal(r.name, s.name)) return &r;
  return nullptr;
}

bool is_folder_followed(const fs::path& p) {
  struct stat st{};
  // stat follows links, so a link to a folder counts as one and a link to nothing does not.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void fill_session_stats(std::vector<WorkflowSummary>& summaries, const sessions::SessionProvider& provider,
                        const std::vector<sessions::PathRemap>& remaps) {
  std::vector<fs::path> folders;
  folders.reserve(summaries.size());
  for (const WorkflowSummary& w : summaries) folders.push_back(w.path);
  // One call covers all folders. Results are matched by position: stats[i] belongs to folders[i]
  // and so to summaries[i], which is why the folders are gathered in the same order.
  auto stats = provider.folder_stats_each(folders, remaps);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    WorkflowSummary& w = summaries[i];
    // A folder whose sessions cannot be read keeps the figures it had and is logged; the others
    // are still filled in.
    if (!stats[i]) {
      logging::warn(kTarget, "list_workflows: sessions of " + jw::path_lossy(w.path) +
                                 " failed: " + errors::fmt_core_error(stats[i].error()));
      continue;
    }
    w.session_count = stats[i]->count;
    w.last_session_activity = stats[i]->last_activity;
  }
}

std::string listing_json(const WorkflowScan& scan) {
  std::string out = "{";
  path_entry(out, "root", scan.root, true);
  key(out, "workflows");
  out += '[';
  for (std::size_t i = 0; i < scan.workflows.size(); ++i) {
    if (i > 0) out += ',';
    summary_json(out, scan.workflows[i]);
  }
  out += ']';
  key(out, "invalid");
  out += '[';
  // Unusable folders are listed beside the valid ones, each with its own error, so one bad
  // manifest does not hide the rest.
  for (std::size_t i = 0; i < scan.invalid.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    text_entry(out, "dir_name", scan.invalid[i].dir_name, true);
    key(out, "error");
    error_value(out, scan.invalid[i].error);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string types_json(const std::vector<WorkflowType>& types, const std::vector<state::RepoEntry>& repos) {
  // The index holds pointers to entries, so this vector is completed before the index is built and
  // left unchanged afterwards; growing it could move the entries.
  std::vector<state::RepoEntry> enabled;
  for (const state::RepoEntry& r : repos)
    if (r.enabled) enabled.push_back(r);
  const auto by_identity = repo_identity::index_registered_by_identity(enabled);
  std::string out = "[";
  for (std::size_t t = 0; t < types.size(); ++t) {
    const WorkflowType& type = types[t];
    if (t > 0) out += ',';
    out += '{';
    text_entry(out, "id", type.id, true);
    text_entry(out, "context", type.context);
    text_entry(out, "name", type.name);
    text_entry(out, "description", type.description);
    key(out, "version");
    jw::append_u64(out, type.version);
    key(out, "suggested_repos");
    out += '[';
    for (std::size_t i = 0; i < type.suggested_repos.size(); ++i) {
      const SuggestedRepo& s = type.suggested_repos[i];
      if (i > 0) out += ',';
      out += '{';
      text_entry(out, "name", s.name, true);
      text_entry(out, "origin_url", s.origin_url);
      key(out, "required");
      jw::append_bool(out, s.required);
      opt_text_entry(out, "default_base", s.default_base);
      // Without a match both resolved entries are null, and the suggestion itself is still listed.
      const state::RepoEntry* match = resolve_suggested(s, enabled, by_identity);
      opt_text_entry(out, "resolved_name", match ? std::optional<std::string>(match->name) : std::nullopt);
      opt_text_entry(out, "resolved_path", match ? std::optional<std::string>(match->path.native()) : std::nullopt);
      out += '}';
    }
    out += "]}";
  }
  out += ']';
  return out;
}

WorkflowsStatus workflows_status(const fs::path& workflows_root) {
  WorkflowsStatus status{.tralvex_detected = false, .types_state = "missing", .workflows_root = workflows_root};
  const auto config = tralvex_release::load_tralvex_config();
  // Without a configuration there is no folder to look into, so the defaults set above are the
  // answer: not detected, types "missing".
  if (!config) return status;
  // Detection looks only at the folder, and the state of the types is worked out apart from it, so
  // a detected folder can still have no usable types.
  status.tralvex_detected = is_folder_followed(config->config_dir);
  status.types_state = types_state(read_workflow_types(config->config_dir));
  return status;
}

std::string status_json(const WorkflowsStatus& status) {
  std::string out = "{";
  key(out, "tralvex_detected", true);
  jw::append_bool(out, status.tralvex_detected);
  text_entry(out, "types_state", status.types_state);
  path_entry(out, "workflows_root", status.workflows_root);
  out += '}';
  return out;
}

}  // namespace workflows
