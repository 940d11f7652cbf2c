/*
 * Lists a repository's local and remote-tracking branches as one merged list and writes it as
 * JSON. list_branches collects both kinds in one pass, sorts them, then pairs each local branch
 * with its remote counterpart, so that a pair appears once, as LocalAndRemote. Locals come first,
 * followed by the remote branches no local has covered. info_at supplies the commit details both
 * here and in branch_info. The lookup sets hold string views into the sorted vectors, so those
 * vectors must stay unchanged once the sets are built.
 */
#include "core/engine/branches.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/engine/case_twins.h"
#include "core/engine/repo.h"
#include "core/engine/upstreams.h"
#include "core/git/libgit2.h"
#include "core/json/write.h"
#include "core/logging.h"
#include "core/text/utf8.h"

namespace engine::git_ops {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::engine::git_ops";

using BranchIterator = std::unique_ptr<git_branch_iterator, git::Deleter<&git_branch_iterator_free>>;

// libgit2's message followed by its class and code when they are set.
std::string error_text(int code) {
  // libgit2 keeps just the latest error of the thread, so this has to run before another libgit2
  // call can replace it.
  const git_error* e = git_error_last();
  std::string out = e && e->message ? e->message : "libgit2 error";
  if (e && e->klass != 0) out += "; class=" + std::to_string(e->klass);
  if (code != 0) out += "; code=" + std::to_string(code);
  return out;
}

// A system clock set before 1970 counts as 0 instead of a negative time.
std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Commit text may be in an older encoding; invalid UTF-8 is dropped whole, giving the same empty
// string as null.
std::string utf8_or_empty(const char* s) {
  if (!s || !text::valid_utf8(s)) return {};
  return s;
}

// The branch's short name when libgit2 delivers it as valid UTF-8.
std::optional<std::string> short_name(const git_reference& ref) {
  const char* name = nullptr;
  if (git_branch_name(&name, &ref) < 0 || !name || !text::valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

// A branch as the listing met it: its target is kept so that the branch is not looked up again.
struct Listed {
  std::string name;
  const git_oid* target = nullptr;  // into `ref`; none for a symbolic reference
  // Owns the object that target points into. Moving a Listed passes on the handle and leaves the
  // libgit2 object in place, so target survives the sorts below.
  git::Reference ref;
};

struct LocalBranch {
  Listed branch;
  std::optional<std::string> upstream;  // full reference name, not checked to exist
};

// The remote-tracking branch an upstream reference name stands for, when that branch is listed.
// An upstream that is a local branch counts when a local branch of that name exists and a
// remote-tracking branch has the same short name, as a looked-up reference's short name would.
std::optional<std::string> listed_upstream(const std::string& ref, const std::unordered_set<std::string_view>& locals,
                                           const std::unordered_set<std::string_view>& remotes) {
  // "refs/remotes/origin/main" becomes "origin/main" and is returned if listed. "refs/heads/dev"
  // becomes "dev" and needs both a local and a remote-tracking branch of that name.
  constexpr std::string_view kRemotes = "refs/remotes/", kHeads = "refs/heads/";
  std::string_view rest = ref;
  if (rest.starts_with(kRemotes)) rest.remove_prefix(kRemotes.size());
  else if (rest.starts_with(kHeads) && locals.contains(rest.substr(kHeads.size()))) rest.remove_prefix(kHeads.size());
  else return std::nullopt;
  if (!remotes.contains(rest)) return std::nullopt;
  return std::string(rest);
}

}  // namespace

std::string_view scope_name(BranchScope s) {
  switch (s) {
    case BranchScope::Local: return "local";
    case BranchScope::Remote: return "remote";
    case BranchScope::LocalAndRemote: return "local_and_remote";
  }
  // Reached only by a value outside the enumerators.
  return "local";
}

namespace {

// Takes the target already resolved by the caller. Null, as for a symbolic reference, is an error,
// and scope and case_twins are left for the caller to set.
errors::Result<BranchInfo> info_at(git_repository& repo, const std::string& name, const git_oid* target) {
  if (!target)
    return errors::fail(errors::Io{.context = "branch '" + name + "' sin target", .cause = "ref simbolica?"});
  auto commit = git::lookup_commit(repo, *target);
  if (!commit) return errors::fail(commit.error().io("commit de branch '" + name + "'"));

  BranchInfo info;
  info.name = name;
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, target);
  // A fixed seven digits, not lengthened when two commits share them.
  info.commit.assign(hex, 7);
  info.message = utf8_or_empty(git_commit_summary(commit->get()));
  const git_signature* author = git_commit_author(commit->get());
  info.author = utf8_or_empty(author ? author->name : nullptr);
  // This is the committer's time, although the name above is the author's. A commit dated ahead of
  // the clock gives a negative age: now 1000 and commit time 1060 give -60.
  info.age_seconds = now_seconds() - static_cast<std::int64_t>(git_commit_time(commit->get()));
  return info;
}

}  // namespace

// Looks up a single branch by name. No pairing is done, so scope and case_twins keep their
// defaults whatever the kind.
errors::Result<BranchInfo> branch_info(git_repository& repo, const std::string& name, BranchKind kind) {
  auto ref = git::lookup_branch(repo, name, kind == BranchKind::Local ? GIT_BRANCH_LOCAL : GIT_BRANCH_REMOTE);
  if (!ref) return errors::fail(ref.error().io("buscando branch '" + name + "'"));
  return info_at(repo, name, git_reference_target(ref->get()));
}

errors::Result<std::vector<BranchInfo>> list_branches(const fs::path& path) {
  logging::Span span("list_branches", {{"path", path.string()}});
  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  // Run at once as a lambda so that early error returns and success both pass through the logging
  // below.
  auto result = [&]() -> errors::Result<std::vector<BranchInfo>> {
    auto repo = open_repo(path);
    if (!repo) return errors::fail(std::move(repo.error()));

    git_branch_iterator* raw = nullptr;
    if (int rc = git_branch_iterator_new(&raw, repo->get(), GIT_BRANCH_ALL); rc < 0)
      return errors::fail(errors::Io{.context = "listando branches en " + path.string(), .cause = error_text(rc)});
    BranchIterator it(raw);

    Upstreams upstreams(**repo, Upstreams::Lookups::many);
    std::vector<LocalBranch> locals;
    std::vector<Listed> remote_branches;
    for (;;) {
      git_reference* ref_raw = nullptr;
      git_branch_t type{};
      const int rc = git_branch_next(&ref_raw, &type, it.get());
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) continue;
      git::Reference ref(ref_raw);
      auto name = short_name(*ref);
      if (!name) continue;
      // Taken before ref is moved into listed, because ref no longer holds the reference
      // afterwards.
      const git_oid* target = git_reference_target(ref.get());
      Listed listed{.name = std::move(*name), .target = target, .ref = std::move(ref)};
      if (type == GIT_BRANCH_LOCAL) {
        // Resolved into its own variable first, since the next line moves listed and its name
        // away.
        std::optional<std::string> upstream = upstreams.ref_name(listed.name);
        locals.push_back({.branch = std::move(listed), .upstream = std::move(upstream)});
      } else {
        // A remote's HEAD is normally a symbolic reference without a target, and info_at would
        // then fail the whole listing.
        if (listed.name.size() >= 5 && listed.name.ends_with("/HEAD")) continue;
        remote_branches.push_back(std::move(listed));
      }
    }
    // Byte order by name, so capitals sort before small letters; on equal names a branch without
    // an upstream comes first.
    std::sort(locals.begin(), locals.end(), [](const LocalBranch& a, const LocalBranch& b) {
      return std::tie(a.branch.name, a.upstream) < std::tie(b.branch.name, b.upstream);
    });
    std::sort(remote_branches.begin(), remote_branches.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    std::vector<std::string> remotes;
    remotes.reserve(remote_branches.size());
    for (const Listed& r : remote_branches) remotes.push_back(r.name);

    // The views point into the strings of remotes, which must not grow or be reordered from here
    // on. The same holds for locals and local_set.
    const std::unordered_set<std::string_view> remote_set(remotes.begin(), remotes.end());
    std::unordered_set<std::string_view> local_set;
    for (const LocalBranch& local : locals) local_set.insert(local.branch.name);
    const case_twins::TwinGroups groups = case_twins::group_twins(remotes);
    std::unordered_set<std::string_view> covered;
    std::vector<BranchInfo> out;
    out.reserve(locals.size() + remotes.size());

    for (const LocalBranch& local : locals) {
      auto info = info_at(**repo, local.branch.name, local.branch.target);
      // One unreadable commit fails the entire listing; no shortened list is returned.
      if (!info) return errors::fail(std::move(info.error()));
      std::optional<std::string> counterpart;
      if (local.upstream) counterpart = listed_upstream(*local.upstream, local_set, remote_set);
      // The configured upstream wins and the same name on origin is the fallback. Local "fix"
      // tracking a listed "origin/fix-2" covers that one, and "origin/fix" stays a separate remote
      // entry; if "origin/fix-2" is not listed, "origin/fix" is tried.
      if (std::string origin = "origin/" + local.branch.name; !counterpart && remote_set.contains(origin))
        counterpart = std::move(origin);
      if (counterpart) {
        info->scope = BranchScope::LocalAndRemote;
        info->case_twins = case_twins::twins_of(groups, *counterpart);
        // Stores the view held by remote_set, not one of counterpart, which is destroyed at the
        // end of this pass. Two locals with the same counterpart simply insert it twice.
        covered.insert(*remote_set.find(*counterpart));
      }
      out.push_back(std::move(*info));
    }
    for (const Listed& remote : remote_branches) {
      const std::string& name = remote.name;
      // Already represented by a local entry with scope LocalAndRemote.
      if (covered.contains(name)) continue;
      auto info = info_at(**repo, name, remote.target);
      if (!info) return errors::fail(std::move(info.error()));
      info->scope = BranchScope::Remote;
      info->case_twins = case_twins::twins_of(groups, name);
      out.push_back(std::move(*info));
    }
    return out;
  }();
  if (result)
    logging::info(kTarget, "list_branches ok", {{"elapsed_ms", elapsed_ms()}, {"count", result->size()}});
  else
    logging::warn(kTarget, "list_branches fallo",
                  {{"elapsed_ms", elapsed_ms()}, {"error", errors::fmt_core_error(result.error())}});
  return result;
}

std::string branches_to_json(const std::vector<BranchInfo>& branches) {
  std::string out = "[";
  for (const BranchInfo& b : branches) {
    // A size above 1 means something follows the opening bracket, so the first object gets no
    // comma.
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    json_write::append_string_lossy(out, b.name);
    out += ",\"scope\":\"";
    // Appended without escaping because scope_name returns fixed plain words.
    out += scope_name(b.scope);
    out += "\",\"commit\":";
    json_write::append_string_lossy(out, b.commit);
    out += ",\"message\":";
    json_write::append_string_lossy(out, b.message);
    out += ",\"author\":";
    json_write::append_string_lossy(out, b.author);
    out += ",\"age_seconds\":";
    json_write::append_i64(out, b.age_seconds);
    out += ",\"case_twins\":[";
    for (std::size_t i = 0; i < b.case_twins.size(); ++i) {
      if (i > 0) out += ',';
      json_write::append_string_lossy(out, b.case_twins[i]);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

// Failure to open the repository, to read its head or to get a valid UTF-8 name all give nullopt,
// so the caller cannot tell them apart.
std::optional<std::string> repo_head(const fs::path& path) {
  auto repo = git::open(path);
  if (!repo) return std::nullopt;
  auto head = git::head(**repo);
  if (!head) return std::nullopt;
  const char* name = git_reference_shorthand(head->get());
  if (!name || !text::valid_utf8(name)) return std::nullopt;
  // name points into head, so it is copied before head is released on return.
  return std::string(name);
}

}  // namespace engine::git_ops
