/*
 * Checks how git's porcelain v1 lines become modified, staged and untracked counts, first on plain
 * text and then on real repositories. The text tests use count_porcelain_lines or feed a
 * PorcelainCounter by hand; the others build a clone and call dirty_counts. Stub git scripts or an
 * empty PATH make git fail, so that libgit2 has to answer or both errors are reported. Expected
 * values list modified, staged, untracked in that order.
 */
#include "core/listing/status.h"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/git/libgit2.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using listing::DirtyStats;
using namespace std::chrono_literals;

namespace {

// A read error is recorded without ending the test, and zero counts stand in for the result.
DirtyStats count(const std::string& porcelain) {
  std::istringstream in(porcelain);
  auto r = listing::count_porcelain_lines(in);
  EXPECT_TRUE(r);
  return r ? *r : DirtyStats{};
}

// A clone with one file of each kind: modified in the work tree, staged, untracked, deleted.
struct DirtyClone {
  // Declared before `repo`, which is built from its path; members are destroyed in reverse order,
  // so the folder outlives `repo`.
  test::TempDir dir;
  test::RemoteRepos repo{dir.path()};
  DirtyClone() {
    test::commit_file(repo.clone(), "a.txt", "a\n", "a");
    test::commit_file(repo.clone(), "b.txt", "b\n", "b");
    test::commit_file(repo.clone(), "gone.txt", "g\n", "g");
    test::write_file(repo.clone() / "a.txt", "changed\n");
    test::write_file(repo.clone() / "b.txt", "staged\n");
    // After the add, index and work tree agree on b.txt, so it counts as staged but not as
    // modified.
    test::git(repo.clone(), {"add", "b.txt"});
    test::write_file(repo.clone() / "new.txt", "n\n");
    fs::remove(repo.clone() / "gone.txt");
  }
  git::Repository open() {
    auto r = git::open(repo.clone());
    if (!r) {
      // ASSERT macros need a void function, so a failed open is recorded here and a null handle
      // returned.
      ADD_FAILURE() << r.error().message;
      return nullptr;
    }
    return std::move(*r);
  }
};

// The command name in /proc stat is in parentheses and may itself hold ')', hence the search from
// the end. In "12 (sleep) S" the last ')' is at 9 and the state letter at 11. A zombie ('Z') has
// ended and merely waits to be reaped, so it counts as not alive.
bool process_alive(pid_t pid) {
  std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

TEST(PorcelainCount, LineKinds) {
  // untracked, work-tree modified, index modified, both, unmerged, ignored, intent-to-add.
  EXPECT_EQ(count("?? u\n M w\nM  i\nMM b\nUU c\n!! ig\n A ita\n"), (DirtyStats{3, 2, 1}));
  struct Case {
    std::string line;
    DirtyStats expected;
  };
  // An unknown letter in either column drops the whole line, as does a line shorter than two
  // bytes. A 'U' in the first column is not staged, so "UD" gives one modified and "DU" one of
  // each.
  const std::vector<Case> cases = {
      {" D gone", {1, 0, 0}}, {"D  gone", {0, 1, 0}}, {"AA both", {1, 1, 0}}, {"DU x", {1, 1, 0}},
      {"UD x", {1, 0, 0}},    {"AU x", {1, 1, 0}},    {"R  a -> b", {0, 1, 0}}, {" T t", {1, 0, 0}},
      {"C  c", {0, 1, 0}},    {"?? dir/", {0, 0, 1}}, {"M", {}},              {"", {}},
      {"XM bad", {}},         {"MX bad", {}},         {"m  lower", {}},       {"?M odd", {1, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(count(c.line + "\n"), c.expected) << '"' << c.line << '"';
  // The last line needs no terminator; only "\n" splits lines.
  EXPECT_EQ(count(" M a\r\n?? b"), (DirtyStats{1, 0, 1}));
  // The "\r" starts no new line, so the " M" after it is part of the path and only the first "M "
  // counts.
  EXPECT_EQ(count("M \r M x\n"), (DirtyStats{0, 1, 0}));
}

TEST(PorcelainCount, ChunksOfAnySizeCountTheSame) {
  const std::string text = "?? u\n M w\nM  i\nMM both\nUU c\n!! ig\n A ita\n D d\nR  x -> y\n";
  // Size 1 puts the two status letters in separate feeds, so the counter must carry its column and
  // first letter across calls.
  for (std::size_t size : {1u, 2u, 3u, 7u}) {
    listing::PorcelainCounter counter;
    for (std::size_t i = 0; i < text.size(); i += size) counter.feed(std::string_view(text).substr(i, size));
    EXPECT_EQ(counter.counts(), (DirtyStats{4, 3, 1})) << size;
  }
}

TEST(StatusCounts, FromGitOnARealWorktree) {
  DirtyClone c;
  auto repo = c.open();
  auto r = listing::dirty_counts(c.repo.clone(), *repo);
  ASSERT_TRUE(r) << errors::fmt_core_error(r.error());
  EXPECT_EQ(*r, (DirtyStats{2, 1, 1}));  // a.txt and gone.txt, b.txt, new.txt
}

TEST(StatusCounts, HangingGitIsEndedAndLibgit2Answers) {
  DirtyClone c;
  auto repo = c.open();
  test::TempDir stubs;
  const fs::path pids = stubs / "pids";
  // The stub records a background child and itself; exec keeps the shell's pid, so both recorded
  // processes sleep until they are killed.
  test::write_script(stubs / "git", "sleep 300 &\necho $! >> '" + pids.string() + "'\necho $$ >> '" +
                                        pids.string() + "'\nexec sleep 300\n");
  test::ScopedEnv path("PATH", test::path_with(stubs.path()).c_str());
  listing::StatusOptions opts;
  opts.time_limit = 1s;
  auto r = listing::dirty_counts(c.repo.clone(), *repo, opts);
  ASSERT_TRUE(r) << errors::fmt_core_error(r.error());
  EXPECT_EQ(*r, (DirtyStats{2, 1, 1}));
  std::istringstream in(test::read_file(pids));
  int n = 0;
  for (pid_t p; in >> p; ++n) {
    // Waits up to 100 x 10 ms for each pid, since a killed process may take a moment to disappear.
    for (int i = 0; i < 100 && process_alive(p); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_alive(p)) << p;
  }
  // Without this check an empty pid file would skip the loop and pass.
  EXPECT_EQ(n, 2);
}

TEST(StatusCounts, FailingGitFallsBackAndBothFailuresAreReported) {
  DirtyClone c;
  test::TempDir stubs;
  test::write_script(stubs / "git", "echo '  fatal: not today  ' >&2\nexit 128\n");
  test::ScopedEnv path("PATH", test::path_with(stubs.path()).c_str());
  {
    // The inner scope closes this handle, with any index it has loaded, before the index file is
    // overwritten.
    auto repo = c.open();
    auto r = listing::dirty_counts(c.repo.clone(), *repo);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (DirtyStats{2, 1, 1}));
  }
  // A corrupt index makes libgit2 fail as well.
  test::write_file(c.repo.clone() / ".git" / "index", "not an index");
  auto repo = c.open();
  auto r = listing::dirty_counts(c.repo.clone(), *repo);
  ASSERT_FALSE(r);
  const auto* io = r.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "status de " + c.repo.clone().string() + " fallo en git y git2");
  const std::string git_side = "git: git status --porcelain=v1 failed: fatal: not today; git2: io at git2 status en " +
                               (c.repo.clone() / ".git").string() + "/: ";
  // Only the start is compared, because libgit2's own wording follows it.
  EXPECT_EQ(io->cause.substr(0, git_side.size()), git_side) << io->cause;
}

TEST(StatusCounts, ErrorTextIsCappedAt64KiB) {
  DirtyClone c;
  test::write_file(c.repo.clone() / ".git" / "index", "not an index");
  test::TempDir stubs;
  // 100000 bytes exceed both the 65536 expected below and a default Linux pipe buffer, so the
  // script can finish only while its error output is being drained.
  test::write_script(stubs / "git", "head -c 100000 /dev/zero | tr '\\0' Q >&2\nexit 1\n");
  test::ScopedEnv path("PATH", test::path_with(stubs.path()).c_str());
  auto repo = c.open();
  auto r = listing::dirty_counts(c.repo.clone(), *repo);
  ASSERT_FALSE(r);
  // Only the git side: the libgit2 side names the temporary folder, whose random name may hold a Q.
  const std::string& cause = r.error().get<errors::Io>()->cause;
  const std::string git_side = cause.substr(0, cause.find("; git2: "));
  // With no separator, find gives npos and substr returns the whole text; equal sizes would
  // therefore mean that the libgit2 part is absent.
  ASSERT_NE(git_side.size(), cause.size()) << cause.substr(0, 200);
  EXPECT_EQ(std::count(git_side.begin(), git_side.end(), 'Q'), 65536);
}

TEST(StatusCounts, MissingGitAndHiddenPolicyFilesInTheFallback) {
  test::TempDir dir;
  test::RemoteRepos cloned(dir.path());
  test::commit_file(cloned.clone(), ".claude/settings.json", "{}\n", "policy");
  test::commit_file(cloned.clone(), "other.txt", "o\n", "other");
  fs::remove(cloned.clone() / ".claude" / "settings.json");
  fs::remove(cloned.clone() / "other.txt");
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().c_str());  // git cannot start
  auto repo = git::open(cloned.clone());
  ASSERT_TRUE(repo);
  int asked = 0;
  listing::StatusOptions opts;
  // Two files are deleted, yet the probe must run once; its answer removes settings.json from the
  // count and leaves other.txt.
  opts.hidden_files = [&](git_repository&) {
    ++asked;
    return std::set<std::string>{".claude/settings.json"};
  };
  auto r = listing::dirty_counts(cloned.clone(), *repo->get(), opts);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (DirtyStats{1, 0, 0}));
  EXPECT_EQ(asked, 1);
  auto plain = listing::dirty_counts(cloned.clone(), *repo->get());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (DirtyStats{2, 0, 0}));
}
