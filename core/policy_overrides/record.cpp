/*
 * Converts the policy record between its JSON text and PolicyRecord, and finds, reads, writes and
 * retires the file. A read runs in stages: inspect the path, read the bytes, decode each field,
 * then check rules that span fields, and a record that fails a stage is refused with a cause. A
 * write builds the whole text in memory before handing it to the owned-file writer. It does not
 * run the cross-field rules, so callers must pass a record that keeps them or the next read
 * refuses it. Retirement drops the recovery index entry only after the record file is seen to be
 * gone.
 */
#include "core/policy_overrides/record.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "core/git/libgit2.h"
#include "core/json/fields.h"
#include "core/json/pretty.h"
#include "core/json/strict.h"
#include "core/paths/lexical.h"
#include "core/policy_overrides/fault_points.h"
#include "core/policy_overrides/owned_file.h"
#include "core/policy_overrides/recovery_index.h"

namespace policy_overrides {

namespace fs = std::filesystem;
namespace js = json_strict;

namespace {

// Both tables must stay in the order of their enums, because positions are cast to enum values and
// back: "restoring" is index 2, which is PolicyPhase::Restoring.
constexpr std::array<std::string_view, 3> kPhaseNames = {"applying", "applied", "restoring"};
constexpr std::array<std::string_view, 8> kStageNames = {"planned",   "pattern_ready", "reapplying", "applied",
                                                         "restoring", "restored",      "cleaning",   "cleaned"};

// The returned reader holds a reference to the name table, so the table must outlive it; the
// tables passed here are namespace constants. The index is cast without a further check, so a
// table must have no more names than its enum has values.
template <class Enum, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
  return [&names](const js::Node& n) -> js::Decoded<Enum> {
    auto index = js::read_unit_enum(n, names);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<Enum>(*index);
  };
}

js::Decoded<std::vector<std::string>> read_strings(const js::Node& n) {
  return js::read_array<std::string>(n, js::read_string);
}

js::Decoded<std::optional<std::string>> read_optional_string(const js::Node& n) {
  return js::read_optional<std::string>(n, js::read_string);
}

js::Decoded<ManagedWorktree> read_worktree(const js::Node& n) {
  ManagedWorktree w;
  // The flag after the name says whether the member is required. Each entry is bound to a member
  // of w, so read_record fills w through this table.
  const js::Field fields[] = {
      js::field("git_dir", true, w.git_dir, js::read_path),
      js::field("path", true, w.path, js::read_path),
      js::field("stage", true, w.stage, enum_reader<WorktreeStage>(kStageNames)),
      js::field("had_pattern", true, w.had_pattern, js::read_bool),
      js::field("owns_skip", true, w.owns_skip, js::read_bool),
  };
  if (auto r = js::read_record(n, "struct ManagedWorktree", fields); !r) return std::unexpected(std::move(r.error()));
  return w;
}

js::Decoded<PolicyRecord> parse_record(std::string_view bytes) {
  auto root = js::parse(bytes);
  if (!root) return std::unexpected(std::move(root.error()));
  PolicyRecord r;
  // The two previous_* members are the optional ones: when absent they leave the std::optional
  // empty, the same result as an explicit null.
  const js::Field fields[] = {
      js::field("version", true, r.version, js::read_u32),
      js::field("repo_path", true, r.repo_path, js::read_path),
      js::field("common_dir", true, r.common_dir, js::read_path),
      js::field("previous_sparse", false, r.previous_sparse, read_optional_string),
      js::field("previous_cone", false, r.previous_cone, read_optional_string),
      js::field("nonlocal_sparse", true, r.nonlocal_sparse, read_strings),
      js::field("nonlocal_cone", true, r.nonlocal_cone, read_strings),
      js::field("phase", true, r.phase, enum_reader<PolicyPhase>(kPhaseNames)),
      js::field("worktrees", true, r.worktrees,
                [](const js::Node& n) { return js::read_array<ManagedWorktree>(n, read_worktree); }),
  };
  if (auto ok = js::read_record(*root, "struct PolicyRecord", fields); !ok) return std::unexpected(std::move(ok.error()));
  return r;
}

// The stage, flags and phase combinations a record may hold.
bool allowed_combination(const ManagedWorktree& w, PolicyPhase phase) {
  // An applied record needs each worktree at Applied. The reverse does not hold: a worktree may be
  // at Applied while the phase is still applying or already restoring.
  if (phase == PolicyPhase::Applied && w.stage != WorktreeStage::Applied) return false;
  switch (w.stage) {
    case WorktreeStage::Planned: return !w.had_pattern && !w.owns_skip;
    case WorktreeStage::PatternReady: return w.had_pattern && !w.owns_skip;
    case WorktreeStage::Reapplying:
    case WorktreeStage::Applied: return w.had_pattern && w.owns_skip;
    // From Restoring onward both flags are free, so they can keep whatever the worktree had when
    // restoring began; only the phase is fixed.
    case WorktreeStage::Restoring:
    case WorktreeStage::Restored:
    case WorktreeStage::Cleaning:
    case WorktreeStage::Cleaned: return phase == PolicyPhase::Restoring;
  }
  // Reached only for a stage value outside the enumerators, which is refused.
  return false;
}

// The cause of the first rule the record breaks, or none.
std::optional<std::string_view> validation_failure(const PolicyRecord& r) {
  if (r.version != 1) return "unsupported policy record version";
  // An empty worktree list gets this same cause, so the checks below can count on at least one
  // entry.
  if (!r.repo_path.is_absolute() || !r.common_dir.is_absolute() || r.worktrees.empty())
    return "missing absolute clone or worktree identity";
  for (std::size_t i = 0; i < r.worktrees.size(); ++i) {
    const ManagedWorktree& w = r.worktrees[i];
    // The main worktree's git_dir is the common directory itself, so is_within has to accept
    // equality as well as real descent.
    bool ok = allowed_combination(w, r.phase) && w.path.is_absolute() &&
              w.git_dir.is_absolute() && paths::is_within(w.git_dir, r.common_dir);
    // Comparing with earlier entries alone covers each pair once: for three entries the pairs are
    // (1,0), (2,0) and (2,1). Sharing either the git_dir or the path is enough to refuse the
    // record.
    for (std::size_t j = 0; ok && j < i; ++j)
      ok = !paths::components_equal(r.worktrees[j].git_dir, w.git_dir) && !paths::components_equal(r.worktrees[j].path, w.path);
    if (!ok) return "invalid worktree identity or recovery stage";
  }
  // One entry has to match on both git_dir and path. It may stand anywhere in the list.
  for (const ManagedWorktree& w : r.worktrees)
    if (paths::components_equal(w.git_dir, r.common_dir) && paths::components_equal(w.path, r.repo_path)) return std::nullopt;
  return "the main worktree is missing";
}

// Appends a JSON string of a text that must be valid UTF-8.
std::expected<void, std::string> append_text(std::string& out, std::string_view text) {
  if (!json_write::append_string(out, text)) return std::unexpected(std::string(errors::kInvalidPathUtf8));
  return {};
}

}  // namespace

