/*
 * Builds small git repositories by running the git executable, and puts shell scripts named git
 * ahead of it on PATH. GitStub keeps its state as files in its temporary folder: reply() and
 * after_real_call() write them, the script reads them when it is called and logs the call, and
 * calls() reads that log back. Replies can therefore be added while the stub is in use. A failing
 * git command is reported as a test failure, not thrown, so the building goes on after it.
 */
#include "tests/support/git_fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace test {

namespace fs = std::filesystem;

const fs::path& real_git() {
  // Searched at the first call and then kept, whatever PATH becomes. GitStub asks while it builds
  // its script, before that script is on PATH; found later, the stub would call itself.
  static const fs::path found = [] {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      fs::path candidate = fs::path(dir) / "git";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return fs::path("/usr/bin/git");
  }();
  return found;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string head_of(const fs::path& repo) { return trimmed(git(repo, {"rev-parse", "HEAD"})); }

std::string commit_file(const fs::path& repo, const std::string& file, const std::string& content,
                        const std::string& message, std::initializer_list<std::pair<std::string, std::string>> env) {
  write_file(repo / file, content);
  git(repo, {"add", "--", file});
  // Going through the env program gives the variables to this one git process and leaves the
  // test's own environment alone.
  std::vector<std::string> argv{"env"};
  for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
  argv.insert(argv.end(), {"git", "-C", repo.string(), "commit", "-q", "-m", message});
  RunResult r = run(argv);
  if (r.exit_code != 0) ADD_FAILURE() << "commit failed: " << r.err;
  return head_of(repo);
}

// own_ is declared before root_, so it already exists when the initialiser of root_ fills it. A
// root given by the caller is not removed here.
RemoteRepos::RemoteRepos(fs::path root, const std::string& first_message)
    : root_(root.empty() ? own_.emplace().path() : std::move(root)),
      origin_(root_ / "origin.git"),
      clone_(root_ / "clone") {
  fs::create_directories(root_);
  // No branch is named here, so origin's HEAD follows init.defaultBranch, which test_main.cpp sets
  // to main; the clone checks out main because the two agree.
  git(root_, {"init", "-q", "--bare", origin_.string()});
  const fs::path seed = root_ / "seed";
  git(root_, {"init", "-q", "-b", "main", seed.string()});
  commit_file(seed, "README.md", "hello\n", first_message);
  git(seed, {"push", "-q", origin_.string(), "main"});
  git(root_, {"clone", "-q", origin_.string(), clone_.string()});
  fs::remove_all(seed);
}

fs::path RemoteRepos::second_clone(const std::string& name) {
  fs::path p = root_ / name;
  git(root_, {"clone", "-q", origin_.string(), p.string()});
  return p;
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
}

std::string path_with(const fs::path& dir) {
  const char* old = std::getenv("PATH");
  return dir.string() + ":" + (old ? old : "/usr/bin:/bin");
}

ScriptedGit::ScriptedGit(const fs::path& bin, const std::string& body) : path_("PATH", path_with(bin).c_str()) {
  write_script(bin / "git", body);
}

namespace {
// Closes the quotes around a single quote and opens them again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

GitStub::GitStub() {
  const fs::path d = dir_.path();
  const std::string q = shell_quote(d.string());
  // For "git -C /r fetch" the subcommand is $3, otherwise $1. A reply counts as present when its
  // .code file exists: with replies 1 and 0 set, the first call answers 1 and the second finds no
  // 2.code and answers 0. With neither present, the call goes on to the real git.
  std::string script =
      "d=" + q + "\n"
      "printf '%s\\n' \"$*\" >> \"$d/calls.log\"\n"
      "if [ \"$1\" = \"-C\" ]; then sub=\"$3\"; else sub=\"$1\"; fi\n"
      "if [ -n \"$sub\" ] && [ -d \"$d/replies/$sub\" ]; then\n"
      "  n=$(cat \"$d/replies/$sub/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/replies/$sub/count\"\n"
      "  r=\"$d/replies/$sub/$n\"; [ -e \"$r.code\" ] || r=\"$d/replies/$sub/0\"\n"
      "  if [ -e \"$r.code\" ]; then\n"
      "    [ -e \"$r.out\" ] && cat \"$r.out\"\n"
      "    [ -e \"$r.err\" ] && cat \"$r.err\" >&2\n"
      "    exit $(cat \"$r.code\")\n"
      "  fi\n"
      "fi\n"
      + shell_quote(real_git().string()) + " \"$@\"\n"
      "rc=$?\n"
      "[ -e \"$d/after\" ] && sh \"$d/after\"\n"
      "exit $rc\n";
  // git_ is declared after dir_ and so destroyed first: PATH is restored before the folder with
  // the script goes.
  git_.emplace(d / "bin", script);
}

void GitStub::reply(const std::string& subcommand, int nth, int exit_code, const std::string& err,
                    const std::string& out) {
  // The script counts calls of a subcommand from the time this folder exists, so nth leaves out
  // those made before its first reply was set.
  const fs::path base = dir_ / "replies" / subcommand;
  fs::create_directories(base);
  const std::string n = std::to_string(nth);
  write_file(base / (n + ".code"), std::to_string(exit_code));
  write_file(base / (n + ".err"), err);
  write_file(base / (n + ".out"), out);
}

void GitStub::after_real_call(const std::string& shell) { write_file(dir_ / "after", shell + "\n"); }

std::vector<std::string> GitStub::calls() const {
  std::vector<std::string> out;
  std::stringstream ss(read_file(dir_ / "calls.log"));
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

std::vector<std::string> GitStub::calls_of(std::string_view subcommand) const {
  std::vector<std::string> out;
  for (const auto& call : calls()) {
    std::string_view rest = call;
    if (rest.starts_with("-C ")) {
      rest.remove_prefix(3);
      // The folder has no blanks in tests.
      std::size_t blank = rest.find(' ');
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    // The added blank keeps "fetch" from matching "fetch-pack"; "-C /r fetch -q" has become "fetch
    // -q" by now.
    if (rest == subcommand || rest.starts_with(std::string(subcommand) + " ")) out.emplace_back(rest);
  }
  return out;
}

}  // namespace test
