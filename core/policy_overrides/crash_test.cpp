// A call killed at every fault point in turn, then called again in fresh processes until nothing
// changes: the clone ends applied (or fully restored) and nothing of the user's is touched.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <regex>

#include "core/policy_overrides/apply.h"
#include "core/policy_overrides/apply_fixture.h"
#include "core/policy_overrides/fault_points.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace policy_overrides {
namespace {

namespace fs = std::filesystem;
using test_support::ApplyClone;

constexpr int kCrashed = 137;
constexpr int kFailed = 100;

struct ChildRun {
  int exit_code = -1;  // the state of the outcome, kFailed, kCrashed; -1: ended by a signal
  int signal = 0;
  std::vector<std::string> points;
};

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) return out;
  }
}

// One call in a forked child. `at_point(n, name)` runs in the child before each fault point.
ChildRun in_child(const ApplyClone& c, bool apply, const std::function<void(int, std::string_view)>& at_point) {
  int names[2];
  if (::pipe2(names, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(names[0]);
    int seen = 0;
    set_fault_hook_for_tests([&](std::string_view name) {
      const std::string line = std::string(name) + "\n";
      (void)!::write(names[1], line.data(), line.size());
      at_point(++seen, name);
    });
    auto r = c.run(apply);
    if (!r) {
      const std::string e = errors::debug_core_error(r.error()) + "\n";
      (void)!::write(2, e.data(), e.size());
    }
    ::_exit(r ? static_cast<int>(r->state) : kFailed);
  }
  ::close(names[1]);
  ChildRun run;
  const std::string text = read_all(names[0]);
  ::close(names[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    run.points.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return run;
}

ChildRun crash_at(const ApplyClone& c, bool apply, int n) {
  return in_child(c, apply, [n](int seen, std::string_view) {
    if (seen == n) ::_exit(kCrashed);
  });
}

ChildRun plain(const ApplyClone& c, bool apply) {
  return in_child(c, apply, [](int, std::string_view) {});
}

// Calls in fresh processes until the wanted state comes, at most `calls` times; answers how many.
int converge(const ApplyClone& c, bool apply, PolicyState wanted, int calls) {
  for (int i = 1; i <= calls; ++i) {
    const ChildRun r = plain(c, apply);
    if (r.exit_code == static_cast<int>(wanted)) return i;
    if (r.exit_code == kFailed || r.signal != 0) return -i;
  }
  return 0;
}

std::string sha256_of(const fs::path& file) {
  const auto r = test::run({"sha256sum", file.string()});
  return r.out.substr(0, 64);
}

// The sha256 of every file of every worktree but the protected ones, and `git ls-files -s`.
std::map<std::string, std::string> user_state(const ApplyClone& c) {
  std::map<std::string, std::string> out;
  for (const WorktreeRegistration& w : c.worktrees()) {
    out["ls-files " + w.path.string()] = test::git(w.path, {"ls-files", "-s"});
    for (auto it = fs::recursive_directory_iterator(w.path); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      const std::string rel = it->path().lexically_relative(w.path).string();
      bool is_protected = false;
      for (std::string_view f : kProtectedFiles) is_protected = is_protected || rel == f;
      if (it->is_regular_file() && !is_protected) out[it->path().string()] = sha256_of(it->path());
    }
  }
  return out;
}

// Temporary files of the owned writer left in the clone's git folders and the data folder.
std::vector<fs::path> temp_files(const ApplyClone& c) {
  static const std::regex name(R"(\.tmp[A-Za-z0-9]{6})");
  std::vector<fs::path> out;
  for (const fs::path& root : {c.common, c.data.path()}) {
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (std::regex_match(e.path().filename().string(), name)) out.push_back(e.path());
  }
  return out;
}

// The fixture's folders as they are now, put back in the same places before every round.
class Pristine {
 public:
  explicit Pristine(const ApplyClone& c) {
    for (const fs::path& live : {c.repos.root(), c.data.path()}) {
      const fs::path copy = store_ / std::to_string(saved_.size());
      EXPECT_EQ(test::run({"cp", "-a", live.string(), copy.string()}).exit_code, 0);
      saved_.emplace_back(live, copy);
    }
  }
  void put_back() const {
    for (const auto& [live, copy] : saved_) {
      fs::remove_all(live);
      EXPECT_EQ(test::run({"cp", "-a", copy.string(), live.string()}).exit_code, 0);
    }
  }

 private:
  test::TempDir store_;
  std::vector<std::pair<fs::path, fs::path>> saved_;
};

// Kills the apply (or, on an applied clone, the restore) before every third fault point, starting
// at `first`, then calls again until the clone has converged, and checks what it converged to.
void crash_matrix(bool restore, std::size_t first) {
  ApplyClone c;
  const std::string config_before = c.local_config();
  const auto files_before = c.protected_contents();
  const auto before = user_state(c);
  if (restore) {
    ASSERT_EQ(c.call(true).state, PolicyState::Applied);
  }
  const Pristine pristine(c);
  const PolicyState wanted = restore ? PolicyState::Inactive : PolicyState::Applied;
  const ChildRun dry = plain(c, !restore);
  ASSERT_EQ(dry.exit_code, static_cast<int>(wanted));
  ASSERT_GE(dry.points.size(), 20u);

  for (std::size_t n = first; n <= dry.points.size(); n += 3) {
    SCOPED_TRACE("killed before point " + std::to_string(n) + " " + dry.points[n - 1]);
    pristine.put_back();
    ASSERT_EQ(crash_at(c, !restore, static_cast<int>(n)).exit_code, kCrashed);
    EXPECT_GT(converge(c, !restore, wanted, 3), 0);
    // Nothing changes any more.
    EXPECT_EQ(plain(c, !restore).points, std::vector<std::string>{});
    EXPECT_EQ(user_state(c), before);
    EXPECT_LE(temp_files(c).size(), 1u);
    if (!restore) {
      auto record = c.stored();
      ASSERT_TRUE(record);
      EXPECT_EQ(record->phase, PolicyPhase::Applied);
      EXPECT_EQ(c.entries(), (std::vector<RecoveryEntry>{{c.path, RecoveryStage::Owned}}));
      for (const WorktreeRegistration& w : c.worktrees()) {
        EXPECT_EQ(test::read_file(w.sparse_file), MANAGED_SPARSE_PATTERN);
        EXPECT_EQ(ApplyClone::protected_tags(w.path), "SSSS");
      }
      continue;
    }
    for (const WorktreeRegistration& w : c.worktrees()) {
      EXPECT_EQ(ApplyClone::protected_tags(w.path), "HHHH");
      EXPECT_FALSE(fs::exists(w.sparse_file));
      EXPECT_EQ(test::run({"git", "-C", w.path.string(), "diff", "--quiet", "HEAD"}).exit_code, 0);
    }
    EXPECT_EQ(c.protected_contents(), files_before);
    EXPECT_EQ(c.local_config(), config_before);
    EXPECT_FALSE(fs::exists(c.record_file));
    EXPECT_EQ(test::read_file(c.index), "[]");
  }
}

// Three tests per direction keep each within the test time limit on a busy machine.
TEST(PolicyCrash, SlowApplyKilledAtFaultPoints1) { crash_matrix(false, 1); }
TEST(PolicyCrash, SlowApplyKilledAtFaultPoints2) { crash_matrix(false, 2); }
TEST(PolicyCrash, SlowApplyKilledAtFaultPoints3) { crash_matrix(false, 3); }
TEST(PolicyCrash, SlowRestoreKilledAtFaultPoints1) { crash_matrix(true, 1); }
TEST(PolicyCrash, SlowRestoreKilledAtFaultPoints2) { crash_matrix(true, 2); }
TEST(PolicyCrash, SlowRestoreKilledAtFaultPoints3) { crash_matrix(true, 3); }

TEST(PolicyCrash, KilledByASignalWhileWaitingAtTheReapply) {
  ApplyClone c;
  const auto before = user_state(c);
  int ready[2], hold[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    set_fault_hook_for_tests([&](std::string_view name) {
      if (name != "reapply") return;
      (void)!::write(ready[1], "x", 1);
      char byte;
      for (;;) (void)!::read(hold[0], &byte, 1);  // until the signal comes
    });
    (void)c.run(true);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (int fd : {ready[0], hold[0], hold[1]}) ::close(fd);

  const auto record = c.stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->worktrees[0].stage, WorktreeStage::Reapplying);
  EXPECT_GT(converge(c, true, PolicyState::Applied, 3), 0);
  EXPECT_EQ(user_state(c), before);
  EXPECT_GT(converge(c, false, PolicyState::Inactive, 3), 0);
  EXPECT_EQ(test::read_file(c.index), "[]");
}

}  // namespace
}  // namespace policy_overrides