std::string_view phase_name(PolicyPhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }
std::string_view stage_name(WorktreeStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

errors::Result<fs::path> policy_record_path(git_repository& repo) {
  const fs::path common = git::to_path(git_repository_commondir(&repo));
  // This check comes first because it must see the path as libgit2 reports it, before
  // canonical_path replaces it with the resolved one.
  if (auto ok = refuse_reparse_points(common); !ok) return errors::fail(std::move(ok.error()));
  auto canonical = canonical_path(common);
  if (!canonical) return errors::fail(errors::io_error_errno("resolve policy common directory", canonical.error()));
  return *canonical / kPolicyRecordFile;
}

errors::Result<std::optional<PolicyRecord>> read_policy_record(const fs::path& record_path) {
  const std::string shown = record_path.native();
  struct stat st{};
  // c_str() would end at an embedded NUL and lstat would then inspect a different, shorter path,
  // so such a path is refused first.
  if (!paths::is_path_text(shown)) return errors::fail(errors::io_error_msg("inspect policy record " + shown, paths::kNulInPath));
  // lstat does not follow a final symbolic link, so a link is seen as a link and refused below
  // even when its target is a valid record.
  if (::lstat(record_path.c_str(), &st) != 0) {
    // ENOTDIR means a parent component is not a directory, so no record can exist there either;
    // both codes count as no record.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<PolicyRecord>{};
    return errors::fail(errors::io_error_errno("inspect policy record " + shown, errno));
  }
  const auto not_regular = [&] {
    return errors::fail(errors::policy_override_invalid(record_path, "the policy record is not a regular file"));
  };
  if (!S_ISREG(st.st_mode)) return not_regular();
  // The path may change between lstat and this read, so a file that has vanished or changed kind
  // by now gets the same answers as above.
  RegularFile file = read_regular_file(record_path);
  switch (file.outcome) {
    case RegularRead::Read: break;
    case RegularRead::Missing: return std::optional<PolicyRecord>{};
    case RegularRead::NotRegular: return not_regular();
    case RegularRead::Failed: return errors::fail(errors::io_error_errno("read policy record " + shown, file.err));
  }
  auto record = parse_record(file.bytes);
  if (!record)
    return errors::fail(
        errors::policy_override_invalid(record_path, "unreadable policy record: " + record.error().with_position()));
  // These rules run only on a fully decoded record, so they can rely on the fields having been
  // set.
  if (auto cause = validation_failure(*record)) return errors::fail(errors::policy_override_invalid(record_path, *cause));
  return std::optional<PolicyRecord>(std::move(*record));
}

std::expected<std::string, std::string> serialize_policy_record(const PolicyRecord& r) {
  json_write::Pretty p;
  // Holds the first encoding error. Later texts are then skipped, but keys and brackets are still
  // written, which keeps the lambdas free of early exits.
  std::expected<void, std::string> ok;
  auto text = [&](std::string_view key, std::string_view value) {
    p.key(key);
    if (ok) ok = append_text(p.out, value);
  };
  auto optional_text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) return text(key, *value);
    p.key(key);
    p.out += "null";
  };
  auto texts = [&](std::string_view key, const std::vector<std::string>& values) {
    p.key(key);
    p.open('[');
    for (const std::string& v : values) {
      p.item();
      if (ok) ok = append_text(p.out, v);
    }
    p.close(']');
  };
  auto flag = [&](std::string_view key, bool value) {
    p.key(key);
    json_write::append_bool(p.out, value);
  };
  p.open('{');
  p.key("version");
  json_write::append_u64(p.out, r.version);
  text("repo_path", r.repo_path.native());
  text("common_dir", r.common_dir.native());
  optional_text("previous_sparse", r.previous_sparse);
  optional_text("previous_cone", r.previous_cone);
  texts("nonlocal_sparse", r.nonlocal_sparse);
  texts("nonlocal_cone", r.nonlocal_cone);
  text("phase", phase_name(r.phase));
  p.key("worktrees");
  p.open('[');
  for (const ManagedWorktree& w : r.worktrees) {
    p.item();
    p.open('{');
    text("git_dir", w.git_dir.native());
    text("path", w.path.native());
    text("stage", stage_name(w.stage));
    flag("had_pattern", w.had_pattern);
    flag("owns_skip", w.owns_skip);
    p.close('}');
  }
  p.close(']');
  p.close('}');
  // The partly built text in p.out is dropped on error, so a caller gets a complete text or none.
  if (!ok) return std::unexpected(std::move(ok.error()));
  return std::move(p.out);
}

