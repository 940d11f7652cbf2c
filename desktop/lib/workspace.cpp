/*
 * Builds the JSON that describes the workspace and its active repositories, reads and writes the
 * list of bootstrap repositories, and locates the session folders of the supported tools. JSON is
 * appended piece by piece to one string, so the order of the appends is the order of the fields.
 * The YAML readers report plain text errors, which parse_bootstrap_repos wraps into one error kind
 * at the boundary.
 */
#include "desktop/lib/workspace.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/json/write.h"
#include "core/platform/dirs.h"
#include "core/state/app_state_json.h"
#include "core/state/storage.h"
#include "core/state/yaml_doc.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Serves both as the folder under the work root and as the repository name that master_dir treats
// specially.
constexpr std::string_view kOwnFolder = "korvane-manager";

// Repositories offered at first run: none are built in.
constexpr std::string_view kBootstrapRepos = "repos: []\n";

void append_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    json_write::append_string_lossy(out, texts[i]);
  }
  out += ']';
}

// Invalid UTF-8 is replaced here, because the default handler of dump would throw on it. The
// indent of -1 keeps the value on one line.
void append_ordered(std::string& out, const nlohmann::ordered_json& value) {
  out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

using Yaml = state::yaml_doc::Node;

// A quoted or tagged scalar is taken as it stands. A plain one must classify as Text or DigitRun,
// so a plain value of another form has to be quoted to count as a string.
std::expected<std::string, std::string> scalar_text(const Yaml& n, std::string_view field) {
  if (!n.is_scalar() || (n.is_plain_untagged() && state::yaml_doc::classify_plain(n.value) != state::yaml_doc::PlainForm::Text &&
                         state::yaml_doc::classify_plain(n.value) != state::yaml_doc::PlainForm::DigitRun))
    return std::unexpected("invalid type for field `" + std::string(field) + "`, expected a string");
  return n.value;
}

std::expected<BootstrapRepo, std::string> read_entry(const Yaml& n) {
  if (n.kind != state::yaml_doc::Kind::Mapping) return std::unexpected("invalid type: expected struct BootstrapRepo");
  BootstrapRepo repo;
  bool seen[4] = {};
  // A mapping keeps its keys and values alternating in one list, so each step takes two items.
  for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
    const Yaml& key = *n.items[i];
    const Yaml& value = *n.items[i + 1];
    static constexpr std::string_view kFields[] = {"name", "url", "default_branch", "optional"};
    // The index found here selects the field throughout the loop: 0 to 2 are the texts, 3 is
    // `optional`, and 4 means that no name matched.
    std::size_t f = 0;
    while (f < 4 && !(key.is_scalar() && key.value == kFields[f])) ++f;
    // Unknown keys are skipped, also when repeated; the duplicate check below covers the four
    // known fields.
    if (f == 4) continue;
    if (seen[f]) return std::unexpected("duplicate field `" + std::string(kFields[f]) + "`");
    seen[f] = true;
    if (f == 3) {
      bool b = false;
      if (!value.is_plain_untagged() || !state::yaml_doc::is_bool_word(value.value, &b))
        return std::unexpected("invalid type for field `optional`, expected a boolean");
      repo.optional = b;
      continue;
    }
    auto text = scalar_text(value, kFields[f]);
    if (!text) return std::unexpected(text.error());
    (f == 0 ? repo.name : f == 1 ? repo.url : repo.default_branch) = std::move(*text);
  }
  // `optional` is left out of this check, so an entry without it keeps the default of
  // BootstrapRepo.
  static constexpr std::string_view kRequired[] = {"name", "url", "default_branch"};
  for (std::size_t f = 0; f < 3; ++f)
    if (!seen[f]) return std::unexpected("missing field `" + std::string(kRequired[f]) + "`");
  return repo;
}

