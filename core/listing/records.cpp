/*
 * Turns the listing records into ordered JSON and back. Writing goes through the to_json
 * overloads, where the worktree record nests the other two and is the only one that can fail,
 * because of its paths. Reading builds a table of fields, each bound by field() to a member of a
 * local record, and hands it to json_strict::read_record, which fills the record through these
 * bindings or gives an error. The tables must keep the order of the structs, since the array form
 * assigns values by position.
 */
#include "core/listing/records.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/text/utf8.h"

namespace listing {

using nlohmann::ordered_json;

// ordered_json keeps insertion order, so moving an assignment changes the written text.
ordered_json to_json(const LastCommit& c) {
  ordered_json j = ordered_json::object();
  j["hash"] = c.hash;
  j["message"] = c.message;
  j["author"] = c.author;
  j["age_seconds"] = c.age_seconds;
  return j;
}

ordered_json to_json(const DirtyStats& d) {
  ordered_json j = ordered_json::object();
  j["modified"] = d.modified;
  j["staged"] = d.staged;
  j["untracked"] = d.untracked;
  return j;
}

std::expected<ordered_json, std::string> to_json(const WorktreeInfo& w) {
  auto path_text = [](const std::filesystem::path& p) -> std::optional<std::string> {
    if (!text::valid_utf8(p.native())) return std::nullopt;
    return p.native();
  };
  auto repo_path = path_text(w.repo_path);
  auto path = path_text(w.path);
  // Both paths are checked before the object is built; nlohmann's dump() throws by default on a
  // string that is not valid UTF-8.
  if (!repo_path || !path) return std::unexpected(std::string(errors::kInvalidPathUtf8));
  // An absent value is written as null instead of dropping its key, so the object has the same
  // fourteen keys for every worktree.
  auto optional = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json j = ordered_json::object();
  j["repo_name"] = w.repo_name;
  j["repo_path"] = *repo_path;
  j["alias"] = w.alias;
  j["path"] = *path;
  j["is_main"] = w.is_main;
  j["branch"] = w.branch;
  j["upstream_full"] = optional(w.upstream_full);
  j["upstream_short"] = optional(w.upstream_short);
  j["upstream_inferred"] = w.upstream_inferred;
  j["ahead"] = w.ahead;
  j["behind"] = w.behind;
  j["dirty"] = to_json(w.dirty);
  j["last_commit"] = w.last_commit ? to_json(*w.last_commit) : ordered_json(nullptr);
  j["half_initialized"] = w.half_initialized;
  return j;
}

namespace {

// Binds one key to one output variable. The callback holds a reference to out, so the record must
// outlive the table and stay in place until read_record returns; read is copied. out is assigned
// only after a successful read, and an error is passed on unchanged.
template <class T, class Read>
json_strict::Field field(std::string_view key, T& out, Read read, bool required = true) {
  return {key, required, [&out, read](const json_strict::Node& n) -> json_strict::Decoded<void> {
            auto v = read(n);
            if (!v) return std::unexpected(std::move(v.error()));
            out = std::move(*v);
            return {};
          }};
}

}  // namespace

json_strict::Decoded<LastCommit> read_last_commit(const json_strict::Node& node) {
  LastCommit c;
  const json_strict::Field fields[] = {
      field("hash", c.hash, json_strict::read_string),
      field("message", c.message, json_strict::read_string),
      field("author", c.author, json_strict::read_string),
      field("age_seconds", c.age_seconds, json_strict::read_i64),
  };
  // The struct name ends up in the messages, as in "invalid type: string "abc", expected struct
  // LastCommit". On an error the partly filled record is discarded with the function.
  if (auto r = json_strict::read_record(node, "struct LastCommit", fields, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return c;
}

json_strict::Decoded<DirtyStats> read_dirty_stats(const json_strict::Node& node) {
  DirtyStats d;
  // The counts are read as unsigned, so -1 is refused instead of wrapping to a huge number.
  const json_strict::Field fields[] = {
      field("modified", d.modified, json_strict::read_u64),
      field("staged", d.staged, json_strict::read_u64),
      field("untracked", d.untracked, json_strict::read_u64),
  };
  if (auto r = json_strict::read_record(node, "struct DirtyStats", fields, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return d;
}

json_strict::Decoded<WorktreeInfo> read_worktree_info(const json_strict::Node& node) {
  namespace js = json_strict;
  WorktreeInfo w;
  auto read_path = [](const js::Node& n) -> js::Decoded<std::filesystem::path> {
    auto s = js::read_string(n);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::filesystem::path(std::move(*s));
  };
  // Covers a value that is null, while the false passed to field() below covers a key that is
  // absent; a member that may be either needs both.
  auto opt_text = [](const js::Node& n) { return js::read_optional<std::string>(n, js::read_string); };
  auto opt_commit = [](const js::Node& n) { return js::read_optional<LastCommit>(n, read_last_commit); };
  // The same fourteen keys in the same order as to_json writes them, so a new member needs an
  // entry at the same position in both. An absent half_initialized leaves the struct's default,
  // false.
  const js::Field fields[] = {
      field("repo_name", w.repo_name, js::read_string),
      field("repo_path", w.repo_path, read_path),
      field("alias", w.alias, js::read_string),
      field("path", w.path, read_path),
      field("is_main", w.is_main, js::read_bool),
      field("branch", w.branch, js::read_string),
      field("upstream_full", w.upstream_full, opt_text, false),
      field("upstream_short", w.upstream_short, opt_text, false),
      field("upstream_inferred", w.upstream_inferred, js::read_bool),
      field("ahead", w.ahead, js::read_u64),
      field("behind", w.behind, js::read_u64),
      field("dirty", w.dirty, read_dirty_stats),
      field("last_commit", w.last_commit, opt_commit, false),
      field("half_initialized", w.half_initialized, js::read_bool, false),
  };
  if (auto r = js::read_record(node, "struct WorktreeInfo", fields, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return w;
}

}  // namespace listing
