/*
 * Builds small git repositories by running the git command, plus shell scripts and a PATH value
 * that let a test put its own commands first. Failed commits are reported as test failures.
 */
#include "tests/support/git_fixture.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace test {
namespace fs = std::filesystem;

std::string commit_file(const fs::path& repo, const std::string& file, const std::string& content,
                        const std::string& message, std::initializer_list<std::pair<std::string, std::string>> env) {
  write_file(repo / file, content);
  git(repo, {"add", "--", file});
  std::vector<std::string> argv{"env"};
  // The pairs become arguments of env, so they apply to this one commit and leave the test's own
  // environment alone.
  for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
  argv.insert(argv.end(), {"git", "-C", repo.string(), "commit", "-q", "-m", message});
  RunResult r = run(argv);
  if (r.exit_code != 0) ADD_FAILURE() << "commit failed: " << r.err;
  std::string id = git(repo, {"rev-parse", "HEAD"});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

// The seed exists only to give the bare origin a first commit, so the clone has a branch to check
// out. The push names main, so the seed's initial branch must have that name.
ClonedRepo make_cloned_repo(const fs::path& root) {
  fs::create_directories(root);
  ClonedRepo r{root / "origin.git", root / "clone"};
  git(root, {"init", "-q", "--bare", r.origin.string()});
  fs::path seed = root / "seed";
  git(root, {"init", "-q", seed.string()});
  commit_file(seed, "README.md", "hello\n", "initial commit");
  git(seed, {"push", "-q", r.origin.string(), "main"});
  git(root, {"clone", "-q", r.origin.string(), r.clone.string()});
  fs::remove_all(seed);
  return r;
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  // The execute bits are what let the script be run by its name.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
}

// The folder comes first, so its scripts win over installed commands of the same name.
std::string path_with(const fs::path& dir) {
  const char* old = std::getenv("PATH");
  return dir.string() + ":" + (old ? old : "/usr/bin:/bin");
}

}  // namespace test
