// Thin owners of libgit2 handles. Each handle frees itself; feature code never calls git_*_free.
// libgit2's error is read once, here, into git::Error; callers turn it into their CoreError.
// Handles are opened per operation and never shared across threads.
#pragma once

#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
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
using StatusList = std::unique_ptr<git_status_list, Deleter<&git_status_list_free>>;
using Worktree = std::unique_ptr<git_worktree, Deleter<&git_worktree_free>>;
using Config = std::unique_ptr<git_config, Deleter<&git_config_free>>;
using Refspec = std::unique_ptr<git_refspec, Deleter<&git_refspec_free>>;
using Index = std::unique_ptr<git_index, Deleter<&git_index_free>>;

// The error of the call that just answered `code` on this thread.
Error last_error(int code);

// git_repository_open: exactly this folder (a work tree with its .git, a git folder or a bare
// repository); parent folders are not searched.
Result<Repository> open(const std::filesystem::path& path);

Result<Reference> head(git_repository& repo);
Result<Reference> lookup_branch(git_repository& repo, const std::string& name, git_branch_t type);
Result<Object> revparse_single(git_repository& repo, const std::string& spec);
Result<Commit> lookup_commit(git_repository& repo, const git_oid& id);
Result<Config> config_snapshot(git_repository& repo);

// A remote's settings read straight from a configuration snapshot, as git_remote_lookup loads them.
// git_remote_lookup itself stays off every path that runs more than once: libgit2 1.5.1 leaks a
// regex match block in it, tens of megabytes per call on a configuration of thousands of branches.
//
// The fetch refspecs (remote.<name>.fetch, in order), parsed but not completed against refs/; a
// remote name git refuses, or a refspec that does not parse, fails as the lookup would.
Result<std::vector<Refspec>> fetch_refspecs(const git_config& config, const std::string& remote);
// remote.<name>.url with the longest matching url.<base>.insteadOf prefix replaced by <base>;
// GIT_ENOTFOUND when no URL is set.
Result<std::string> remote_url(const git_config& config, const std::string& remote);
Result<StatusList> status_list(git_repository& repo, const git_status_options& options);

// Names of the linked worktrees (git_worktree_list), as libgit2 gives them (not checked as UTF-8).
Result<std::vector<std::string>> worktree_names(git_repository& repo);
Result<Worktree> lookup_worktree(git_repository& repo, const std::string& name);

// The repository's configuration with every level (system, global, local, worktree) loaded.
Result<Config> config(git_repository& repo);
// Every value of a multi-valued key, in configuration order, as stored (not checked as UTF-8).
// A key set nowhere gives no values (or GIT_ENOTFOUND from the iterator).
Result<std::vector<std::string>> config_values(const git_config& config, const std::string& key);

// The repository's index, read from disk.
Result<Index> index(git_repository& repo);
// One index entry with the flags git keeps beside it.
struct IndexEntry {
  std::uint32_t file_size = 0;  // the size recorded when the entry was last refreshed
  bool assume_valid = false;
  bool skip_worktree = false;
  bool intent_to_add = false;
};
// The entry of `path` ("/"-separated, relative to the work tree) at `stage`; none when absent.
std::optional<IndexEntry> index_entry(git_index& index, const std::string& path, int stage);

// Path texts of libgit2 (work directory, git directory, common directory) as paths.
std::filesystem::path to_path(const char* text);

}  // namespace git
