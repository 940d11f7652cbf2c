// Git fixtures for tests, built with the git executable: commits, a bare origin with clones, stub
// scripts put first on PATH, and a recording `git` stub that replays recorded answers for chosen
// subcommands and runs the real git otherwise.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"

namespace test {

// The git executable found on PATH when the test process started.
const std::filesystem::path& real_git();

// `text` without its final line feeds and carriage returns (git's answers end with one).
std::string trimmed(std::string text);

// The commit id of HEAD in `repo`.
std::string head_of(const std::filesystem::path& repo);

// Writes `file` in `repo`, stages and commits it; extra environment (e.g. GIT_COMMITTER_DATE) is
// applied to the commit only. Answers the new commit id.
std::string commit_file(const std::filesystem::path& repo, const std::string& file, const std::string& content,
                        const std::string& message,
                        std::initializer_list<std::pair<std::string, std::string>> env = {});

// A bare repository "origin.git" with one commit (`first_message`) on main, and a clone "clone" of
// it, under `root`, or under a fresh temporary folder of its own when none is given.
class RemoteRepos {
 public:
  explicit RemoteRepos(std::filesystem::path root = {}, const std::string& first_message = "init");
  RemoteRepos(const RemoteRepos&) = delete;
  RemoteRepos& operator=(const RemoteRepos&) = delete;
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& origin() const { return origin_; }
  const std::filesystem::path& clone() const { return clone_; }
  // Another clone (named `name` under the root), to push from.
  std::filesystem::path second_clone(const std::string& name = "other");

 private:
  std::optional<TempDir> own_;
  std::filesystem::path root_, origin_, clone_;
};

// Writes an executable shell script at `path` (a stub put first on PATH by the caller).
void write_script(const std::filesystem::path& path, const std::string& body);

// PATH with `dir` in front, for ScopedEnv.
std::string path_with(const std::filesystem::path& dir);

// A shell script installed as `git` in the folder `bin`, first on PATH for its lifetime.
class ScriptedGit {
 public:
  ScriptedGit(const std::filesystem::path& bin, const std::string& body);

 private:
  ScopedEnv path_;
};

// A `git` first on PATH for its lifetime. Each call appends its arguments (joined with blanks) to a
// log. For a subcommand with replies (the first argument after `-C <folder>`), the n-th call
// answers the n-th reply, or the standing reply once those are used up; other calls run the real
// git.
class GitStub {
 public:
  GitStub();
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
  std::optional<ScriptedGit> git_;
};

}  // namespace test
