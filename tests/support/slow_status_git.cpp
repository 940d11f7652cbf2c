/*
 * Puts a git on PATH that slows down status and logs its start and end, so that tests can see how
 * many ran at once. The script runs the real git as a child for status, because the end must be
 * logged afterwards, and hands on its exit code; other calls are replaced by the real git through
 * exec.
 */
#include "tests/support/slow_status_git.h"

#include <algorithm>
#include <sstream>

namespace test {

namespace fs = std::filesystem;

SlowStatusGit::SlowStatusGit(const std::string& pause) {
  const std::string real = real_git().string();
  git_ = std::make_unique<ScriptedGit>(dir_ / "bin",
                                       "for a in \"$@\"; do\n"
                                       "  if [ \"$a\" = status ]; then\n"
                                       "    echo \"start $2\" >> '" + log().string() + "'\n"
                                       "    sleep " + pause + "\n"
                                       "    '" + real + "' \"$@\"; rc=$?\n"
                                       "    echo \"end $2\" >> '" + log().string() + "'\n"
                                       "    exit $rc\n"
                                       "  fi\n"
                                       "done\n"
                                       "exec '" + real + "' \"$@\"\n");
}

std::vector<std::string> SlowStatusGit::lines() const {
  std::vector<std::string> out;
  // The first status call creates the log, so no file means no calls.
  if (!fs::exists(log())) return out;
  std::istringstream in(read_file(log()));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> SlowStatusGit::started() const {
  std::vector<std::string> out;
  for (const auto& l : lines())
    if (l.starts_with("start ")) out.push_back(l.substr(6));
  return out;
}

int SlowStatusGit::max_overlap() const {
  int now = 0, most = 0;
  for (const auto& l : lines()) {
    // For start, start, end, start the count goes 1, 2, 1, 2, so the answer is 2.
    now += l.starts_with("start ") ? 1 : -1;
    most = std::max(most, now);
  }
  return most;
}

}  // namespace test
