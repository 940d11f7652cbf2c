/*
 * Judges a worktree through a fixed series of tests: running git operations, index conflicts, the
 * sparse-checkout file, index flags and last the protected files, ending at the first finding. One
 * pass over the index file supplies the facts for several of these tests, and git commands answer
 * the same questions when that pass gives no result. A failed Result means that a question could
 * not be answered, while an empty optional means that nothing stands in the way. The test that the
 * files are gone starts from what is still visible and uses the full check only to explain it.
 */
#include "core/policy_overrides/worktree_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/engine/repo.h"
#include "core/files/fd.h"
#include "core/git/libgit2.h"
#include "core/json/write.h"
#include "core/paths/lexical.h"
#include "core/policy_overrides/git_commands.h"
#include "core/policy_overrides/git_config.h"
#include "core/policy_overrides/index_file.h"
#include "core/policy_overrides/owned_file.h"
#include "core/text/unicode.h"

namespace policy_overrides {

namespace fs = std::filesystem;
namespace cmd = git_commands;

namespace {

// Whether the sparse-checkout file fits the worktree's stage (none: a worktree the record does not
// list).
bool fits_stage(SparseKind kind, const ManagedWorktree* entry, PolicyPhase phase) {
  const bool absent = kind == SparseKind::Absent, managed = kind == SparseKind::Managed,
             neutral = kind == SparseKind::Neutral;
  // An unlisted worktree may have no file or the managed pattern; while the record is restoring,
  // the neutral pattern fits too.
  if (!entry) return phase == PolicyPhase::Restoring ? !(kind == SparseKind::Other) : absent || managed;
  switch (entry->stage) {
    case WorktreeStage::Planned: return absent || managed;
    case WorktreeStage::PatternReady:
    case WorktreeStage::Reapplying:
    case WorktreeStage::Applied: return managed;
    // An absent file fits here only when had_pattern is false. With had_pattern true, Absent is a
    // mismatch, while Managed and Neutral fit either way.
    case WorktreeStage::Restoring: return managed || neutral || (absent && !entry->had_pattern);
    case WorktreeStage::Restored: return neutral;
    case WorktreeStage::Cleaning: return absent || neutral;
    case WorktreeStage::Cleaned: return absent;
  }
  return false;
}

// Compares whole paths, unlike matches_pathspec: an entry below a protected path is not protected
// here, so its skip-worktree flag counts as foreign.
bool is_protected(std::string_view rel) {
  for (std::string_view f : kProtectedFiles)
    if (rel == f) return true;
  return false;
}

PolicyFinding finding(PolicyBlockReason reason, std::vector<fs::path> paths) {
  return {.reason = reason, .paths = std::move(paths)};
}

// Opens the file for reading and reads one byte: 0 when that worked, else the errno.
int read_one_byte(const fs::path& file) {
  // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO.
  files::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno;
  char byte;
  for (;;) {
    // End of file returns 0 and counts as success, so an empty file is readable. Only an
    // interrupted read is tried again.
    if (::read(fd.get(), &byte, 1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Kept per thread, so a probe set by one test thread does not reach checks running on another.
thread_local std::function<int(const fs::path&)> g_read_probe;

// Whether a pathspec naming `rel` matches the index path: the path itself or one below it.
bool matches_pathspec(std::string_view path, std::string_view rel) {
  // The separator test keeps siblings apart: for rel "a", the paths "a" and "a/b" match but "ab"
  // does not. The size comparison comes first so that the index stays within the path.
  return path.starts_with(rel) && (path.size() == rel.size() || path[rel.size()] == '/');
}

// The letter `git ls-files -v` prints for an entry as stored.
char ls_files_tag(const IndexFileEntry& e) {
  // A conflict stage outranks skip-worktree, and assume-valid then lowers whichever letter was
  // chosen: 'S' becomes 's', 'H' becomes 'h' and 'M' becomes 'm'.
  char tag = e.stage > 0 ? 'M' : e.skip_worktree ? 'S' : 'H';
  if (e.assume_valid) tag = static_cast<char>(tag - 'A' + 'a');
  return tag;
}

bool is_flagged(char tag) { return tag == 'S' || (tag >= 'a' && tag <= 'z'); }

// What is left to ask git about a protected file after the checks made here.
enum class Ask : std::uint8_t { Nothing, Diff, Status };

// Whether the unchanged test fails for each file, one run for all of them; per file only when some
// file differs.
errors::Result<std::vector<bool>> differing(const fs::path& worktree, const std::vector<fs::path>& files) {
  std::vector<bool> out(files.size(), false);
  if (files.empty()) return out;
  const cmd::Args all = cmd::unchanged_test(files);
  auto r = cmd::run(worktree, all);
  if (!r) return errors::fail(std::move(r.error()));
  if (r->exit_code == 0) return out;
  // Exit code 0 means that no file differs and 1 that at least one does; other codes mean that the
  // command itself failed.
  if (r->exit_code != 1) return errors::fail(cmd::failed(all, r->err));
  if (files.size() == 1) {
    out[0] = true;
    return out;
  }
  // The joint run tells only that something differs, so each file is asked alone to fill the slot
  // at its own position.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const cmd::Args one = cmd::unchanged_test({files[i]});
    auto each = cmd::run(worktree, one);
    if (!each) return errors::fail(std::move(each.error()));
    if (each->exit_code > 1) return errors::fail(cmd::failed(one, each->err));
    out[i] = each->exit_code == 1;
  }
  return out;
}

// Each file's `git status` output, one run for all of them; per file only when that run shows
// anything (its records are then read one file at a time, as git pairs renames within a run).
errors::Result<std::vector<std::string>> statuses(const fs::path& worktree, const std::vector<fs::path>& files) {
  std::vector<std::string> out(files.size());
  if (files.empty()) return out;
  auto all = run_git_ok(worktree, cmd::file_status(files));
  if (!all) return errors::fail(std::move(all.error()));
  // Empty output for the joint run settles every file at once, which spares the single runs in the
  // usual unchanged case.
  if (all->empty()) return out;
  if (files.size() == 1) {
    out[0] = std::move(*all);
    return out;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto each = run_git_ok(worktree, cmd::file_status({files[i]}));
    if (!each) return errors::fail(std::move(each.error()));
    out[i] = std::move(*each);
  }
  return out;
}

// Whether HEAD's tree holds the entry at `rel` with this object and mode.
bool head_holds(const git_object* head_tree, std::string_view rel, const IndexFacts::Hidden& entry) {
  // Without a HEAD tree, as before the first commit, nothing can match it.
  if (!head_tree) return false;
  git_tree_entry* raw = nullptr;
  // The view is copied into a string because libgit2 needs a terminated path. A failed lookup
  // counts as not held.
  if (git_tree_entry_bypath(&raw, reinterpret_cast<const git_tree*>(head_tree), std::string(rel).c_str()) != 0)
    return false;
  // Both the 20 id bytes and the mode must agree, so a change of the executable bit alone is a
  // difference. The entry belongs to this function and is freed only after the comparison.
  const bool same = std::memcmp(git_tree_entry_id(raw)->id, entry.id.data(), entry.id.size()) == 0 &&
                    static_cast<std::uint32_t>(git_tree_entry_filemode(raw)) == entry.mode;
  git_tree_entry_free(raw);
  return same;
}

// The change check, with what the index file told when it could be read. Of a missing file git
// reports nothing when all its entries are hidden: the unchanged test passes over skip-worktree
// entries, and its status is empty too when its one entry is also HEAD's.
errors::Result<std::optional<PolicyFinding>> file_changes(git_repository& repo, const fs::path& worktree,
                                                          bool restore_mode, const IndexFacts* facts) {
  constexpr std::size_t n = kProtectedFiles.size();
  std::optional<git::Object> head_tree;
  // Dereferences facts, so callers must test it first. The HEAD tree is looked up at most once, on
  // first need; a failed lookup is kept as an empty object and not repeated for the next file.
  auto hidden_as_in_head = [&](std::size_t i) {
    const IndexFacts::Hidden& h = facts->hidden[i];
    if (!h.only_entry || h.entries != 1) return false;
    if (!head_tree) {
      auto tree = git::revparse_single(repo, "HEAD^{tree}");
      head_tree = tree ? std::move(*tree) : git::Object();
    }
    return head_holds(head_tree->get(), kProtectedFiles[i], h);
  };
  // The first loop gives a file at most one of a link, an immediate change or a question for git.
  // The second loop turns these into findings, so git is asked for all files together in between.
  std::array<Ask, n> ask{};
  std::array<bool, n> changed_now{};
  std::array<std::optional<fs::path>, n> link_at;
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path file = worktree / kProtectedFiles[i];
    auto link = find_reparse_point(file);
    if (!link) return errors::fail(std::move(link.error()));
    // A link settles the file: neither its existence nor its content is tested through it.
    if (*link) {
      link_at[i] = std::move(**link);
      continue;
    }
    auto exists = path_exists(file);
    if (!exists) return errors::fail(std::move(exists.error()));
    if (!*exists && restore_mode) {
      // A missing file is put to the diff test unless all its entries are hidden. With 2 entries
      // of which 1 is hidden it is asked; with 1 of 1, or with no entries, it is not. Without
      // facts it is always asked.
      if (!facts || facts->hidden[i].hidden != facts->hidden[i].entries) ask[i] = Ask::Diff;
      continue;
    }
    if (!*exists && facts && hidden_as_in_head(i)) continue;
    if (*exists) {
      bool is_tracked = false;
      if (facts) {
        is_tracked = facts->tracked[i];
      } else {
        // Without index facts git tells whether the path is tracked: exit code 0 is yes, 1 is no,
        // and anything higher is a failure.
        const cmd::Args args = cmd::tracked_test(file);
        auto r = cmd::run(worktree, args);
        if (!r) return errors::fail(std::move(r.error()));
        if (r->exit_code > 1) return errors::fail(cmd::failed(args, r->err));
        is_tracked = r->exit_code == 0;
      }
      // A present file that the index does not know is a change in either mode, with no further
      // question to git.
      if (!is_tracked) {
        changed_now[i] = true;
        continue;
      }
      // While restoring, a tracked file that is present is accepted whatever its content; only
      // missing files go on to the diff test.
      if (restore_mode) continue;
    }
    ask[i] = Ask::Status;
  }

  // Collects files in the order of kProtectedFiles. The result vectors follow this order, and the
  // second loop relies on it.
  auto asked = [&](Ask which) {
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < n; ++i)
      if (ask[i] == which) files.push_back(worktree / kProtectedFiles[i]);
    return files;
  };
  auto diffs = differing(worktree, asked(Ask::Diff));
  if (!diffs) return errors::fail(std::move(diffs.error()));
  auto status = statuses(worktree, asked(Ask::Status));
  if (!status) return errors::fail(std::move(status.error()));

  std::vector<fs::path> changed, reparse, unverifiable;
  // Each result vector has slots only for the files that were asked, so each needs its own cursor.
  // If files 0 and 2 asked for a diff, file 2 reads diffs[1]; advancing for any other file would
  // shift the answers.
  std::size_t next_diff = 0, next_status = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view rel = kProtectedFiles[i];
    const fs::path file = worktree / rel;
    if (link_at[i]) {
      reparse.push_back(std::move(*link_at[i]));
      continue;
    }
    if (changed_now[i]) {
      changed.push_back(file);
      continue;
    }
    if (ask[i] == Ask::Diff) {
      if ((*diffs)[next_diff++]) changed.push_back(file);
      continue;
    }
    if (ask[i] != Ask::Status) continue;
    const std::string& out = (*status)[next_status++];
    if (out.empty()) continue;
    // " M" means changed in the work tree but not staged. Any other output, such as a staged
    // change or a deletion, is a change without a closer look; " M" may also come from a file that
    // cannot be read, so it is tested further.
    if (!out.starts_with(" M")) {
      changed.push_back(file);
      continue;
    }
    const int err = g_read_probe ? g_read_probe(file) : read_one_byte(file);
    // A readable file makes the reported modification real. A file that vanished after the status
    // run is a change as well.
    if (err == 0 || err == ENOENT || err == ENOTDIR) {
      changed.push_back(file);
    } else if (err == EACCES) {
      // Another process keeps the file from us: it counts as unchanged when its length is the one
      // the index recorded (or the index recorded none).
      struct stat st{};
      // lstat needs no read permission on the file itself, so the length is still available after
      // EACCES.
      if (::lstat(file.c_str(), &st) != 0) return errors::fail(errors::io_error_errno("inspect " + file.native(), errno));
      auto index = git::index(repo);
      if (!index) return errors::fail(index.error().io("read worktree index"));
      const auto recorded = git::index_entry(**index, std::string(rel), 0);
      // The index stores sizes in 32 bits, so the real length is cut the same way: a file of 4 GiB
      // plus 10 bytes is compared as 10. Without an index entry at stage 0 the file counts as
      // changed.
      const bool same_size =
          recorded && (recorded->file_size == 0 || recorded->file_size == static_cast<std::uint32_t>(st.st_size));
      (same_size ? unverifiable : changed).push_back(file);
    } else {
      return errors::fail(errors::io_error_errno("read " + file.native(), err));
    }
  }
  using Found = std::optional<PolicyFinding>;
  // Only one reason is returned, by rank: a real change hides links, and links hide files that
  // could not be verified. The paths of the lower ranks are dropped.
  if (!changed.empty()) return Found(finding(PolicyBlockReason::PolicyChanges, std::move(changed)));
  if (!reparse.empty()) return Found(finding(PolicyBlockReason::ReparsePoint, std::move(reparse)));
  if (!unverifiable.empty()) return Found(finding(PolicyBlockReason::PolicyNotRemoved, std::move(unverifiable)));
  return Found();
}

}  // namespace

std::optional<IndexFacts> read_index_facts(const WorktreeRegistration& worktree) {
  IndexFacts facts;
  bool skip_on_present_file = false;
  const bool read = read_index_file(worktree.git_dir / "index", [&](const IndexFileEntry& e) {
    // Once one entry has ruled out an answer, the remaining entries pass without work and the
    // facts gathered so far are discarded at the end.
    if (skip_on_present_file) return;
    if (e.skip_worktree) {
      struct stat st{};
      // lstat makes a dangling symbolic link count as present. The path is built from the raw
      // index bytes, since the lossy UTF-8 form could name another file.
      if (::lstat((worktree.path.native() + "/").append(e.path).c_str(), &st) == 0) {
        skip_on_present_file = true;
        return;
      }
    }
    const char tag = ls_files_tag(e);
    if (e.stage > 0) {
      fs::path p = worktree.path / json_write::utf8_lossy(e.path);
      // The index is sorted by path, so the stages of one conflict are neighbours and comparing
      // with the last path is enough: stages 1, 2 and 3 of a file give one conflict.
      if (facts.conflicts.empty() || facts.conflicts.back() != p) facts.conflicts.push_back(std::move(p));
    }
    if (is_flagged(tag)) facts.flagged.push_back({.tag = tag, .path = json_write::utf8_lossy(e.path)});
    bool is_protected_entry = false;
    for (std::size_t k = 0; k < kProtectedFiles.size(); ++k) {
      if (!matches_pathspec(e.path, kProtectedFiles[k])) continue;
      facts.tracked[k] = true;
      is_protected_entry = true;
      IndexFacts::Hidden& h = facts.hidden[k];
      const bool hidden = e.stage == 0 && e.skip_worktree;
      // Recomputed for each match, so a second entry clears it again. As the prefix already
      // matched, equal length means the protected path itself. Intent-to-add entries are left out
      // because they do not carry the file's real object yet.
      h.only_entry = h.entries == 0 && hidden && !e.intent_to_add && e.path.size() == kProtectedFiles[k].size();
      // Each match overwrites id and mode, so they mean something only while only_entry holds.
      h.id = e.id;
      h.mode = e.mode;
      ++h.entries;
      if (hidden) ++h.hidden;
    }
    if (is_protected_entry) facts.protected_entries.push_back({.tag = tag, .path = json_write::utf8_lossy(e.path)});
  });
  if (!read || skip_on_present_file) return std::nullopt;
  return facts;
}

// Compares the whole content, so a single added byte makes a pattern Other. Absent stands for no
// content at all, which is not the same as an empty string.
SparseKind classify_sparse(const std::optional<std::string>& content) {
  if (!content) return SparseKind::Absent;
  if (*content == MANAGED_SPARSE_PATTERN) return SparseKind::Managed;
  if (*content == NEUTRAL_SPARSE_PATTERN) return SparseKind::Neutral;
  return SparseKind::Other;
}

void set_protected_read_probe_for_tests(std::function<int(const fs::path&)> probe) { g_read_probe = std::move(probe); }

errors::Result<std::vector<IndexFlagEntry>> list_index_flags(const fs::path& worktree, bool protected_files_only) {
  auto out = run_git_ok(worktree, protected_files_only ? cmd::protected_index_flags() : cmd::all_index_flags());
  if (!out) return errors::fail(std::move(out.error()));
  std::vector<IndexFlagEntry> entries;
  for (std::string_view piece : cmd::nul_pieces(*out)) {
    // The shortest valid record has three characters, as in "H a": tag, space and a path of one
    // byte. Anything else fails the whole listing instead of dropping an entry that might carry a
    // flag.
    if (piece.size() < 3 || piece[1] != ' ')
      return errors::fail(errors::GitFailed{.command = "ls-files -v -z", .stderr_ = "unexpected ls-files output"});
    entries.push_back({.tag = piece[0], .path = json_write::utf8_lossy(piece.substr(2))});
  }
  return entries;
}

errors::Result<std::vector<fs::path>> unmerged_paths(const fs::path& worktree) {
  auto out = run_git_ok(worktree, cmd::unmerged_entries());
  if (!out) return errors::fail(std::move(out.error()));
  std::vector<fs::path> paths;
  for (std::string_view record : cmd::nul_pieces(*out)) {
    // The path follows the tab after mode, object and stage. Records of one path are adjacent, so
    // comparing with the last path removes the repeats.
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    fs::path p = worktree / json_write::utf8_lossy(record.substr(tab + 1));
    if (paths.empty() || paths.back() != p) paths.push_back(std::move(p));
  }
  return paths;
}

std::vector<fs::path> foreign_flag_paths(const fs::path& worktree, const std::vector<IndexFlagEntry>& entries,
                                         bool expect_own_flags) {
  std::vector<fs::path> out;
  for (const IndexFlagEntry& e : entries) {
    // Assume-unchanged is foreign even on a protected file. With expect_own_flags set, 'S' on a
    // protected path passes, but 's' there is still reported.
    const bool assume_unchanged = e.tag >= 'a' && e.tag <= 'z';
    const bool foreign_skip = e.tag == 'S' && !(expect_own_flags && is_protected(e.path));
    if (assume_unchanged || foreign_skip) out.push_back(worktree / e.path);
  }
  return out;
}

// A null record means that no policy is recorded for the repository. The order of the tests
// decides which reason is reported when several apply.
errors::Result<std::optional<PolicyFinding>> check_worktree(const WorktreeRegistration& worktree,
                                                            const PolicyRecord* record) {
  using Found = std::optional<PolicyFinding>;
  auto repo = engine::open_repo(worktree.path);
  if (!repo) return errors::fail(std::move(repo.error()));

  // A process holding index.lock may be about to replace the index, so this is tested before the
  // index is read.
  auto lock = path_exists(worktree.git_dir / "index.lock");
  if (!lock) return errors::fail(std::move(lock.error()));
  const fs::path locked_file = worktree.git_dir / "locked";
  auto locked = read_optional_file(locked_file);
  if (!locked) {
    const auto* io = locked.error().get<errors::Io>();
    return errors::fail(errors::io_error_msg("inspect " + locked_file.native(), io ? io->cause : ""));
  }
  // Git writes "initializing" into this file while it is still creating a worktree. A lock with
  // any other text, such as a user's own reason, does not block.
  if (*lock || (*locked && text::trim_white_space(**locked) == "initializing"))
    return Found(finding(PolicyBlockReason::GitOperation, {worktree.path}));

  std::optional<IndexFacts> facts = read_index_facts(worktree);
  std::vector<fs::path> conflicts;
  if (facts) {
    conflicts = std::move(facts->conflicts);
  } else {
    auto listed = unmerged_paths(worktree.path);
    if (!listed) return errors::fail(std::move(listed.error()));
    conflicts = std::move(*listed);
  }
  // Tested before the repository state, so a merge that stopped on conflicts is reported with its
  // conflicted paths and not merely as a running operation.
  if (!conflicts.empty()) return Found(finding(PolicyBlockReason::IndexConflict, std::move(conflicts)));

  if (git_repository_state(repo->get()) != GIT_REPOSITORY_STATE_NONE)
    return Found(finding(PolicyBlockReason::GitOperation, {worktree.path}));

  auto sparse = read_optional_file(worktree.sparse_file);
  if (!sparse) return errors::fail(std::move(sparse.error()));
  const SparseKind kind = classify_sparse(*sparse);
  const ManagedWorktree* entry = find_managed_worktree(record, worktree.git_dir);
  bool expect_own_flags = false;
  if (!record) {
    // Without a record even the managed pattern is foreign, because nothing shows that it was put
    // there for this policy.
    if (kind != SparseKind::Absent) return Found(finding(PolicyBlockReason::ForeignSparseCheckout, {worktree.sparse_file}));
  } else {
    if (!fits_stage(kind, entry, record->phase))
      return Found(finding(PolicyBlockReason::PatternChanged, {worktree.sparse_file}));
    const bool owns = entry && entry->owns_skip;
    // With owns_skip set, flags on protected files are expected under the managed pattern, and
    // under the neutral one only while this worktree is restoring. In other states the same flags
    // are foreign.
    if (owns) {
      expect_own_flags = kind == SparseKind::Managed ||
                         (kind == SparseKind::Neutral && entry->stage == WorktreeStage::Restoring);
    } else if (kind == SparseKind::Managed) {
      // Without owns_skip, the managed pattern explains the flags only if sparse checkout is in
      // effect, so the setting is read from git. Once a restoring record has given the
      // configuration back, that setting no longer tells, and the flags are expected without
      // reading it.
      if (record->phase == PolicyPhase::Restoring && configuration_given_back(*record)) {
        expect_own_flags = true;
      } else {
        auto enabled = git_config_bool(worktree.path, "core.sparseCheckout");
        if (!enabled) return errors::fail(std::move(enabled.error()));
        expect_own_flags = *enabled;
      }
    }
  }

  std::vector<IndexFlagEntry> flags;
  if (facts) {
    flags = std::move(facts->flagged);
  } else {
    auto listed = list_index_flags(worktree.path, false);
    if (!listed) return errors::fail(std::move(listed.error()));
    flags = std::move(*listed);
  }
  if (auto foreign = foreign_flag_paths(worktree.path, flags, expect_own_flags); !foreign.empty())
    return Found(finding(PolicyBlockReason::ForeignIndexFlags, std::move(foreign)));

  // From Restored onward the protected files are not compared, so edits made to them after their
  // return do not block the remaining cleanup.
  if (entry && (entry->stage == WorktreeStage::Restored || entry->stage == WorktreeStage::Cleaning ||
                entry->stage == WorktreeStage::Cleaned))
    return Found();
  return file_changes(**repo, worktree.path, record && record->phase == PolicyPhase::Restoring,
                      facts ? &*facts : nullptr);
}

errors::Result<std::optional<PolicyFinding>> check_worktrees(const std::vector<WorktreeRegistration>& worktrees,
                                                             const PolicyRecord* record) {
  std::optional<PolicyFinding> merged;
  for (const WorktreeRegistration& w : worktrees) {
    // A finding does not end the loop: later worktrees are still checked and their findings
    // merged. An error ends it at once, and the findings so far are lost.
    auto found = check_worktree(w, record);
    if (!found) return errors::fail(std::move(found.error()));
    if (*found) merge_outcome(merged, std::move(**found));
  }
  return merged;
}

errors::Result<std::optional<PolicyFinding>> protected_file_changes(git_repository& repo, const fs::path& worktree,
                                                                    bool restore_mode) {
  // With no index facts, tracking is asked of git, and in restore mode each missing file that is
  // not behind a link gets the diff test.
  return file_changes(repo, worktree, restore_mode, nullptr);
}

errors::Result<std::vector<IndexFlagEntry>> protected_index_flags(const WorktreeRegistration& worktree) {
  if (auto facts = read_index_facts(worktree)) return std::move(facts->protected_entries);
  return list_index_flags(worktree.path, true);
}

errors::Result<std::vector<fs::path>> visible_policy_files(const WorktreeRegistration& worktree) {
  auto flags = protected_index_flags(worktree);
  if (!flags) return errors::fail(std::move(flags.error()));
  std::vector<fs::path> visible;
  for (const IndexFlagEntry& e : *flags)
    if (e.tag != 'S') visible.push_back(worktree.path / e.path);
  // The second pass adds protected files that are on disk although the index hides or lacks them.
  // The component comparison keeps a file already listed from appearing twice.
  for (std::string_view rel : kProtectedFiles) {
    const fs::path file = worktree.path / rel;
    bool listed = false;
    for (const fs::path& v : visible) listed = listed || paths::components_equal(v, file);
    if (listed) continue;
    auto exists = path_exists(file);
    if (!exists) return errors::fail(std::move(exists.error()));
    if (*exists) visible.push_back(file);
  }
  return visible;
}

errors::Result<std::optional<PolicyOutcome>> verify_policy_files_gone(const WorktreeRegistration& worktree,
                                                                      const PolicyRecord& record) {
  auto visible = visible_policy_files(worktree);
  if (!visible) return errors::fail(std::move(visible.error()));
  if (visible->empty()) return std::optional<PolicyOutcome>{};
  // The full check runs only when something is still visible, and its finding takes precedence as
  // the cause.
  auto found = check_worktree(worktree, &record);
  if (!found) return errors::fail(std::move(found.error()));
  if (*found)
    return std::optional<PolicyOutcome>(PolicyOutcome{.paths = std::move((*found)->paths),
                                                      .state = outcome_state((*found)->reason, false),
                                                      .reason = (*found)->reason});
  // Nothing explains the files that remain, so the outcome is pending and names the visible paths
  // themselves.
  return std::optional<PolicyOutcome>(PolicyOutcome{
      .paths = std::move(*visible), .state = PolicyState::Pending, .reason = PolicyBlockReason::PolicyNotRemoved});
}

}  // namespace policy_overrides
