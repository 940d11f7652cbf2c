/*
 * Turns workflow.json into a checked WorkflowManifest and back, and builds the listing of a
 * workflows root from it. Reading goes from bytes to a JSON node, then through the version check,
 * the typed read and the folder name checks; read_manifest_for_folder adds the match between slug
 * and folder, and both scan_workflows and load_workflow go through it. Writing has one body for
 * the pretty file and the compact answer, so their members cannot drift apart. The two name tables
 * serve reading and writing alike and are tied to the enums by position.
 */
#include "core/workflows/manifest.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/engine/repo.h"
#include "core/files/whole_file.h"
#include "core/json/fields.h"
#include "core/json/pretty.h"
#include "core/json/strict.h"
#include "core/json/write.h"
#include "core/workflows/names.h"
#include "core/text/utf8.h"

namespace workflows {
namespace {

namespace fs = std::filesystem;
namespace js = json_strict;
using js::field;

// The position of a name is the numeric value of its enumerator: "ready" is at 1 and
// WorkflowStatus::Ready is 1. Reordering either side alone would silently change the meaning of
// stored files.
constexpr std::array<std::string_view, 2> kStatusNames{"creating", "ready"};
constexpr std::array<std::string_view, 2> kOriginNames{"created", "moved"};

// read_choice yields the index of the matching name, which the cast turns into the enumerator.
// This holds only while the table and the enum have the same order and length.
template <class Enum, std::size_t N>
js::Decoded<Enum> read_enum(const js::Node& n, const std::array<std::string_view, N>& names) {
  auto v = js::read_choice(n, names);
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<Enum>(*v);
}

// Gives the optional reader the one-argument shape that a field table takes. A null, as the writer
// emits for an unset id, reads back as nullopt.
js::Decoded<std::optional<std::string>> read_opt_text(const js::Node& n) {
  return js::read_optional<std::string>(n, js::read_string);
}

// The table binds each key to a member of e, so read_record fills e in place and e is returned
// only after the whole record has been read. The flag after the key says whether the key must be
// present.
js::Decoded<WorkflowRepoEntry> read_repo(const js::Node& n) {
  WorkflowRepoEntry e;
  const js::Field f[] = {
      field("name", true, e.name, js::read_string),
      field("main_repo_path", true, e.main_repo_path, js::read_path),
      field("dir", true, e.dir, js::read_string),
      field("branch", true, e.branch, js::read_string),
      field("base_branch", true, e.base_branch, js::read_string),
      field("origin", true, e.origin, [](const js::Node& v) { return read_enum<WorkflowRepoOrigin>(v, kOriginNames); }),
      field("created", true, e.created, js::read_bool),
  };
  if (auto r = js::read_record(n, "struct WorkflowRepoEntry", f, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return e;
}

// The two keys marked false may be absent; their members then keep the defaults, nullopt and
// false.
js::Decoded<WorkflowTralvexFlags> read_flags(const js::Node& n) {
  WorkflowTralvexFlags t;
  const js::Field f[] = {
      field("root_registered", true, t.root_registered, js::read_bool),
      field("root_target_id", false, t.root_target_id, read_opt_text),
      field("worktrees_registered", true, t.worktrees_registered, js::read_bool),
      field("root_context_missing", false, t.root_context_missing, js::read_bool),
  };
  if (auto r = js::read_record(n, "struct WorkflowTralvexFlags", f, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return t;
}

// type_name is the one top-level key that may be absent, leaving an empty string. The order of the
// rows decides which missing key is reported: without slug and type_id the error names slug.
js::Decoded<WorkflowManifest> read_manifest_node(const js::Node& n) {
  WorkflowManifest m;
  const js::Field f[] = {
      field("schema_version", true, m.schema_version, js::read_u32),
      field("name", true, m.name, js::read_string),
      field("slug", true, m.slug, js::read_string),
      field("type_id", true, m.type_id, js::read_string),
      field("type_name", false, m.type_name, js::read_string),
      field("context", true, m.context, js::read_string),
      field("created_at", true, m.created_at, js::read_string),
      field("created_by", true, m.created_by, js::read_string),
      field("status", true, m.status, [](const js::Node& v) { return read_enum<WorkflowStatus>(v, kStatusNames); }),
      field("docs_dir", true, m.docs_dir, js::read_string),
      field("repos", true, m.repos, [](const js::Node& v) { return js::read_array<WorkflowRepoEntry>(v, read_repo); }),
      field("tralvex", true, m.tralvex, read_flags),
  };
  if (auto r = js::read_record(n, "struct WorkflowManifest", f, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return m;
}

// Quotes a rejected value for an error text. Escaping keeps it readable and on one line: the
// folder name a\b is shown as "a\\b".
std::string json_quoted(std::string_view s) {
  std::string out;
  json_write::append_string_lossy(out, s);
  return out;
}

// Gives the reader's failures one shape, so a caller can tell which file was bad without parsing
// the text.
errors::CoreError invalid(const fs::path& file, std::string cause) {
  return errors::WorkflowManifestInvalid{.path = file, .cause = std::move(cause)};
}

// A missing key is named alone ("missing field `context`"); the other typed-read failures say
// where in the file they are.
std::string typed_read_cause(const js::Error& e) {
  // The choice rests on the wording of the JSON reader's message; if that wording changed, missing
  // keys would start to carry a position too.
  return e.message.starts_with("missing field `") ? e.message : e.with_position();
}

using json_write::Pretty;

}  // namespace

// The checks run from coarse to fine and the first failure is returned, so the order below decides
// which cause a user sees for a file with several problems.
errors::Result<WorkflowManifest> read_workflow_manifest(const fs::path& folder) {
  const fs::path file = folder / kManifestFile;
  auto bytes = files::read_whole(file);
  if (!bytes) return errors::fail(invalid(file, "no se pudo leer: " + errors::os_error_text(bytes.error().value())));
  auto node = js::parse(*bytes);
  if (!node) return errors::fail(invalid(file, node.error().with_position()));
  // Looked at before the typed read, because a newer format may lack or change keys and would
  // otherwise be reported as a missing field. Only an unsigned number above the maximum stops
  // here: 2 is refused and 0 passes. Values such as -1, 1.5 or "1" go on to read_u32, which words
  // the type error.
  if (node->is_object())
    if (const js::Node* v = node->find("schema_version"); v && v->type == js::Node::Type::UInt &&
                                                          v->uint_value > kManifestSchemaVersion)
      return errors::fail(invalid(file, "schema_version " + std::to_string(v->uint_value) + " no soportado (max " +
                                            std::to_string(kManifestSchemaVersion) + ")"));
  auto manifest = read_manifest_node(*node);
  if (!manifest) return errors::fail(invalid(file, typed_read_cause(manifest.error())));
  // The validator returns a reason when the name is bad and nothing when it is acceptable.
  // docs_dir and the repository folders are meant to be single names below the workflow folder, so
  // ".." or "/abs" must not get through to code that joins them to a path.
  if (auto why = validate_single_folder_name(manifest->docs_dir))
    return errors::fail(invalid(file, "docs_dir " + json_quoted(manifest->docs_dir) + " invalido: " + *why));
  // Stops at the first bad entry in file order.
  for (const WorkflowRepoEntry& e : manifest->repos)
    if (auto why = validate_single_folder_name(e.dir))
      return errors::fail(invalid(file, "repos[].dir " + json_quoted(e.dir) + " invalido: " + *why));
  // The dereferenced result is an lvalue, so without the move the whole manifest would be copied.
  return std::move(*manifest);
}

// Ties the record to its place on disk, so a copied or renamed folder is not taken for the
// workflow it came from. The comparison is exact: slug pagos-q3 in folder Pagos-q3 is an error.
errors::Result<WorkflowManifest> read_manifest_for_folder(const fs::path& folder, std::string_view folder_name) {
  auto m = read_workflow_manifest(folder);
  if (!m) return m;
  if (m->slug != folder_name)
    return errors::fail(invalid(folder / kManifestFile,
                                "slug '" + m->slug + "' no coincide con la carpeta '" + std::string(folder_name) + "'"));
  return m;
}

namespace {

// Members are written by hand in the order of the reader's tables, so a new field needs a row
// there and a line here, as well as an entry in to_value. On an error the partly built text is
// dropped and only the message is returned.
std::expected<std::string, std::string> write_manifest(const WorkflowManifest& m, bool compact) {
  Pretty p(compact);
  // Text that is not valid UTF-8 is altered to fit JSON and never fails the write; only a path can
  // do that.
  auto text = [&](std::string_view k, std::string_view v) {
    p.key(k);
    json_write::append_string_lossy(p.out, v);
  };
  auto flag = [&](std::string_view k, bool v) {
    p.key(k);
    json_write::append_bool(p.out, v);
  };
  p.open('{');
  p.key("schema_version");
  json_write::append_u64(p.out, m.schema_version);
  text("name", m.name);
  text("slug", m.slug);
  text("type_id", m.type_id);
  text("type_name", m.type_name);
  text("context", m.context);
  text("created_at", m.created_at);
  text("created_by", m.created_by);
  text("status", status_name(m.status));
  text("docs_dir", m.docs_dir);
  p.key("repos");
  // An empty list is written directly as [], without an opened block.
  if (m.repos.empty()) {
    p.out += "[]";
  } else {
    p.open('[');
    for (const WorkflowRepoEntry& e : m.repos) {
      p.item();
      p.open('{');
      text("name", e.name);
      p.key("main_repo_path");
      // A path is not written lossily: a replaced byte would name a different repository folder
      // when the file is read again, so the whole serialization fails instead.
      if (auto w = json_write::append_path(p.out, e.main_repo_path); !w) return std::unexpected(w.error());
      text("dir", e.dir);
      text("branch", e.branch);
      text("base_branch", e.base_branch);
      text("origin", origin_name(e.origin));
      flag("created", e.created);
      p.close('}');
    }
    p.close(']');
  }
  p.key("tralvex");
  p.open('{');
  flag("root_registered", m.tralvex.root_registered);
  p.key("root_target_id");
  // An unset id keeps its key with null, so the set of keys is the same in every manifest.
  if (m.tralvex.root_target_id) json_write::append_string_lossy(p.out, *m.tralvex.root_target_id);
  else p.out += "null";
  flag("worktrees_registered", m.tralvex.worktrees_registered);
  flag("root_context_missing", m.tralvex.root_context_missing);
  p.close('}');
  p.close('}');
  // p.out is a member of a local and not a local itself, so it would be copied without the move.
  return std::move(p.out);
}

}  // namespace

std::expected<std::string, std::string> serialize_manifest(const WorkflowManifest& m) { return write_manifest(m, false); }

std::expected<std::string, std::string> manifest_json(const WorkflowManifest& m) { return write_manifest(m, true); }

// The text is complete before the disk is touched, so a path that cannot be written as JSON leaves
// the existing file and its backup as they were.
errors::Result<void> write_workflow_manifest(const fs::path& folder, const WorkflowManifest& manifest) {
  const fs::path file = folder / kManifestFile;
  auto text = serialize_manifest(manifest);
  if (!text) return errors::fail(errors::io_error_msg("serializando " + file.native(), text.error()));
  if (auto w = files::write_atomic(file, *text, {.backup = true}); !w) return errors::fail(w.error().to_error());
  return {};
}

// Sorts the folders of root into workflows and invalid ones. Entries that do not look like a
// workflow are passed over in silence; a folder with a regular workflow.json that fails a check is
// reported with its error, so one bad manifest does not hide the others.
WorkflowScan scan_workflows(const fs::path& root) {
  WorkflowScan scan{.root = root};
  std::error_code ec;
  // The error_code form does not throw. A missing or unreadable root returns a scan with the root
  // set and both lists empty.
  fs::directory_iterator it(root, ec);
  if (ec) return scan;
  // increment(ec) reports a failure through ec where ++ would throw; the folders found up to then
  // are kept.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Separate from ec, so that a failure on one entry skips only that entry and does not end the
    // loop.
    std::error_code e;
    if (!it->is_directory(e) || e) continue;
    const std::string name = it->path().filename().native();
    // These names are left out of both lists: a hidden folder, or a name that could not be shown
    // as JSON text unchanged.
    if (!text::valid_utf8(name) || name.starts_with('.')) continue;
    // Without a regular file of that name the folder is simply not a workflow. A directory called
    // workflow.json is passed over as well.
    if (!fs::is_regular_file(it->path() / kManifestFile, e) || e) continue;
    auto m = read_manifest_for_folder(it->path(), name);
    // A folder named like its slug is still no workflow when the name breaks the slug rules.
    if (m)
      if (auto slug = validate_slug(name); !slug) m = std::unexpected(std::move(slug.error()));
    // Reached for a manifest that did not read, for a slug that differs from the folder, and for a
    // matching slug that breaks the rules, such as Upper.
    if (!m) {
      scan.invalid.push_back({.dir_name = name, .error = std::move(m.error())});
      continue;
    }
    // The strings are moved out of the manifest, which is not used again except for its repos. The
    // session fields hold placeholders here; fill_session_stats sets them later, so a scan alone
    // does not touch session data.
    WorkflowSummary w{.slug = name, .name = std::move(m->name), .type_id = std::move(m->type_id),
                      .type_name = std::move(m->type_name), .context = std::move(m->context), .path = it->path(),
                      .created_at = std::move(m->created_at), .repos = {}, .status = m->status,
                      .tralvex_pending = tralvex_pending(m->tralvex), .session_count = 0,
                      .last_session_activity = std::nullopt};
    w.repos.reserve(m->repos.size());
    for (WorkflowRepoEntry& r : m->repos)
      w.repos.push_back({.name = std::move(r.name), .dir = std::move(r.dir), .branch = std::move(r.branch)});
    scan.workflows.push_back(std::move(w));
  }
  // Directory order is unspecified, so sorting is what makes the answer repeatable. Dates are
  // compared as text, which is chronological for UTC stamps of one format: "2026-01-01T00:00:00Z"
  // comes before "2025-01-01T00:00:00Z". Equal dates fall back to the slug, ascending.
  std::stable_sort(scan.workflows.begin(), scan.workflows.end(), [](const auto& a, const auto& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.slug < b.slug;
  });
  std::stable_sort(scan.invalid.begin(), scan.invalid.end(),
                   [](const auto& a, const auto& b) { return a.dir_name < b.dir_name; });
  return scan;
}

// The slug is checked before it is joined to root, so "../ok" is refused without a look at the
// disk.
errors::Result<LoadedWorkflow> load_workflow(const fs::path& root, std::string_view slug) {
  if (auto r = validate_slug(slug); !r) return std::unexpected(std::move(r.error()));
  const fs::path folder = root / slug;
  std::error_code ec;
  // A missing folder, a folder without the file and a failed lookup give the same answer,
  // WorkflowNotFound. Once the file is there, a problem with it is reported as the reader's error.
  if (!fs::is_regular_file(folder / kManifestFile, ec) || ec)
    return errors::fail(errors::WorkflowNotFound{.slug = std::string(slug)});
  auto m = read_manifest_for_folder(folder, slug);
  if (!m) return std::unexpected(std::move(m.error()));
  return LoadedWorkflow{.path = folder, .manifest = std::move(*m)};
}

// Indexes the table without a bounds check, so the value must be one of the declared enumerators,
// as it is when it comes from read_enum.
std::string_view status_name(WorkflowStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }
std::string_view origin_name(WorkflowRepoOrigin origin) { return kOriginNames[static_cast<std::size_t>(origin)]; }

// Writes only the entry; the caller adds the comma between entries and the braces around them.
void write_status_entry(std::string& out, WorkflowStatus status) {
  json_write::append_key(out, "status");
  json_write::append_string_lossy(out, status_name(status));
}

void write_origin_entry(std::string& out, WorkflowRepoOrigin origin) {
  json_write::append_key(out, "origin");
  json_write::append_string_lossy(out, origin_name(origin));
}

// Once the root is settled the answer depends on the worktrees alone. While it is neither
// registered nor lacking its context, the work is pending even if worktrees_registered is true.
bool tralvex_pending(const WorkflowTralvexFlags& flags) {
  if (flags.root_registered || flags.root_context_missing) return !flags.worktrees_registered;
  return true;
}

// Carries the same members as write_manifest, so it must be kept in step with it. nlohmann::json
// orders object keys by name, which is why the file itself is not written from this value.
std::expected<nlohmann::json, std::string> WorkflowManifest::to_value() const {
  nlohmann::json repos_value = nlohmann::json::array();
  for (const WorkflowRepoEntry& e : repos) {
    // Checked here because nlohmann::json would store the bytes as they are and fail only later,
    // when the value is dumped.
    if (!json_write::is_utf8(e.main_repo_path.native())) return std::unexpected(std::string(errors::kInvalidPathUtf8));
    repos_value.push_back({{"name", e.name},
                           {"main_repo_path", e.main_repo_path.native()},
                           {"dir", e.dir},
                           {"branch", e.branch},
                           {"base_branch", e.base_branch},
                           {"origin", origin_name(e.origin)},
                           {"created", e.created}});
  }
  // The id starts as null and is replaced when set, so the key is present either way.
  nlohmann::json flags = {{"root_registered", tralvex.root_registered},
                          {"root_target_id", nullptr},
                          {"worktrees_registered", tralvex.worktrees_registered},
                          {"root_context_missing", tralvex.root_context_missing}};
  if (tralvex.root_target_id) flags["root_target_id"] = *tralvex.root_target_id;
  return nlohmann::json{{"schema_version", schema_version}, {"name", name},
                        {"slug", slug},
                        {"type_id", type_id},
                        {"type_name", type_name},
                        {"context", context},
                        {"created_at", created_at},
                        {"created_by", created_by},
                        {"status", status_name(status)},
                        {"docs_dir", docs_dir},
                        {"repos", std::move(repos_value)},
                        {"tralvex", std::move(flags)}};
}

namespace create {

// Starts from an entry that fits the use of an existing branch, and the cases below change only
// what differs. An absent dir and an empty one both mean the repository's own name: "api" with dir
// "" is placed in "api".
WorkflowRepoEntry repo_entry_from_plan(const WorkflowRepoPlan& plan) {
  WorkflowRepoEntry e{.name = plan.repo_name,
                      .main_repo_path = plan.main_repo_path,
                      .dir = plan.dir && !plan.dir->empty() ? *plan.dir : plan.repo_name,
                      .branch = {},
                      .base_branch = {},
                      .created = false,
                      .origin = WorkflowRepoOrigin::Created};
  if (const auto* c = std::get_if<RepoModeCreate>(&plan.mode)) {
    // A new branch keeps its name as given and records its base; created marks that the branch was
    // made for this workflow. The base is not stripped, so "origin/main" stays whole.
    if (c->branch_action.creates()) {
      e.branch = c->branch_action.branch;
      e.base_branch = c->branch_action.base;
      e.created = true;
    } else {
      // A remote branch is recorded under its local name: "origin/dev" becomes "dev". Only the
      // origin prefix is removed, so "upstream/dev" is kept.
      e.branch = engine::strip_remote_prefix(c->branch_action.branch, "origin");
    }
  } else {
    // The plan's mode has to be a move here; std::get throws for another alternative. base_branch
    // stays empty and created stays false, since the branch existed before the workflow.
    const auto& m = std::get<RepoModeMoveExisting>(plan.mode);
    e.branch = engine::strip_remote_prefix(m.branch, "origin");
    e.origin = WorkflowRepoOrigin::Moved;
  }
  return e;
}

}  // namespace create

}  // namespace workflows
