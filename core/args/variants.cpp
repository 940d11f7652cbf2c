/*
 * Turns parsed JSON nodes into the choices that command arguments carry, answering a value or the
 * first error met. Internally tagged choices take two steps: read_tagged resolves the tag to an
 * index and sets the remaining members or elements aside, then read_fields gives that remainder to
 * the record reader, whose callbacks write into the result being built. Plain-name choices go
 * through read_plain_enum alone. The Context passed down the calls decides whether a tag may be an
 * index and whether an empty object may stand for a unit value.
 */
#include "core/args/variants.h"

#include <array>

namespace args {
namespace {

using engine::BranchAction;
using engine::DivergenceResolution;
using json_strict::Decoded;
using json_strict::Node;

// The chosen variant of an internally tagged value and the rest of it, shaped as an object (the
// members other than the tag) or an array (the elements after the tag).
struct Tagged {
  std::size_t variant = 0;
  Node rest;
};

// Resolves a tag to its position in the spellings; names are compared exactly, case included. A
// number counts only in Context::Variant: with two spellings, 1 gives index 1 and 2 is an invalid
// value, while in Context::Value either number is an invalid type.
Decoded<std::size_t> read_tag_value(const Node& tag, std::span<const std::string_view> spellings, Context ctx) {
  if (tag.is_string()) {
    for (std::size_t i = 0; i < spellings.size(); ++i)
      if (spellings[i] == tag.string) return i;
    return std::unexpected(json_strict::unknown_variant(tag, tag.string, spellings));
  }
  if (ctx == Context::Variant && tag.type == Node::Type::UInt) {
    if (tag.uint_value < spellings.size()) return static_cast<std::size_t>(tag.uint_value);
    return std::unexpected(json_strict::invalid_value(
        tag, "variant index 0 <= i < " + std::to_string(spellings.size())));
  }
  return std::unexpected(json_strict::invalid_type(tag, "variant identifier"));
}

Decoded<Tagged> read_tagged(const Node& n, std::string_view enum_name, std::string_view tag_key,
                            std::span<const std::string_view> spellings, Context ctx) {
  Tagged t;
  // The remainder takes over the position of the whole value, so an error placed on it still
  // points into the text as sent.
  t.rest.line = n.line;
  t.rest.column = n.column;
  t.rest.end_line = n.end_line;
  t.rest.end_column = n.end_column;
  if (n.is_array()) {
    // Guards front() below, and reports an empty array the same way as an object without the tag
    // key.
    if (n.items.empty()) return std::unexpected(json_strict::missing_field(n, tag_key));
    auto v = read_tag_value(n.items.front(), spellings, ctx);
    if (!v) return std::unexpected(std::move(v.error()));
    t.variant = *v;
    t.rest.type = Node::Type::Array;
    // With the tag dropped, the fields start at element 0: ["create_new","b","main"] leaves
    // ["b","main"] for branch and base.
    t.rest.items.assign(n.items.begin() + 1, n.items.end());
    return t;
  }
  if (!n.is_object()) return std::unexpected(json_strict::invalid_type(n, "internally tagged enum " + std::string(enum_name)));
  t.rest.type = Node::Type::Object;
  bool found = false;
  // The walk goes on after the tag is found, because a second tag must be refused. The other
  // members are copied in order with their repeats, which leaves a repeated field for the record
  // reader to reject.
  for (const auto& member : n.members) {
    if (member.first != tag_key) {
      t.rest.members.push_back(member);
      continue;
    }
    // Tested before the value is read, so a repeated tag is a duplicate even when its value would
    // be invalid too.
    if (found) return std::unexpected(json_strict::duplicate_field(member.second, tag_key));
    found = true;
    auto v = read_tag_value(member.second, spellings, ctx);
    if (!v) return std::unexpected(std::move(v.error()));
    t.variant = *v;
  }
  if (!found) return std::unexpected(json_strict::missing_field(n, tag_key));
  return t;
}

// The fields of the chosen variant; a variant without fields takes any further keys or elements.
Decoded<void> read_fields(const Tagged& t, std::string_view variant_name, std::span<const json_strict::Field> fields) {
  if (fields.empty()) return {};
  json_strict::RecordOptions opts;
  // read_tagged can leave an array, whose elements are matched to fields by position. The order of
  // each field table is therefore part of the accepted format.
  opts.allow_array_form = true;
  return json_strict::read_record(t.rest, "struct variant " + std::string(variant_name), fields, opts);
}

// Builds a field whose callback decodes with read and stores into out. The callback holds out by
// reference, so out must outlive the field; the readers below keep both in one function. When read
// fails, out keeps its earlier value.
template <class T>
json_strict::Field field(std::string_view key, bool required, T& out,
                         Decoded<T> (*read)(const Node&)) {
  return {key, required, [&out, read](const Node& n) -> Decoded<void> {
            auto v = read(n);
            if (!v) return std::unexpected(std::move(v.error()));
            out = std::move(*v);
            return {};
          }};
}

// Order carries meaning in these tables: index i is cast to enumerator i, so a name may only be
// added or moved together with its enumerator. In kRepoMode, "move_existing" at 1 becomes
// Mode::MoveExisting.
constexpr std::array<std::string_view, 2> kBranchAction = {"use_existing", "create_new"};
constexpr std::array<std::string_view, 2> kRepoMode = {"create", "move_existing"};
constexpr std::array<std::string_view, 3> kPreview = {"recommended", "dark_diffs", "file"};
constexpr std::array<std::string_view, 2> kDivergence = {"reset_to_remote", "keep_local"};
constexpr std::array<std::string_view, 3> kPull = {"fast_forward_only", "merge", "reset_hard"};
constexpr std::array<std::string_view, 2> kSync = {"keep_base", "revert_to_previous"};

// The cast is unchecked: it relies on read_plain_enum answering an index below N and on E having
// an enumerator for each of the N spellings.
template <class E, std::size_t N>
Decoded<E> plain(const Node& n, const std::array<std::string_view, N>& spellings, Context ctx = Context::Value) {
  auto i = read_plain_enum(n, spellings, ctx);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

}  // namespace

// Unlike a tag, a plain name has no index form in either context, so the number 3 is an invalid
// type.
Decoded<std::size_t> read_plain_enum(const Node& n, std::span<const std::string_view> spellings, Context ctx) {
  auto index_of = [&](const Node& at, const std::string& s) -> Decoded<std::size_t> {
    for (std::size_t i = 0; i < spellings.size(); ++i)
      if (spellings[i] == s) return i;
    return std::unexpected(json_strict::unknown_variant(at, s, spellings));
  };
  if (n.is_string()) return index_of(n, n.string);
  if (n.is_object()) {
    // Keeps front() valid as well, since an empty object fails here.
    if (n.members.size() != 1) return std::unexpected(json_strict::invalid_value(n, "map with a single key"));
    const auto& [key, value] = n.members.front();
    // The key is judged before its value, so an unknown name with a bad value is reported as an
    // unknown variant.
    auto i = index_of(n, key);
    if (!i) return i;
    // {"keep_local":{}} passes as the divergence_resolution of a workflow mode, but the same form
    // read in Context::Value fails; null passes in both.
    bool unit = value.is_null() || (ctx == Context::Variant && value.is_object() && value.members.empty());
    if (!unit) return std::unexpected(json_strict::invalid_type(value, "unit"));
    return i;
  }
  return std::unexpected(json_strict::invalid_type(n, "string or map"));
}

// ctx affects the tag alone; the fields are read alike in both contexts. Under UseExisting, base
// keeps its default.
Decoded<BranchAction> read_branch_action(const Node& n, Context ctx) {
  auto t = read_tagged(n, "BranchAction", "mode", kBranchAction, ctx);
  if (!t) return std::unexpected(std::move(t.error()));
  BranchAction out;
  out.mode = static_cast<BranchAction::Mode>(t->variant);
  if (out.mode == BranchAction::Mode::UseExisting) {
    const json_strict::Field f[] = {field("branch", true, out.branch, json_strict::read_string)};
    if (auto r = read_fields(*t, "BranchAction::UseExisting", f); !r) return std::unexpected(std::move(r.error()));
  } else {
    const json_strict::Field f[] = {field("branch", true, out.branch, json_strict::read_string),
                                    field("base", true, out.base, json_strict::read_string)};
    if (auto r = read_fields(*t, "BranchAction::CreateNew", f); !r) return std::unexpected(std::move(r.error()));
  }
  return out;
}

// The outer tag must be a name, but the nested choices are read in Context::Variant, so
// "branch_action":{"mode":1,"branch":"b","base":"m"} is accepted. Members belonging to the other
// mode keep their defaults.
Decoded<WorkflowRepoMode> read_workflow_repo_mode(const Node& n) {
  auto t = read_tagged(n, "WorkflowRepoMode", "mode", kRepoMode, Context::Value);
  if (!t) return std::unexpected(std::move(t.error()));
  WorkflowRepoMode out;
  out.mode = static_cast<WorkflowRepoMode::Mode>(t->variant);
  if (out.mode == WorkflowRepoMode::Mode::Create) {
    const json_strict::Field f[] = {
        {"branch_action", true,
         [&](const Node& v) -> Decoded<void> {
           auto b = read_branch_action(v, Context::Variant);
           if (!b) return std::unexpected(std::move(b.error()));
           out.branch_action = std::move(*b);
           return {};
         }},
        field("fetch_first", true, out.fetch_first, json_strict::read_bool),
        {"divergence_resolution", false,
         [&](const Node& v) -> Decoded<void> {
           // Null means the same as leaving the field out. It has to be caught here, because the
           // enumeration reader would refuse it as an invalid type.
           if (v.is_null()) return {};
           auto d = read_divergence_resolution(v, Context::Variant);
           if (!d) return std::unexpected(std::move(d.error()));
           out.divergence_resolution = *d;
           return {};
         }},
    };
    if (auto r = read_fields(*t, "WorkflowRepoMode::Create", f); !r) return std::unexpected(std::move(r.error()));
  } else {
    const json_strict::Field f[] = {field("current_path", true, out.current_path, json_strict::read_string),
                                    field("branch", true, out.branch, json_strict::read_string)};
    if (auto r = read_fields(*t, "WorkflowRepoMode::MoveExisting", f); !r)
      return std::unexpected(std::move(r.error()));
  }
  return out;
}

Decoded<PreviewSource> read_preview_source(const Node& n) {
  auto t = read_tagged(n, "PreviewSource", "kind", kPreview, Context::Value);
  if (!t) return std::unexpected(std::move(t.error()));
  PreviewSource out;
  out.kind = static_cast<PreviewSource::Kind>(t->variant);
  if (out.kind == PreviewSource::Kind::File) {
    const json_strict::Field f[] = {field("path", true, out.path, json_strict::read_string)};
    if (auto r = read_fields(*t, "PreviewSource::File", f); !r) return std::unexpected(std::move(r.error()));
  }
  return out;
}

Decoded<DivergenceResolution> read_divergence_resolution(const Node& n, Context ctx) {
  return plain<DivergenceResolution>(n, kDivergence, ctx);
}
// These two take the default Context::Value, so an empty object is no unit value for them.
Decoded<PullStrategy> read_pull_strategy(const Node& n) { return plain<PullStrategy>(n, kPull); }
Decoded<SyncResolution> read_sync_resolution(const Node& n) { return plain<SyncResolution>(n, kSync); }

}  // namespace args
