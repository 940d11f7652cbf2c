/*
 * Makes shell stubs that record how they were called, and reads the records back. The text from
 * recording_stub() numbers the calls from 1 and writes three files for a call; recorded_calls()
 * follows the same numbers until an .args file is missing. PowerShellStub puts that text at the
 * head of its own script.
 */
#include "tests/support/script_stubs.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/git_fixtures.h"

namespace test {

namespace fs = std::filesystem;

namespace {

// A NUL ends a field rather than parting two, so "a\0\0b\0" gives a, an empty text and b, with
// nothing after b.
std::vector<std::string> nul_split(const std::string& data) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < data.size()) {
    const std::size_t end = data.find('\0', i);
    out.push_back(data.substr(i, end == std::string::npos ? std::string::npos : end - i));
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return out;
}

}  // namespace

std::string recording_stub(const fs::path& folder) {
  const std::string rec = folder.string();
  return "rec='" + rec + "'\n" +
         "n=$(( $(cat \"$rec/count\" 2>/dev/null || echo 0) + 1 ))\n"
         "echo \"$n\" > \"$rec/count\"\n"
         "printf '%s\\0' \"$@\" > \"$rec/$n.args\"\n"
         "env -0 > \"$rec/$n.env\"\n"
         "pwd > \"$rec/$n.cwd\"\n";
}

std::vector<StubCall> recorded_calls(const fs::path& folder) {
  std::vector<StubCall> out;
  for (int n = 1; fs::exists(folder / (std::to_string(n) + ".args")); ++n) {
    StubCall call;
    call.args = nul_split(read_file(folder / (std::to_string(n) + ".args")));
    for (const std::string& kv : nul_split(read_file(folder / (std::to_string(n) + ".env")))) {
      // Split at the first sign, since a value may hold more: A=b=c gives A the value b=c.
      const std::size_t eq = kv.find('=');
      if (eq != std::string::npos) call.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    std::string cwd = read_file(folder / (std::to_string(n) + ".cwd"));
    while (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
    call.cwd = cwd;
    out.push_back(std::move(call));
  }
  return out;
}

PowerShellStub::PowerShellStub() {
  // The recording text does not create its folder, so it must exist before the first call.
  fs::create_directories(dir_ / "calls");
  // The loop drops arguments up to and including the script's name, which leaves the script's own
  // in "$@". With exec, the script's exit code becomes the stub's.
  write_script(bin() / "powershell", recording_stub(dir_ / "calls") +
                                         "script=''\n"
                                         "while [ $# -gt 0 ]; do a=$1; shift\n"
                                         "  if [ \"$a\" = -File ]; then script=$1; shift; break; fi\n"
                                         "done\n"
                                         "if [ -n \"$script\" ] && [ \"$(head -n 1 \"$script\" 2>/dev/null)\" = '#!/bin/sh' ]; then\n"
                                         "  exec sh \"$script\" \"$@\"\n"
                                         "fi\n"
                                         "exit 0\n");
  path_.emplace("PATH", path_with(bin()).c_str());
}

std::vector<StubCall> PowerShellStub::calls() const { return recorded_calls(dir_ / "calls"); }

bool process_alive(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (content.empty()) return false;
  // The state letter follows the program name, which stands in parentheses and may itself hold
  // one, so the last is taken: in "7 (a) b) S" it is S, two characters on.
  const auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

}  // namespace test
