// A recording `powershell` first on PATH: each call keeps its arguments, environment and working
// folder; a script passed after -File whose first line is "#!/bin/sh" (a comment to PowerShell) runs
// as a shell script with the remaining arguments, any other is only recorded.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace test {

struct StubCall {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
};

class PowerShellStub {
 public:
  PowerShellStub();
  PowerShellStub(const PowerShellStub&) = delete;
  PowerShellStub& operator=(const PowerShellStub&) = delete;
  // The folder first on PATH, where further stubs may go.
  std::filesystem::path bin() const { return dir_ / "bin"; }
  std::vector<StubCall> calls() const;

 private:
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

// The calls recorded under `folder` by a stub written with recording_stub().
std::vector<StubCall> recorded_calls(const std::filesystem::path& folder);
// The shell text that records one call (arguments, environment, folder) under `folder`.
std::string recording_stub(const std::filesystem::path& folder);

// Whether the process exists and is not a zombie.
bool process_alive(long pid);

}  // namespace test
