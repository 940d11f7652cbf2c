#include "core/engine/repo.h"

#include "core/engine/git_exec.h"

namespace engine {

namespace fs = std::filesystem;

errors::Result<git::Repository> open_repo(const fs::path& path) {
  auto repo = git::open(path);
  if (!repo) return errors::fail(errors::RepoNotFound{.path = path, .cause = repo.error().message});
  return std::move(*repo);
}

std::string strip_remote_prefix(std::string_view name, std::string_view remote) {
  if (name.size() > remote.size() && name.substr(0, remote.size()) == remote && name[remote.size()] == '/')
    return std::string(name.substr(remote.size() + 1));
  return std::string(name);
}

errors::Result<std::vector<std::string>> git_status_porcelain(const fs::path& folder) {
  auto options = git_exec::direct("spawn git status --porcelain");
  options.env.push_back({"GIT_OPTIONAL_LOCKS", "0"});
  auto result = git_exec::run_git(folder, {"status", "--porcelain"}, options);
  if (!result) return errors::fail(std::move(result.error()));
  if (!result->success()) return errors::fail(git_exec::git_failed("status --porcelain", result->err));
  return git_exec::output_lines(result->out);
}

}  // namespace engine
