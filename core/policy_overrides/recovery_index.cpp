/*
 * Stores clone paths with a stage each as one JSON array, and changes that array by loading it,
 * editing it in memory and writing it back whole. The operations that write hold
 * lock_recovery_index from load to write, which joins the process mutex with a lock file; the two
 * queries hold the mutex alone. Each operation starts with load_recovery_index, so a malformed
 * index stops a change before anything is written. Load and write take no lock themselves, so a
 * caller that pairs them directly must hold the guard across both.
 */
#include "core/policy_overrides/recovery_index.h"

#include <array>
#include <cerrno>

#include "core/json/fields.h"
#include "core/json/pretty.h"
#include "core/json/strict.h"
#include "core/paths/lexical.h"
#include "core/policy_overrides/owned_file.h"

namespace policy_overrides {

namespace fs = std::filesystem;
namespace js = json_strict;

std::mutex RECOVERY_INDEX_LOCK;

// The mutex is taken before the lock file, so threads of this process queue here first. If the
// lock file can't be taken, the early return destroys the guard and frees the mutex. The mutex is
// not recursive: a thread that holds the guard must not call the operations below.
errors::Result<RecoveryIndexGuard> lock_recovery_index(const fs::path& index_path) {
  RecoveryIndexGuard guard{.in_process = std::unique_lock(RECOVERY_INDEX_LOCK), .across_processes = {}};
  auto taken = files::LockFile::take(fs::path(index_path.native() + ".lock"), std::nullopt);
  if (!taken) return errors::fail(std::move(taken.error()));
  guard.across_processes = std::move(*taken);
  return guard;
}

namespace {

// Indexed by the numeric value of RecoveryStage, so the order must match the enum. These words are
// also what the file holds, so renaming one makes existing files that use it unreadable.
constexpr std::array<std::string_view, 3> kStageNames = {"preparing", "owned", "retiring"};

js::Decoded<RecoveryEntry> read_entry(const js::Node& n) {
  RecoveryEntry e;
  // Both fields are required: an entry without a stage is refused, not read with the default
  // Preparing.
  const js::Field fields[] = {
      js::field("path", true, e.path, js::read_path),
      js::field("stage", true, e.stage,
                [](const js::Node& v) -> js::Decoded<RecoveryStage> {
                  auto index = js::read_unit_enum(v, kStageNames);
                  if (!index) return std::unexpected(std::move(index.error()));
                  // The index is a position in kStageNames: "retiring" gives 2, which is
                  // RecoveryStage::Retiring.
                  return static_cast<RecoveryStage>(*index);
                }),
  };
  if (auto r = js::read_record(n, "struct RecoveryEntry", fields); !r) return std::unexpected(std::move(r.error()));
  return e;
}

errors::CoreError unreadable(const fs::path& index_path, std::string_view why) {
  return errors::policy_override_invalid(index_path, "unreadable recovery index: " + std::string(why));
}

// The first match is the only one, because loading refuses duplicates. The iterator is valid only
// until the vector is changed.
std::vector<RecoveryEntry>::iterator find_entry(std::vector<RecoveryEntry>& entries, const fs::path& clone_path) {
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (paths::components_equal(it->path, clone_path)) return it;
  return entries.end();
}

}  // namespace

std::string_view recovery_stage_name(RecoveryStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

errors::Result<std::vector<RecoveryEntry>> load_recovery_index(const fs::path& index_path) {
  // Runs before the read, so an index reached through a link is refused even when its target is
  // well formed.
  if (auto ok = refuse_reparse_points(index_path); !ok) return errors::fail(std::move(ok.error()));
  const std::string read_context = "read policy recovery index " + index_path.native();
  RegularFile file = read_regular_file(index_path);
  switch (file.outcome) {
    case RegularRead::Read: break;
    // A missing file is an empty index, but an existing file of zero bytes is not: it goes on to
    // the parser and is refused.
    case RegularRead::Missing: return std::vector<RecoveryEntry>{};
    case RegularRead::NotRegular:
      // A folder is reported as an I/O error with EISDIR; other kinds that are not regular files
      // get the policy error below.
      if (file.directory) return errors::fail(errors::io_error_errno(read_context, EISDIR));
      return errors::fail(unreadable(index_path, "not a regular file"));
    case RegularRead::Failed: return errors::fail(errors::io_error_errno(read_context, file.err));
  }
  auto root = js::parse(file.bytes);
  if (!root) return errors::fail(unreadable(index_path, root.error().with_position()));
  auto entries = js::read_array<RecoveryEntry>(*root, read_entry);
  if (!entries) return errors::fail(unreadable(index_path, entries.error().with_position()));
  // Each path is compared with all earlier ones by components, since comparing raw text would miss
  // other spellings: "/a/" followed by "/a" is refused as a duplicate. A relative path is refused
  // before any comparison.
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const fs::path& p = (*entries)[i].path;
    bool ok = p.is_absolute();
    for (std::size_t j = 0; ok && j < i; ++j) ok = !paths::components_equal((*entries)[j].path, p);
    if (!ok) return errors::fail(errors::policy_override_invalid(index_path, "invalid or duplicate clone path"));
  }
  return std::move(*entries);
}

std::expected<std::string, std::string> serialize_recovery_index(const std::vector<RecoveryEntry>& entries) {
  json_write::Pretty p;
  p.open('[');
  for (const RecoveryEntry& e : entries) {
    p.item();
    p.open('{');
    p.key("path");
    if (auto ok = json_write::append_path(p.out, e.path); !ok) return std::unexpected(std::move(ok.error()));
    p.key("stage");
    json_write::append_string(p.out, recovery_stage_name(e.stage));
    p.close('}');
  }
  p.close(']');
  return std::move(p.out);
}

errors::Result<void> write_recovery_index(const fs::path& index_path, const std::vector<RecoveryEntry>& entries,
                                          bool replace_existing) {
  // The whole text is built before the file is touched, so a path that JSON can't hold, such as
  // one with the byte FF, leaves the old index in place.
  auto bytes = serialize_recovery_index(entries);
  if (!bytes) return errors::fail(errors::io_error_msg("serialize policy recovery data", bytes.error()));
  return write_owned_file(index_path, *bytes, replace_existing, kLabelRecoveryData);
}

errors::Result<std::vector<fs::path>> recovery_index_paths(const fs::path& index_path) {
  // The lock file is not taken here, so another process may change the index before the caller
  // uses this answer.
  std::lock_guard lock(RECOVERY_INDEX_LOCK);
  auto entries = load_recovery_index(index_path);
  if (!entries) return errors::fail(std::move(entries.error()));
  std::vector<fs::path> out;
  for (RecoveryEntry& e : *entries) out.push_back(std::move(e.path));
  return out;
}

errors::Result<std::optional<RecoveryStage>> recovery_stage(const fs::path& index_path, const fs::path& clone_path) {
  std::lock_guard lock(RECOVERY_INDEX_LOCK);
  auto entries = load_recovery_index(index_path);
  if (!entries) return errors::fail(std::move(entries.error()));
  auto it = find_entry(*entries, clone_path);
  // An unlisted clone is a successful answer without a value, distinct from an index that could
  // not be loaded.
  if (it == entries->end()) return std::optional<RecoveryStage>{};
  return std::optional<RecoveryStage>(it->stage);
}

errors::Result<void> add_recovery_entry(const fs::path& index_path, const fs::path& clone_path) {
  auto lock = lock_recovery_index(index_path);
  if (!lock) return errors::fail(std::move(lock.error()));
  auto entries = load_recovery_index(index_path);
  if (!entries) return errors::fail(std::move(entries.error()));
  // Leaves the stage as it is, so adding an owned clone again does not set it back to preparing.
  if (find_entry(*entries, clone_path) != entries->end()) return {};
  entries->push_back({.path = clone_path, .stage = RecoveryStage::Preparing});
  // The first entry creates the file and never overwrites one another writer made meanwhile.
  auto exists = path_exists(index_path);
  if (!exists) return errors::fail(std::move(exists.error()));
  return write_recovery_index(index_path, *entries, *exists);
}

// Changes a listed clone only and never adds one. The order of stages is not checked here, so the
// caller must choose a valid next stage.
errors::Result<void> set_recovery_stage(const fs::path& index_path, const fs::path& clone_path, RecoveryStage stage) {
  auto lock = lock_recovery_index(index_path);
  if (!lock) return errors::fail(std::move(lock.error()));
  auto entries = load_recovery_index(index_path);
  if (!entries) return errors::fail(std::move(entries.error()));
  auto it = find_entry(*entries, clone_path);
  if (it == entries->end())
    return errors::fail(errors::policy_override_invalid(clone_path, "the recovery index has no entry for this clone"));
  if (it->stage == stage) return {};
  it->stage = stage;
  return write_recovery_index(index_path, *entries, true);
}

errors::Result<void> remove_recovery_entry(const fs::path& index_path, const fs::path& clone_path) {
  auto lock = lock_recovery_index(index_path);
  if (!lock) return errors::fail(std::move(lock.error()));
  auto entries = load_recovery_index(index_path);
  if (!entries) return errors::fail(std::move(entries.error()));
  // Runs before the erase, so a refusal leaves the index unwritten. An owned clone must be moved
  // to another stage before it can be removed.
  for (const RecoveryEntry& e : *entries)
    if (e.stage == RecoveryStage::Owned && paths::components_equal(e.path, clone_path))
      return errors::fail(errors::policy_override_invalid(clone_path, "the policy record may still require recovery"));
  // Erases at most one entry, as the loaded list has no duplicates. Removing the last one writes
  // "[]".
  const auto removed = std::erase_if(*entries, [&](const RecoveryEntry& e) { return paths::components_equal(e.path, clone_path); });
  if (removed == 0) return {};
  return write_recovery_index(index_path, *entries, true);
}

}  // namespace policy_overrides