std::expected<std::vector<BootstrapRepo>, std::string> read_list(std::string_view text) {
  auto doc = state::yaml_doc::parse(text);
  if (!doc) return std::unexpected(doc.error());
  const Yaml& root = doc->root();
  // An empty document is told apart from one of the wrong type, so that each gets its own message.
  if (root.kind == state::yaml_doc::Kind::Empty) return std::unexpected("EOF while parsing a value");
  if (root.kind != state::yaml_doc::Kind::Mapping) return std::unexpected("invalid type: expected struct BootstrapFile");
  const Yaml* repos = nullptr;
  for (std::size_t i = 0; i + 1 < root.items.size(); i += 2) {
    if (!root.items[i]->is_scalar() || root.items[i]->value != "repos") continue;
    if (repos) return std::unexpected("duplicate field `repos`");
    repos = root.items[i + 1];
  }
  if (!repos) return std::unexpected("missing field `repos`");
  if (repos->kind != state::yaml_doc::Kind::Sequence) return std::unexpected("invalid type for field `repos`, expected a sequence");
  std::vector<BootstrapRepo> out;
  for (const Yaml* item : repos->items) {
    auto e = read_entry(*item);
    // The entries read so far give the index of the failing one: after two good entries the
    // message begins with "repos[2]: ".
    if (!e) return std::unexpected("repos[" + std::to_string(out.size()) + "]: " + e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace

// For the work root /w, a repository at /src/a/ gives /w/korvane-manager/managed/a, while one
// whose last folder is korvane-manager gives /w/korvane-manager itself.
fs::path master_dir(const fs::path& work_root, const fs::path& repo_path) {
  const fs::path own = work_root / kOwnFolder;
  fs::path last = repo_path.filename();
  if (last.empty()) last = repo_path.parent_path().filename();  // a trailing separator
  std::string name = last.native();
  // A name that is not UTF-8, or that would point at the same or the parent folder, is dropped,
  // which leaves the "managed" folder itself as the answer.
  if (!json_write::is_utf8(name) || name == "." || name == "..") name.clear();
  if (name == kOwnFolder) return own;
  return own / "managed" / name;
}

// `written` holds the first path that could not be written. Later paths are then skipped while the
// other text is still appended, which does no harm because the unfinished string is discarded at
// the end.
std::expected<std::string, std::string> workspace_json(const state::AppState& st, const fs::path& home) {
  std::string out = "{\"work_root\":";
  auto written = json_write::append_path(out, st.root);
  out += ",\"user_home\":";
  if (written) written = json_write::append_path(out, home);
  out += ",\"first_run\":";
  // An empty root is what marks the first run; scan_root is then the relative path "repos".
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

errors::Result<std::vector<BootstrapRepo>> parse_bootstrap_repos(std::string_view text) {
  auto list = read_list(text);
  if (!list) return errors::fail(errors::Yaml{.context = "parse bootstrap-repos.yaml", .cause = list.error()});
  return std::move(*list);
}

// The view refers to constant text, so it stays valid for the whole run. Its list is empty.
std::string_view embedded_bootstrap_repos() { return kBootstrapRepos; }

// Unlike workspace_json this cannot report a failure: it writes no paths, and its texts go through
// the lossy writer.
std::string bootstrap_repos_json(const std::vector<BootstrapRepo>& repos) {
  std::string out = "[";
  for (std::size_t i = 0; i < repos.size(); ++i) {
    if (i) out += ',';
    out += "{\"name\":";
    json_write::append_string_lossy(out, repos[i].name);
    out += ",\"url\":";
    json_write::append_string_lossy(out, repos[i].url);
    out += ",\"default_branch\":";
    json_write::append_string_lossy(out, repos[i].default_branch);
    out += ",\"optional\":";
    json_write::append_bool(out, repos[i].optional);
    out += '}';
  }
  out += ']';
  return out;
}

// Keeps two cases apart: a known tool with no home folder to build on answers an empty optional,
// while an unknown tool is an error.
errors::Result<std::optional<fs::path>> sessions_root_dir(std::string_view tool) {
  auto home = platform::dirs::user_home();
  if (tool == "claude") {
    // The override stands for the complete folder, so ".claude/projects" is not added to it.
    if (const char* v = std::getenv("KORVANE_CLAUDE_HOME")) return std::optional<fs::path>(fs::path(v));
    if (!home) return std::optional<fs::path>();
    return std::optional<fs::path>(*home / ".claude" / "projects");
  }
  if (tool == "codex") {
    // An override that is empty or relative is passed over, and the home folder decides.
    if (const char* v = std::getenv("KORVANE_CODEX_HOME"); v && fs::path(v).is_absolute())
      return std::optional<fs::path>(fs::path(v));
    if (!home) return std::optional<fs::path>();
    return std::optional<fs::path>(*home / ".codex");
  }
  return errors::fail(errors::UnsupportedSessionTool{.tool = std::string(tool)});
}

}  // namespace app
