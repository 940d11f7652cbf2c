/*
 * Writes the workspace reply as JSON text directly into one string and works out the folders that
 * belong to a repository or a session tool. workspace_json goes through the active repositories in
 * order, asks master_dir for each one's folder and leaves lists and nested objects to the two
 * append helpers. Only the path writes report failure; the first failure is kept to the end and
 * replaces the whole text.
 */
#include "desktop/workspace/workspace.h"

#include <nlohmann/json.hpp>

#include "core/json/write.h"
#include "core/sessions/provider.h"
#include "core/state/app_state_json.h"
#include "core/state/storage.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOwnFolder = "korvane-manager";

void append_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    json_write::append_string_lossy(out, texts[i]);
  }
  out += ']';
}

void append_ordered(std::string& out, const nlohmann::ordered_json& value) {
  // Compact output. The replace handler puts U+FFFD in place of invalid UTF-8, where the default
  // handler would throw.
  out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

fs::path master_dir(const fs::path& work_root, const fs::path& repo_path) {
  const fs::path own = work_root / kOwnFolder;
  fs::path last = repo_path.filename();
  // "/src/app/" has an empty filename; its parent path is "/src/app", which gives "app".
  if (last.empty()) last = repo_path.parent_path().filename();  // a trailing separator
  std::string name = last.native();
  // "." and ".." would make the result point at managed itself or its parent. A cleared name gives
  // "managed/" with nothing after it.
  if (!json_write::is_utf8(name) || name == "." || name == "..") name.clear();
  // Case counts, so "Korvane-Manager" goes under managed.
  if (name == kOwnFolder) return own;
  return own / "managed" / name;
}

std::expected<std::string, std::string> workspace_json(const state::AppState& st, const fs::path& home) {
  std::string out = "{\"work_root\":";
  // Holds the first path failure. Later path writes are then skipped while the rest is still
  // appended, leaving broken JSON that must not be returned.
  auto written = json_write::append_path(out, st.root);
  out += ",\"user_home\":";
  if (written) written = json_write::append_path(out, home);
  out += ",\"first_run\":";
  // An empty root is the only sign of a first run; scan_root then comes out as the relative
  // "repos".
  json_write::append_bool(out, st.root.empty());
  out += ",\"scan_root\":";
  if (written) written = json_write::append_path(out, st.root / "repos");
  out += ",\"repos\":[";
  bool first = true;
  for (const state::RepoEntry* repo : state::active_repos(st)) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    json_write::append_string_lossy(out, repo->name);
    out += ",\"path\":";
    if (written) written = json_write::append_path(out, repo->path);
    out += ",\"master_dir\":";
    if (written) written = json_write::append_path(out, master_dir(st.root, repo->path));
    out += ",\"base_branch_favorites\":";
    append_texts(out, repo->base_branch_favorites);
    out += ",\"hidden_builtin_favorites\":";
    append_texts(out, repo->hidden_builtin_favorites);
    out += ",\"worktree_alias_templates\":";
    append_ordered(out, state::alias_templates_to_json(repo->worktree_alias_templates));
    out += ",\"worktree_appearance\":";
    append_ordered(out, state::worktree_appearance_to_json(repo->worktree_appearance));
    out += ",\"appearance\":";
    append_ordered(out, state::repo_appearance_to_json(repo->appearance));
    out += '}';
  }
  out += "]}";
  if (!written) return std::unexpected(written.error());
  return out;
}

errors::Result<std::optional<fs::path>> sessions_root_dir(std::string_view tool) {
  auto provider = sessions::provider_for_tool(tool);
  if (!provider) return errors::fail(sessions::unsupported_tool(tool));
  return provider->sessions_root();
}

}  // namespace app
