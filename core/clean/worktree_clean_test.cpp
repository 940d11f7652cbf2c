/*
 * Runs cleans on a small real git repository in a temporary folder and checks the counts, the
 * reported lines and what is left on disk. Two tests go through clean_worktree, which finds the
 * candidates itself; the others hand a ready list to clean_kept_candidates, so they choose its
 * order and flags. Refused or slow deletions, a network drive and the passing of time are
 * simulated with hooks set before the call.
 */
#include "core/clean/worktree_clean.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/clean/probe.h"
#include "core/platform/volumes.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/clean_hooks.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
namespace tf = platform::tree_fs;
using namespace std::chrono_literals;

// A worktree with build output, user files, a local rule and a link to a folder outside it, whose
// content must come through every clean unchanged.
struct Fixture {
  // Declared first because members are initialised in this order and repo, outside and data are
  // built from it.
  test::TempDir d;
  fs::path repo = d / "repo";
  fs::path outside = d / "outside";
  test::ScopedEnv data{"XDG_DATA_HOME", (d / "data").c_str()};
  std::vector<std::string> lines;
  // Captures this, so a copied Fixture would still write to the lines of the original.
  clean::LineSink sink = [this](const std::string& l) { lines.push_back(l); };

  Fixture() {
    fs::create_directories(repo);
    test::git(repo, {"init", "-q"});
    // A pattern ending in a slash matches folders but not links, so node_modules goes without one;
    // otherwise git would not ignore the link made below.
    test::commit_file(repo, ".gitignore", "dist/\n*.log\nnode_modules\n", "init");
    // Git reads ignore rules from this file without their being committed, which makes mine a
    // local-exclude candidate.
    test::write_file(repo / ".git/info/exclude", "mine/\n");
    test::write_file(repo / "dist/a.js", "12345");
    test::write_file(repo / "dist/sub/b.js", "678");
    test::write_file(repo / "run.log", "abcd");
    test::write_file(repo / "mine/x", "xy");
    test::write_file(outside / "keep", "precious");
    test::write_file(outside / "build/f", "also precious");
    fs::create_directory_symlink(outside, repo / "node_modules");
  }
  ~Fixture() {
    // The destructor body runs before d is destroyed, so both files can still be read here.
    EXPECT_EQ(test::read_file(outside / "keep"), "precious");
    EXPECT_EQ(test::read_file(outside / "build/f"), "also precious");
  }
  // The one-minute stall limit is what the 90 s of the stall test exceeds. Tests of clean_worktree
  // do not get this guard: it builds its own from the settings, hence the 5 min in its first line.
  clean::CleanGuard guard(state::CleanGuardMode mode = state::CleanGuardMode::KeepGoing, bool force = false) {
    state::AppState s;
    s.clean_guard_mode = mode;
    s.clean_stall_timeout_min = 1;
    return clean::guard_from_settings(s, force);
  }
};

TEST(CleanWorktree, DeletesBuildOutputRecyclesTheRestWithItsLines) {
  // The last name matches no candidate and is dropped without a line or a skip, so the count line
  // says 4.
  Fixture f;
  auto r = clean::clean_worktree(f.repo, f.repo, {"dist", "mine", "node_modules", "run.log", "not-a-candidate"}, false,
                                 f.sink, [] { return false; });
  ASSERT_TRUE(r) << errors::debug_core_error(r.error());
  // dist gives the 2 files and 5 + 3 = 8 bytes; dist, dist/sub and the node_modules link make the
  // 3 dirs. The recycled pair is mine with 2 bytes and run.log with 4, 6 in all.
  EXPECT_EQ(*r, (clean::WorktreeCleanResult{2, 3, 8, 0, 2, 6}));
  EXPECT_EQ(clean::to_json(*r).dump(),
            R"({"files":2,"dirs":3,"bytes_freed":8,"skipped":0,"recycled":2,"bytes_recycled":6})");
  ASSERT_EQ(f.lines.size(), 8u) << testing::PrintToString(f.lines);
  EXPECT_TRUE(f.lines[0].starts_with("limpieza: modo seguir igual (la sonda solo informa); tope de estancamiento 5 min"));
  EXPECT_EQ(f.lines[1], "mine: excluido por reglas locales; enviado a la Papelera por decision explicita");
  EXPECT_EQ(f.lines[2], "4 candidatos ignorados por git");
  EXPECT_TRUE(f.lines[3].starts_with("sonda de borrado")) << f.lines[3];
  EXPECT_EQ(f.lines[4], "borrando dist (8 bytes)");
  EXPECT_EQ(f.lines[5], "enviando mine a la Papelera (2 bytes)");
  EXPECT_EQ(f.lines[6], "borrando node_modules (0 bytes)");
  EXPECT_EQ(f.lines[7], "enviando run.log a la Papelera (4 bytes)");
  EXPECT_FALSE(fs::exists(f.repo / "dist"));
  // symlink_status looks at the link itself, so a link left behind would be noticed even with its
  // target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.repo / "node_modules")));
  EXPECT_EQ(test::read_file(f.d / "data/Trash/files/run.log"), "abcd");
  EXPECT_EQ(test::read_file(f.d / "data/Trash/files/mine/x"), "xy");
}

