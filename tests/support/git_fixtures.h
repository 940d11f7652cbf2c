// Git fixtures for tests: a bare origin with clones, commits, and a recording `git` stub put first
// on PATH that replays recorded answers for chosen subcommands and runs the real git otherwise.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_env.h"

namespace test {

// The git executable found on PATH when the test process started.
const std::filesystem::path& real_git();

// Writes `file` (relative to the worktree), stages everything and commits; answers the commit.
std::string commit_change(const std::filesystem::path& worktree, const std::string& file, const std::string& content,
                        const std::string& message);

// A bare repository "origin.git" with one commit on main, and a clone "clone" of it.
class RemoteRepos {
 public:
  RemoteRepos();
  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& origin() const { return origin_; }
  const std::filesystem::path& clone() const { return clone_; }
  // Another clone (named `name` under the root), to push from.
  std::filesystem::path second_clone(const std::string& name = "other");

 private:
  TempDir dir_;
  std::filesystem::path origin_, clone_;
};

// A `git` first on PATH for its lifetime. Each call appends its arguments (joined with blanks) to a
// log. For a subcommand with replies (the first argument after `-C <folder>`), the n-th call
// answers the n-th reply, or the standing reply once those are used up; other calls run the real
// git.
class GitStub {
 public:
  GitStub();
  ~GitStub();
  GitStub(const GitStub&) = delete;
  GitStub& operator=(const GitStub&) = delete;

  // nth counts from 1; 0 sets the standing reply.
  void reply(const std::string& subcommand, int nth, int exit_code, const std::string& err,
             const std::string& out = {});
  // A shell command run after every call that went to the real git.
  void after_real_call(const std::string& shell);
  std::vector<std::string> calls() const;
  // The calls of one subcommand, without "-C <folder>".
  std::vector<std::string> calls_of(std::string_view subcommand) const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string path_value_;
  std::unique_ptr<ScopedEnv> path_;
};

}  // namespace test
