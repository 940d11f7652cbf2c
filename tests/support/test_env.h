// Shared helpers for tests: temporary folders, an isolated environment and running programs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace test {

// A fresh folder under the test run's private temporary root, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exit_code = -1;  // -1 when the program could not start or was killed by a signal
  std::string out;
  std::string err;
};

// Runs a program (found on PATH) with arguments, no shell; optional working folder and stdin text.
RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
              const std::string& input = {});

// Runs git in a folder and fails the current test when it exits non-zero; answers stdout.
std::string git(const std::filesystem::path& dir, std::initializer_list<std::string> args);

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// A file of the window module's test data (desktop/window/testdata).
std::string window_testdata(const std::string& name);

// Whether any of the lines holds `part`.
bool any_line_has(const std::vector<std::string>& lines, std::string_view part);

// The permission bits (with set-id and sticky) of what `path` names, links followed; fails the
// current test when it cannot be read.
mode_t mode_of(const std::filesystem::path& path);

// Removes a file or a folder tree, making read-only folders in it writable first; links inside are
// removed, never followed.
void remove_tree(const std::filesystem::path& path, std::error_code& ec);

// The isolated home of this test process (LOCALAPPDATA, APPDATA, HOME... point inside it).
const std::filesystem::path& isolated_root();

// Sets or clears an environment variable for the scope, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace test