// An empty list selects nothing rather than everything, and an empty cancel function is accepted.
TEST(CleanWorktree, EmptyOnlyAndForeignWorktree) {
  Fixture f;
  auto r = clean::clean_worktree(f.repo, f.repo, {}, false, f.sink, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, clean::WorktreeCleanResult{});
  EXPECT_EQ(f.lines.size(), 2u);
  EXPECT_EQ(f.lines[1], "0 candidatos ignorados por git");
  test::TempDir other;
  // A valid repository of its own, so the refusal comes from membership and not from a folder git
  // cannot read.
  test::git(other.path(), {"init", "-q"});
  auto foreign = clean::clean_worktree(f.repo, other.path(), {"x"}, false, f.sink, {});
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().is<errors::NotAWorktreeOfRepo>());
}

// Each candidate but the last meets a different obstacle or way of removal; all are passed over
// with a line and the call still succeeds.
TEST(CleanKeptCandidates, KeepsWhatLeavesTheWorktreeFailsOrCannotBeRecycled) {
  Fixture f;
  fs::create_directory_symlink(f.outside, f.repo / "lnk");
  // A non-zero return makes the operation fail with that errno; 0 lets it go ahead.
  test::ScopedFaultHook refuse([](tf::Op op, std::string_view name) { return op == tf::Op::Unlink && name == "b.js" ? EACCES : 0; });
  // One mountinfo entry that presents the whole temporary folder as a cifs mount, so run.log has
  // no recycle bin to go to.
  test::write_file(f.d / "mountinfo", "90 1 0:50 / " + f.d.path().string() + " rw - cifs //srv/share rw\n");
  platform::volumes::set_mountinfo_for_tests(f.d / "mountinfo");
  const std::vector<clean::CleanCandidate> kept = {{"lnk/build", true, true, false},
                                                   {"lnk/keep", false, false, false},
                                                   {"dist", true, true, false},
                                                   {"run.log", false, false, false},
                                                   {"gone", true, true, false}};
  auto r = clean::clean_kept_candidates(f.repo, kept, f.guard(), f.sink, {});
  // Reset before the first ASSERT, which would leave the test on failure with the fake mounts
  // still set.
  platform::volumes::set_mountinfo_for_tests({});
  ASSERT_TRUE(r) << errors::debug_core_error(r.error());
  // Only a.js goes, 1 file of 5 bytes; dist/sub still holds b.js, so no folder is removed. The 4
  // skipped are lnk/build, lnk/keep, dist and run.log; gone is not on disk and adds to no count.
  EXPECT_EQ(*r, (clean::WorktreeCleanResult{1, 0, 5, 4, 0, 0}));
  // The lines name the resolved target, so the expected text needs the canonical path too.
  const fs::path real = fs::canonical(f.outside);
  auto has = [&](const std::string& l) { return std::find(f.lines.begin(), f.lines.end(), l) != f.lines.end(); };
  EXPECT_TRUE(has("lnk/build: fuera del worktree (" + (real / "build").string() + "); se conserva"));
  EXPECT_TRUE(has("lnk/keep: fuera del worktree (" + (real / "keep").string() + "); se conserva"));
  EXPECT_TRUE(has("dist: no se pudo borrar (sub/b.js: Permission denied (os error 13)); se conserva"));
  EXPECT_TRUE(has("run.log: no se pudo mover a la Papelera (unidad de red sin Papelera); se conserva"));
  EXPECT_TRUE(has("borrando gone (0 bytes)"));
  EXPECT_TRUE(fs::exists(f.repo / "dist/sub/b.js"));
  EXPECT_TRUE(fs::exists(f.repo / "run.log"));
}

