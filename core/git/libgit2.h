// Thin owners of libgit2 handles. Each handle frees itself; feature code never calls git_*_free.
// libgit2's error is read once, here, into git::Error; callers turn it into their CoreError.
// Handles are opened per operation and never shared across threads.
#pragma once

#include <git2.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace git {

// Initialises libgit2 once per process; every open below calls it.
void init();

struct Error {
  int code = 0;  // GIT_ENOTFOUND, GIT_EUNBORNBRANCH, ...
  std::string message;

  // io {context, cause: libgit2's message}
  errors::CoreError io(std::string context) const;
};

template <class T>
using Result = std::expected<T, Error>;

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using Repository = std::unique_ptr<git_repository, Deleter<&git_repository_free>>;
using Reference = std::unique_ptr<git_reference, Deleter<&git_reference_free>>;
using Object = std::unique_ptr<git_object, Deleter<&git_object_free>>;
using Commit = std::unique_ptr<git_commit, Deleter<&git_commit_free>>;
using Remote = std::unique_ptr<git_remote, Deleter<&git_remote_free>>;
using StatusList = std::unique_ptr<git_status_list, Deleter<&git_status_list_free>>;
using Worktree = std::unique_ptr<git_worktree, Deleter<&git_worktree_free>>;

// The error of the call that just answered `code` on this thread.
Error last_error(int code);

// git_repository_open: exactly this folder (a work tree with its .git, a git folder or a bare
// repository); parent folders are not searched.
Result<Repository> open(const std::filesystem::path& path);

Result<Reference> head(git_repository& repo);
Result<Reference> lookup_branch(git_repository& repo, const std::string& name, git_branch_t type);
Result<Reference> branch_upstream(const git_reference& branch);
Result<Object> revparse_single(git_repository& repo, const std::string& spec);
Result<Commit> lookup_commit(git_repository& repo, const git_oid& id);
Result<Remote> lookup_remote(git_repository& repo, const std::string& name);
Result<StatusList> status_list(git_repository& repo, const git_status_options& options);

// Names of the linked worktrees (git_worktree_list), as libgit2 gives them (not checked as UTF-8).
Result<std::vector<std::string>> worktree_names(git_repository& repo);
Result<Worktree> lookup_worktree(git_repository& repo, const std::string& name);

// Path texts of libgit2 (work directory, git directory, common directory) as paths.
std::filesystem::path to_path(const char* text);

}  // namespace git
