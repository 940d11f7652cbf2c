// A `git` first on PATH whose `status` logs "start <folder>" and "end <folder>" around a pause
// (the folder of `-C`); every other call runs the real git unchanged.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace test {

class SlowStatusGit {
 public:
  explicit SlowStatusGit(const std::string& pause);
  std::filesystem::path log() const { return dir_ / "status.log"; }
  std::vector<std::string> lines() const;
  // The folders whose status started, in the order they started.
  std::vector<std::string> started() const;
  int starts() const { return static_cast<int>(started().size()); }
  // The most status runs under way at one moment.
  int max_overlap() const;

 private:
  TempDir dir_;
  std::unique_ptr<ScriptedGit> git_;
};

}  // namespace test
