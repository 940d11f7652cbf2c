/*
 * Finds references whose names differ only in letter case and moves their loose files out of each
 * other's way with git pack-refs. Lookups go through libgit2 and compare lower-cased names while
 * answering the original spelling; packing runs the git command. The packing functions answer an
 * optional failure text, so a caller can carry on after a failed packing. pack_if_shadowed joins
 * both halves: it checks a reference, packs if the check fails and checks again. Every check opens
 * the repository anew, so the second one does not reuse a handle from before the packing.
 */
#include "core/engine/case_twins.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "core/engine/git_exec.h"
#include "core/engine/repo.h"
#include "core/git/libgit2.h"
#include "core/logging.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace engine::case_twins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::engine::case_twins";

using RefIterator = std::unique_ptr<git_reference_iterator, git::Deleter<&git_reference_iterator_free>>;

// The raw iterator goes straight into an owner that frees it. The error is read at once, because
// libgit2 keeps only the latest one.
git::Result<RefIterator> glob_iterator(git_repository& repo, const std::string& glob) {
  git_reference_iterator* raw = nullptr;
  int rc = git_reference_iterator_glob_new(&raw, &repo, glob.c_str());
  if (rc < 0) return std::unexpected(git::last_error(rc));
  return RefIterator(raw);
}

// Calls visit(reference) for every reference that loads; a reference that fails to load is skipped.
template <class Visit>
void for_each_ref(git_reference_iterator& it, Visit&& visit) {
  for (;;) {
    git_reference* raw = nullptr;
    int rc = git_reference_next(&raw, &it);
    if (rc == GIT_ITEROVER) return;
    if (rc < 0) continue;
    // The reference is freed at the end of each turn, so a visitor must copy any name or id it
    // wants to keep.
    git::Reference ref(raw);
    // A visitor answers true to go on and false to stop the walk.
    if (!visit(*ref)) return;
  }
}

// Always holds a value, even when stderr was empty: for the packing functions nullopt means
// success, so the text must be present for each failure.
std::optional<std::string> failure_text(const errors::CoreError& e) {
  if (auto* g = e.get<errors::GitFailed>()) return g->stderr_;
  return errors::fmt_core_error(e);
}

// The first name under the glob (prefix removed) that equals `name` ignoring case but not exactly.
std::optional<std::string> twin_under(const fs::path& folder, const std::string& glob, std::string_view prefix,
                                      std::string_view name, bool skip_head) {
  auto repo = git::open(folder);
  if (!repo) return std::nullopt;
  auto it = glob_iterator(**repo, glob);
  if (!it) return std::nullopt;
  const std::string wanted = text::to_lower(name);
  std::optional<std::string> found;
  for_each_ref(**it, [&](git_reference& ref) {
    std::string_view full = git_reference_name(&ref);
    if (full.substr(0, prefix.size()) != prefix) return true;
    std::string_view short_name = full.substr(prefix.size());
    // The exact name is no twin of itself. For "Feature", the reference "feature" passes this
    // line, matches in lower case below and is answered as it is spelled.
    if (short_name == name || (skip_head && short_name == "HEAD") || !text::valid_utf8(short_name)) return true;
    if (text::to_lower(short_name) == wanted) {
      found = std::string(short_name);
      return false;
    }
    return true;
  });
  return found;
}

// A loose file under refs/ that pack-refs would pack: anything but a symbolic ref ("ref: ...",
// such as refs/remotes/origin/HEAD), which stays loose.
bool packable(const fs::directory_entry& entry, std::error_code& ec) {
  // A failed status gives neither directory nor regular file and so counts as packable. That errs
  // towards one needless pack-refs run rather than a collision left in place. Directories are no
  // references themselves; the caller's walk descends into them.
  const fs::file_type type = entry.symlink_status(ec).type();
  if (type == fs::file_type::directory) return false;
  if (type != fs::file_type::regular) return true;
  std::ifstream in(entry.path(), std::ios::binary);
  char head[5] = {};
  in.read(head, sizeof head);
  // Only the bytes really read are compared, so a file that is empty or cannot be opened differs
  // from "ref: " and counts as packable.
  return std::string_view(head, static_cast<std::size_t>(in.gcount())) != "ref: ";
}

// Whether refs/remotes of the repository's common folder holds a reference pack-refs would pack;
// links are looked at, not followed. Unreadable counts as packable.
bool has_loose_remote_refs(const fs::path& folder) {
  auto repo = git::open(folder);
  if (!repo) return true;
  // Linked worktrees share the remote-tracking references, which lie in the common folder and not
  // in the worktree's own git folder.
  const fs::path remotes = git::to_path(git_repository_commondir(repo->get())) / "refs" / "remotes";
  std::error_code ec;
  // With no such folder there are no loose files at all; the references, if there are any, are
  // already packed.
  if (fs::symlink_status(remotes, ec).type() == fs::file_type::not_found) return false;
  fs::recursive_directory_iterator it(remotes, ec), end;
  if (ec) return true;
  for (; it != end; it.increment(ec)) {
    // ec is tested before the entry is used, and again afterwards because packable can set it too.
    if (ec || packable(*it, ec) || ec) return true;
  }
  // An increment that fails turns the iterator into the end iterator, so the loop stops without
  // seeing the error; it is answered here as packable.
  return static_cast<bool>(ec);
}

}  // namespace

// --all packs local branches and tags as well, so the narrower form is taken when git offers it.
std::vector<std::string> pack_refs_args() {
  if (git_exec::has_pack_refs_include()) return {"pack-refs", "--include", "refs/remotes/*"};
  return {"pack-refs", "--all"};
}

