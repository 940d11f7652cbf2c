/*
 * Loads the workflow type catalogue from disk and turns every way that can go into one variant,
 * which the other functions translate into a state word, a set of names or an error with a cause.
 * Reading has two stages: the bytes become a generic JSON tree, with retries, and the tree then
 * becomes typed records, without them. The schema version is checked between the two stages.
 * Nothing is kept between calls, so two calls can see different contents.
 */
#include "core/workflows/types.h"

#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <thread>

#include "core/files/whole_file.h"
#include "core/json/fields.h"
#include "core/json/strict.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace workflows {
namespace {

namespace fs = std::filesystem;
namespace js = json_strict;
using js::field;

// Three attempts have at most two pauses between them, so a failing read sleeps for about 200 ms
// in total.
constexpr int kAttempts = 3;
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr std::uint32_t kNewestUnderstood = 1;

// The table binds each JSON key to a member of r, so r is declared first and is filled in place by
// read_record. The boolean marks the keys that must be present.
js::Decoded<SuggestedRepo> read_suggested(const js::Node& n) {
  SuggestedRepo r;
  const js::Field f[] = {
      field("name", true, r.name, js::read_string),
      field("origin_url", false, r.origin_url, js::read_string),
      field("required", false, r.required, js::read_bool),
      field("default_base", false, r.default_base,
            [](const js::Node& v) { return js::read_optional<std::string>(v, js::read_string); }),
  };
  if (auto ok = js::read_record(n, "struct SuggestedRepo", f); !ok) return std::unexpected(std::move(ok.error()));
  return r;
}

js::Decoded<WorkflowType> read_type(const js::Node& n) {
  WorkflowType t;
  const js::Field f[] = {
      field("id", true, t.id, js::read_string),
      field("context", true, t.context, js::read_string),
      field("name", true, t.name, js::read_string),
      field("description", false, t.description, js::read_string),
      field("version", false, t.version, js::read_u32),
      field("suggested_repos", false, t.suggested_repos,
            [](const js::Node& v) { return js::read_array<SuggestedRepo>(v, read_suggested); }),
  };
  if (auto ok = js::read_record(n, "struct WorkflowType", f); !ok) return std::unexpected(std::move(ok.error()));
  return t;
}

js::Decoded<WorkflowTypesFile> read_file_node(const js::Node& n) {
  WorkflowTypesFile file;
  const js::Field f[] = {
      field("schema_version", true, file.schema_version, js::read_u32),
      field("generated_at", false, file.generated_at, js::read_string),
      field("tralvex_version", false, file.tralvex_version, js::read_string),
      field("types", false, file.types, [](const js::Node& v) { return js::read_array<WorkflowType>(v, read_type); }),
  };
  if (auto ok = js::read_record(n, "struct WorkflowTypesFile", f); !ok) return std::unexpected(std::move(ok.error()));
  return file;
}

// One attempt at the document: read, not blank, one JSON value.
std::optional<js::Node> attempt(const fs::path& file) {
  auto bytes = files::read_whole(file);
  // Invalid UTF-8 and blank content give the same empty result as a failed read or parse, so the
  // caller retries all of them alike.
  if (!bytes || !text::valid_utf8(*bytes) || text::trim_white_space(*bytes).empty()) return std::nullopt;
  auto node = js::parse(*bytes);
  if (!node) return std::nullopt;
  return std::move(*node);
}

}  // namespace

WorkflowTypesOutcome read_workflow_types(const fs::path& config_dir) {
  const fs::path file = config_dir / kWorkflowTypesFile;
  // Any stat failure ends here without a retry. A file that disappears after this point is
  // reported as unreadable instead.
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return TypesNotFound{};
  std::optional<js::Node> doc;
  for (int i = 1; i <= kAttempts && !doc; ++i) {
    doc = attempt(file);
    if (!doc && i < kAttempts) std::this_thread::sleep_for(kPause);
  }
  if (!doc) return TypesUnreadable{};
  // The version is taken from the untyped tree because a newer schema may not fit today's records
  // and would then be reported as unreadable. A version that is absent or not an unsigned integer
  // falls through to the typed read.
  if (doc->is_object())
    if (const js::Node* v = doc->find("schema_version"); v && v->type == js::Node::Type::UInt &&
                                                         v->uint_value > kNewestUnderstood) {
      // Clamping keeps a huge version from wrapping: 4294967301 becomes 4294967295, where a plain
      // cast would give 5.
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
      return TypesNewerSchema{static_cast<std::uint32_t>(std::min<std::uint64_t>(v->uint_value, kMax))};
    }
  auto typed = read_file_node(*doc);
  // The document has already parsed as JSON, so a mismatch with the records is final and is not
  // retried.
  if (!typed) return TypesUnreadable{};
  return std::move(*typed);
}

std::string_view types_state(const std::optional<WorkflowTypesOutcome>& outcome) {
  if (!outcome) return "missing";
  // The numbers follow the order of alternatives in WorkflowTypesOutcome, so reordering the
  // variant would change these answers without a compile error.
  switch (outcome->index()) {
    case 0: return "available";
    case 1: return "missing";
    case 2: return "unreadable";
    default: return "incompatible";
  }
}

std::set<std::string> required_repo_names(const WorkflowTypesOutcome& outcome, std::string_view type_id) {
  std::set<std::string> names;
  const auto* file = std::get_if<WorkflowTypesFile>(&outcome);
  if (!file) return names;
  for (const WorkflowType& t : file->types) {
    if (t.id != type_id) continue;
    // Names that differ only in case, such as "Api" and "api", merge into one entry, and lookups
    // in the set need lower-cased names.
    for (const SuggestedRepo& r : t.suggested_repos)
      if (r.required) names.insert(text::to_lower(r.name));
    // Stops at the first matching id even if that type requires nothing; a later duplicate is
    // ignored.
    break;
  }
  return names;
}

}  // namespace workflows

namespace app {

errors::Result<std::pair<tralvex_release::TralvexConfig, workflows::WorkflowTypesFile>> load_workflow_types() {
  auto unavailable = [](std::string cause) { return errors::fail(errors::TralvexUnavailable{.cause = std::move(cause)}); };
  auto config = tralvex_release::load_tralvex_config();
  if (!config) return unavailable("APPDATA is not set (cannot resolve the Tralvex config dir)");
  workflows::WorkflowTypesOutcome outcome = workflows::read_workflow_types(config->config_dir);
  // Both halves are moved out of locals, so neither is used again after this return.
  if (auto* file = std::get_if<workflows::WorkflowTypesFile>(&outcome))
    return std::pair{std::move(*config), std::move(*file)};
  if (std::holds_alternative<workflows::TypesNotFound>(outcome))
    return unavailable("workflow-types.json not found in the Tralvex config dir");
  if (std::holds_alternative<workflows::TypesUnreadable>(outcome)) return unavailable("workflow-types.json is unreadable");
  // The other three alternatives have been ruled out above, so this std::get finds the version it
  // asks for.
  return unavailable("workflow-types.json schema_version " +
                     std::to_string(std::get<workflows::TypesNewerSchema>(outcome).version) +
                     " is newer than supported");
}

}  // namespace app