errors::Result<void> write_policy_record(const fs::path& record_path, const PolicyRecord& record,
                                         bool replace_existing) {
  auto bytes = serialize_policy_record(record);
  // Failing here leaves the disk untouched, so a record that cannot be encoded does not damage an
  // existing file.
  if (!bytes) return errors::fail(errors::io_error_msg("serialize policy recovery data", bytes.error()));
  return write_owned_file(record_path, *bytes, replace_existing, kLabelRecoveryData);
}

errors::Result<void> retire_policy_record(const fs::path& record_path, const fs::path& index_path,
                                          const fs::path& clone_path) {
  // A file that is already missing counts as removed, which lets an interrupted retirement be run
  // again.
  if (auto ok = remove_owned_file(record_path); !ok) return ok;
  // Another process may have put a record back since the removal. Dropping the index entry then
  // would leave a record that the index no longer lists.
  auto exists = path_exists(record_path);
  if (!exists) return errors::fail(std::move(exists.error()));
  if (*exists) return errors::fail(errors::policy_override_invalid(record_path, "the retired policy record still exists"));
  // Between the two removals the record is gone but its index entry remains; a repeated call gets
  // past the file removal and reaches the entry again.
  fault_point("retire_entry");
  return remove_recovery_entry(index_path, clone_path);
}

bool configuration_given_back(const PolicyRecord& record) {
  // One worktree at either stage is enough, even if others are still at Restoring or Restored.
  for (const ManagedWorktree& w : record.worktrees)
    if (w.stage == WorktreeStage::Cleaning || w.stage == WorktreeStage::Cleaned) return true;
  return false;
}

// The result points into record->worktrees, so it dangles once that vector is changed or
// destroyed. A null record is allowed and gives null.
const ManagedWorktree* find_managed_worktree(const PolicyRecord* record, const fs::path& git_dir) {
  if (!record) return nullptr;
  for (const ManagedWorktree& w : record->worktrees)
    if (paths::components_equal(w.git_dir, git_dir)) return &w;
  return nullptr;
}

}  // namespace policy_overrides
