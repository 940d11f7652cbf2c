/*
 * Gives tests private folders under one temporary root, runs programs with their output captured,
 * and changes environment variables for a scope. TempDir takes numbered folders below the root and
 * clears them through remove_tree(). git() builds on run() and still returns the output after
 * reporting a failure. ScopedEnv acts on the whole process, and programs started by run() inherit
 * its changes.
 */
#include "tests/support/test_env.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace test {
namespace fs = std::filesystem;

namespace {
fs::path make_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-test-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  return fs::path(buf.data());
}

std::string read_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}
}  // namespace

const fs::path& isolated_root() {
  // TMPDIR is read just this once; test_main.cpp later points it inside the root.
  static const fs::path root = make_root();
  return root;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path_ = isolated_root() / "t" / std::to_string(counter.fetch_add(1));
  fs::remove_all(path_);
  fs::create_directories(path_);
  // Links in the path are resolved, so it compares equal to resolved paths that programs report.
  path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  remove_tree(path_, ec);
}

void remove_tree(const fs::path& path, std::error_code& ec) {
  // Tests may leave read-only folders behind; make them writable before removal.
  std::error_code walk;
  // The link itself is examined: a link to a folder does not count as one, and its target keeps
  // its permissions.
  if (fs::is_directory(fs::symlink_status(path, walk))) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, walk);
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, walk);
         !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
      std::error_code entry;
      // The walk opens a folder on the increment after visiting it, so the rights added here come
      // in time for entering it.
      if (it->is_directory(entry) && !it->is_symlink(entry))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry);
    }
  }
  fs::remove_all(path, ec);
}

RunResult run(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& input) {
  RunResult result;
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec keeps these ends out of programs started meanwhile by other threads; a stray
  // copy of a write end would keep a reader waiting. The copies made by dup2 as 0, 1 and 2 stay
  // open in the child.
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The child holds its own copies by now. Unless the parent closes its write ends, the reads
  // below do not reach their end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(in_pipe[1]);
    result.err = "spawn failed: " + std::string(strerror(rc));
    return result;
  }
  // Input, output and errors must move at the same time: a pipe holds a limited amount, so a
  // program blocked on a full one would stop reading its input while this side waited to write
  // more. Closing the pipe tells the program that its input has ended.
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(in_pipe[1], input.data() + off, input.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(in_pipe[1]);
  });
  std::thread err_reader([&] { result.err = read_fd(err_pipe[0]); });
  result.out = read_fd(out_pipe[0]);
  // The thread fills result.err, so it must finish before result is returned.
  err_reader.join();
  writer.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string git(const fs::path& dir, std::initializer_list<std::string> args) {
  std::vector<std::string> argv{"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv);
  if (r.exit_code != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    ADD_FAILURE() << cmd << "failed (" << r.exit_code << "): " << r.err;
  }
  return r.out;
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

// A file that cannot be opened gives an empty text, which GitStub::calls() relies on before the
// first call is logged.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string window_testdata(const std::string& name) {
  return read_file(fs::path(KORVANE_SOURCE_DIR) / "desktop/window/testdata" / name);
}

bool any_line_has(const std::vector<std::string>& lines, std::string_view part) {
  return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // st_mode also holds the file type; the mask turns 0100755 into 0755.
  return st.st_mode & 07777;
}

// The old value is copied first, as setenv may invalidate the pointer from getenv. had_ tells an
// unset variable from an empty one, so the destructor can restore either. A null value clears the
// variable.
ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value)
    ::setenv(name_.c_str(), value, 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace test