TEST(CleanKeptCandidates, SlowProbeStopsOnlyWhenAskedTo) {
  const std::vector<clean::CleanCandidate> kept = {{"dist", true, true, false}};
  // Delays the unlinking of the probe's files without failing it: 15 ms each against a threshold
  // of 10 ms. Declared outside both blocks, so it slows both runs.
  test::ScopedFaultHook slow([](tf::Op op, std::string_view name) {
    if (op == tf::Op::Unlink && name.starts_with("p") && name.ends_with(".bin")) std::this_thread::sleep_for(15ms);
    return 0;
  });
  {
    Fixture f;
    auto r = clean::clean_kept_candidates(f.repo, kept, f.guard(state::CleanGuardMode::StopIfThrottled), f.sink, {});
    ASSERT_FALSE(r);
    const auto* e = r.error().get<errors::CleanThrottled>();
    ASSERT_NE(e, nullptr) << errors::debug_core_error(r.error());
    EXPECT_EQ(e->path, f.repo / "dist");
    EXPECT_EQ(e->threshold_ms, 10u);
    // A sleep may last longer than asked, so only the lower bound is fixed.
    EXPECT_GE(e->ms_per_entry, 15u);
    EXPECT_TRUE(f.lines.back().ends_with("; el borrado esta frenado en este equipo, se detiene la limpieza sin borrar nada de "
                                         "dist (0 bytes liberados)"))
        << f.lines.back();
    EXPECT_TRUE(fs::exists(f.repo / "dist/a.js"));
  }
  {
    Fixture f;
    // The same mode and the same slowness, but force turns the stop into a warning and dist is
    // deleted.
    auto r = clean::clean_kept_candidates(f.repo, kept, f.guard(state::CleanGuardMode::StopIfThrottled, true), f.sink, {});
    ASSERT_TRUE(r);
    EXPECT_TRUE(f.lines[1].ends_with("(antivirus): la limpieza sigue igual y puede tardar horas")) << f.lines[1];
    EXPECT_FALSE(fs::exists(f.repo / "dist"));
  }
}

TEST(CleanKeptCandidates, StallAndCancelLines) {
  // run.log has its second flag set here, so it is deleted directly and its 4 bytes count as
  // freed, not recycled.
  const std::vector<clean::CleanCandidate> kept = {{"run.log", false, true, false}, {"dist", true, true, false}};
  {
    Fixture f;
    test::ManualClock clock;
    clean::set_clock_for_tests([&] { return clock.now(); });
    test::ScopedFaultHook slow([&](tf::Op op, std::string_view name) {
      // Moves the fake clock during the unlink, so the entry seems to take 90 s without any real
      // wait.
      if (op == tf::Op::Unlink && name == "b.js") clock.advance(90s);
      return 0;
    });
    auto r = clean::clean_kept_candidates(f.repo, kept, f.guard(), f.sink, {});
    // The hook holds a reference to the local clock, so it must be removed before the block ends,
    // and before an ASSERT can leave the test.
    clean::set_clock_for_tests(nullptr);
    ASSERT_FALSE(r);
    const auto* e = r.error().get<errors::CleanStalled>();
    ASSERT_NE(e, nullptr) << errors::debug_core_error(r.error());
    EXPECT_EQ(e->took_secs, 90u);
    EXPECT_EQ(e->stall_timeout_min, 1u);
    // The 9 bytes are run.log's 4 plus a.js's 5; the 3 of the stalled b.js are left out.
    EXPECT_EQ(f.lines.back(),
              "dist: una entrada tardo 90 s en borrarse (tope 1 min); se detiene la limpieza; dist puede haber quedado a "
              "medio borrar (9 bytes liberados)");
  }
  {
    Fixture f;
    std::atomic<int> asked{0};
    // The first two checks let the clean go on and the third cancels it. The counter is atomic
    // because deletion can run on several threads.
    auto r = clean::clean_kept_candidates(f.repo, kept, f.guard(), f.sink, [&] { return ++asked > 2; });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<errors::UserAborted>());
    // run.log is already gone when the probe for dist is cancelled: 4 bytes in 1 candidate, with
    // dist as the 1 kept.
    EXPECT_EQ(f.lines.back(),
              "cancelado por el usuario durante la sonda de borrado: 4 bytes liberados y 0 bytes en la Papelera en 1 "
              "candidatos, 1 candidatos conservados");
  }
}

}  // namespace
