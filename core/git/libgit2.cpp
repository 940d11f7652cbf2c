#include "core/git/libgit2.h"

#include <mutex>

namespace git {

void init() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

errors::CoreError Error::io(std::string context) const {
  return errors::Io{.context = std::move(context), .cause = message};
}

Error last_error(int code) {
  const git_error* e = git_error_last();
  Error out;
  out.code = code;
  out.message = e && e->message ? e->message : "libgit2 error " + std::to_string(code);
  return out;
}

namespace {
template <class Handle, class Raw>
Result<Handle> wrap(int rc, Raw* raw) {
  if (rc < 0) return std::unexpected(last_error(rc));
  return Handle(raw);
}
}  // namespace

Result<Repository> open(const std::filesystem::path& path) {
  init();
  git_repository* raw = nullptr;
  int rc = git_repository_open(&raw, path.c_str());
  return wrap<Repository>(rc, raw);
}

Result<Reference> head(git_repository& repo) {
  git_reference* raw = nullptr;
  int rc = git_repository_head(&raw, &repo);
  return wrap<Reference>(rc, raw);
}

Result<Reference> lookup_branch(git_repository& repo, const std::string& name, git_branch_t type) {
  git_reference* raw = nullptr;
  int rc = git_branch_lookup(&raw, &repo, name.c_str(), type);
  return wrap<Reference>(rc, raw);
}

Result<Reference> branch_upstream(const git_reference& branch) {
  git_reference* raw = nullptr;
  int rc = git_branch_upstream(&raw, &branch);
  return wrap<Reference>(rc, raw);
}

Result<Object> revparse_single(git_repository& repo, const std::string& spec) {
  git_object* raw = nullptr;
  int rc = git_revparse_single(&raw, &repo, spec.c_str());
  return wrap<Object>(rc, raw);
}

Result<Commit> lookup_commit(git_repository& repo, const git_oid& id) {
  git_commit* raw = nullptr;
  int rc = git_commit_lookup(&raw, &repo, &id);
  return wrap<Commit>(rc, raw);
}

Result<Remote> lookup_remote(git_repository& repo, const std::string& name) {
  git_remote* raw = nullptr;
  int rc = git_remote_lookup(&raw, &repo, name.c_str());
  return wrap<Remote>(rc, raw);
}

Result<StatusList> status_list(git_repository& repo, const git_status_options& options) {
  git_status_list* raw = nullptr;
  int rc = git_status_list_new(&raw, &repo, &options);
  return wrap<StatusList>(rc, raw);
}

Result<std::vector<std::string>> worktree_names(git_repository& repo) {
  git_strarray names{};
  const int rc = git_worktree_list(&names, &repo);
  if (rc < 0) return std::unexpected(last_error(rc));
  std::vector<std::string> out(names.strings, names.strings + names.count);
  git_strarray_dispose(&names);
  return out;
}

Result<Worktree> lookup_worktree(git_repository& repo, const std::string& name) {
  git_worktree* raw = nullptr;
  const int rc = git_worktree_lookup(&raw, &repo, name.c_str());
  if (rc < 0) return std::unexpected(last_error(rc));
  return Worktree(raw);
}

std::filesystem::path to_path(const char* text) { return text ? std::filesystem::path(text) : std::filesystem::path(); }

}  // namespace git