std::optional<std::string> run_pack_remote_refs(const fs::path& folder) {
  auto packed = git_exec::run_git_lines(folder, pack_refs_args());
  if (packed) return std::nullopt;
  return failure_text(packed.error());
}

std::optional<std::string> pack_remote_refs(const fs::path& folder) {
  auto failure = run_pack_remote_refs(folder);
  if (failure)
    logging::warn(kTarget, "pack-refs of refs/remotes failed path=" + folder.string() + " error=" + *failure);
  return failure;
}

std::optional<std::string> pack_loose_remote_refs(const fs::path& folder) {
  if (!has_loose_remote_refs(folder)) return std::nullopt;
  return pack_remote_refs(folder);
}

std::optional<std::string> local_branch_twin(const fs::path& folder, std::string_view branch) {
  // HEAD is not skipped here: under refs/heads it would be an ordinary branch, not the remote's
  // symbolic reference.
  return twin_under(folder, "refs/heads/*", "refs/heads/", branch, false);
}

std::optional<std::string> remote_branch_twin(const fs::path& folder, std::string_view remote, std::string_view branch) {
  // The closing slash keeps a remote named up from matching references of upstream.
  const std::string prefix = "refs/remotes/" + std::string(remote) + "/";
  return twin_under(folder, prefix + "*", prefix, branch, true);
}

// The map's key order gives the order of the groups. For example b, a, A, a ends as the single
// group {A, a}: the repeated a is dropped and b has no partner.
TwinGroups group_twins(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> by_lower;
  for (const std::string& name : names) {
    auto& members = by_lower[text::to_lower(name)];
    // Without this test a name listed twice would form a group with itself.
    if (std::find(members.begin(), members.end(), name) == members.end()) members.push_back(name);
  }
  TwinGroups groups;
  for (auto& [key, members] : by_lower) {
    if (members.size() < 2) continue;
    std::sort(members.begin(), members.end());
    groups.push_back(std::move(members));
  }
  return groups;
}

errors::Result<TwinGroups> remote_twin_groups(const fs::path& folder) {
  auto repo = open_repo(folder);
  if (!repo) return errors::fail(std::move(repo.error()));
  auto it = glob_iterator(**repo, "refs/remotes/*");
  if (!it) return errors::fail(it.error().io("listando refs remotas en " + folder.string()));
  std::vector<std::string> names;
  // Full names are kept, so two remotes that differ only in case, such as origin/x and Origin/x,
  // also form a group.
  for_each_ref(**it, [&](git_reference& ref) {
    std::string_view name = git_reference_name(&ref);
    if (!text::valid_utf8(name)) return true;
    if (name.size() >= 5 && name.substr(name.size() - 5) == "/HEAD") return true;
    names.emplace_back(name);
    return true;
  });
  return group_twins(names);
}

std::vector<std::string> twins_of(const TwinGroups& groups, std::string_view name) {
  const std::string lower = text::to_lower(name);
  for (const auto& group : groups) {
    // One member stands for the whole group, since group_twins puts names with equal lower-cased
    // forms together. The name need not be a member itself; then the entire group is answered.
    if (group.empty() || text::to_lower(group.front()) != lower) continue;
    std::vector<std::string> out;
    for (const auto& member : group)
      if (member != name) out.push_back(member);
    return out;
  }
  return {};
}

// Compares two ways of reading one reference. Where file names ignore case, looking up origin/dev
// may open the loose file of origin/Dev and give that branch's commit, while the listing still
// tells the names apart.
errors::Result<bool> remote_ref_consistent(const fs::path& folder, std::string_view full_name) {
  auto repo = open_repo(folder);
  if (!repo) return errors::fail(std::move(repo.error()));
  auto it = glob_iterator(**repo, "refs/remotes/*");
  if (!it) return errors::fail(it.error().io("listando refs remotas en " + folder.string()));
  bool found = false;
  std::optional<git_oid> listed;
  for_each_ref(**it, [&](git_reference& ref) {
    if (std::string_view(git_reference_name(&ref)) != full_name) return true;
    found = true;
    // A symbolic reference has no direct target, which leaves listed empty. The id is copied
    // because the reference is freed after this visit.
    if (const git_oid* target = git_reference_target(&ref)) listed = *target;
    return false;
  });
  // A name that is not listed, or is symbolic, leaves nothing to compare and counts as consistent.
  if (!found || !listed) return true;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo->get(), std::string(full_name).c_str()) < 0) return false;
  git::Reference looked_up(raw);
  const git_oid* target = git_reference_target(looked_up.get());
  if (!target) return false;
  return git_oid_equal(target, &*listed) != 0;
}

errors::Result<void> pack_if_shadowed(const fs::path& folder, std::string_view remote, std::string_view branch) {
  const std::string full = "refs/remotes/" + std::string(remote) + "/" + std::string(branch);
  auto consistent = remote_ref_consistent(folder, full);
  if (!consistent) return errors::fail(std::move(consistent.error()));
  if (*consistent) return {};
  logging::warn(kTarget, "remote ref shadowed by a twin; packing branch=" + std::string(branch));
  // The failure text is not needed here: a failure is already logged, and the check that follows
  // decides whether packing helped.
  pack_remote_refs(folder);
  consistent = remote_ref_consistent(folder, full);
  if (!consistent) return errors::fail(std::move(consistent.error()));
  if (*consistent) return {};
  return errors::fail(errors::RemoteRefShadowed{.branch = std::string(branch)});
}

}  // namespace engine::case_twins
