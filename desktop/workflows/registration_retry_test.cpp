/*
 * Tests the journal flush directly against a fake Tralvex, and the whole retry pass through its
 * command and the start-up loop. The flush tests check both the returned pair and the journal left
 * on disk, since entries must survive whenever Tralvex has not confirmed them. The pass tests
 * compare the dumped report, which fixes the counter names and their order as well.
 */
#include "desktop/workflows/registration_retry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tralvex/pending_journal.h"
#include "core/workflows/manifest.h"
#include "desktop/host/locks.h"
#include "desktop/startup/boot/tralvex_retry.h"
#include "desktop/startup/startup.h"
#include "desktop/workflows/task_test_bench.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tralvex_targets::PendingEntry;
using Rule = test::FakeTralvex::TargetRule;

std::vector<std::string> journal_paths(const fs::path& journal) {
  std::vector<std::string> out;
  for (const auto& e : tralvex_targets::read_pending_journal(journal)) out.push_back(e.path);
  return out;
}

// A journal of the given paths (context "auto") beside a Tralvex folder with short limits.
struct Journal {
  test::TempDir dir;
  fs::path journal = dir / "data" / "pending-unregisters.json";
  // Writes the journal through the production writer, so the flush reads the same format it would
  // meet in use.
  explicit Journal(const std::vector<PendingEntry>& entries) {
    EXPECT_TRUE(tralvex_targets::write_pending_journal(journal, entries));
  }
  static PendingEntry entry(std::string path, std::string context = "auto") {
    return {.path = std::move(path), .context = std::move(context), .label = "Workflow: x", .noted_at = "t"};
  }
};

// Counts requests still waiting in the folder. For "x.done.json" the stem is "x.done", whose
// extension ".done" excludes it. A folder that cannot be opened counts as zero, because the
// iterator then starts at its end.
std::size_t request_files(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".json" && e.path().stem().extension() != ".done") ++n;
  return n;
}

TEST(PendingUnregistersFlush, WithoutATargetListEverythingGoesAndNothingIsSent) {
  test::FakeTralvex fake;
  Journal j({Journal::entry("/w/a"), Journal::entry("/w/b"), Journal::entry("/w/c")});
  EXPECT_EQ(app::flush_pending_unregisters(fake.config(), j.journal), (std::pair<std::uint64_t, std::uint64_t>{3, 0}));
  EXPECT_TRUE(journal_paths(j.journal).empty());
  EXPECT_TRUE(fake.target_requests().empty());
  // An empty journal is not written at all.
  fs::remove(j.journal);
  // The flush returns before it looks for the target list or writes, so the removed file must not
  // reappear.
  EXPECT_EQ(app::flush_pending_unregisters(fake.config(), j.journal), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_FALSE(fs::exists(j.journal));
}

TEST(PendingUnregistersFlush, AListWhosePresenceCannotBeToldKeepsEveryEntry) {
  test::FakeTralvex fake;
  fs::create_symlink("sync-targets.json", fake.dir() / "sync-targets.json");  // a loop: stat fails with ELOOP
  Journal j({Journal::entry("/w/a"), Journal::entry("/w/b")});
  const std::string before = test::read_file(j.journal);
  test::LogCapture capture;
  EXPECT_EQ(app::flush_pending_unregisters(fake.config(), j.journal), (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
  // Compares the raw bytes, so even a rewrite with the same entries in another form would be
  // noticed.
  EXPECT_EQ(test::read_file(j.journal), before);
  EXPECT_TRUE(fake.target_requests().empty());
  EXPECT_NE(capture.text().find("warning korvane_manager_lib: pending-unregisters flush: cannot tell whether"),
            std::string::npos);
}

TEST(PendingUnregistersFlush, ConfirmedPathsLeaveInEverySpellingAndNewEntriesStay) {
  test::TempDir tralvex;
  Journal j({Journal::entry("/w/a", "one"), Journal::entry("/w/b"), Journal::entry("/w/c"),
             Journal::entry("\\w\\a\\", "two")});
  // While the flush waits for /w/b, a removal notes another entry.
  test::FakeTralvex fake(tralvex.path(), test::FakeTralvex::Rule::Silent, [&](const std::string&, const std::string& bytes) {
    // Runs when the request for /w/b arrives, after the flush has taken its first reading of the
    // journal. The new entry survives because the flush reads the journal again before writing.
    if (bytes.find("/w/b") != std::string::npos)
      tralvex_targets::note_pending_unregister(j.journal, "/w/new", "auto", "Workflow: new");
  });
  const std::string a = tralvex_release::normalize_target_path("/w/a");
  fake.add_target_rule({.path_key = a, .context = "one", .status = "unregistered"});
  fake.add_target_rule({.path_key = a, .context = "two", .status = "registered"});
  fake.add_target_rule({.path_key = tralvex_release::normalize_target_path("/w/b"), .status = "registered"});
  // An unfamiliar status must keep the entry just as "registered" does.
  fake.add_target_rule({.path_key = tralvex_release::normalize_target_path("/w/c"), .status = "boom"});
  fake.list_targets({"/w/a", "/w/b", "/w/c"});
  auto config = fake.config();
  // One answer confirms: /w/a in context "one". Both spellings of /w/a leave, and /w/b, /w/c and
  // the new entry remain, which gives 1 and 3.
  EXPECT_EQ(app::flush_pending_unregisters(config, j.journal), (std::pair<std::uint64_t, std::uint64_t>{1, 3}));
  EXPECT_EQ(journal_paths(j.journal), (std::vector<std::string>{"/w/b", "/w/c", "/w/new"}));
  // Every entry was awaited in turn: none of the answers was a silence.
  EXPECT_EQ(fake.target_requests().size(), 4u);
}

TEST(PendingUnregistersFlush, SlowASilentTralvexIsWaitedForOnceOnTheRealLimit) {
  test::WorkflowTaskBench b(0);
  test::FakeTralvex silent;
  test::ScopedEnv dir("KORVANE_TRALVEX_CONFIG_DIR", silent.dir().c_str());
  // The list must exist, or the flush would empty the journal without sending anything.
  silent.list_targets({"/w/a"});
  const fs::path journal = tralvex_targets::pending_unregisters_path().value();
  ASSERT_TRUE(tralvex_targets::write_pending_journal(
      journal, {Journal::entry("/w/a"), Journal::entry("/w/b"), Journal::entry("/w/c")}));
  const auto started = std::chrono::steady_clock::now();
  const auto report = b.h.ok("retry_workflow_registrations_cmd");
  // The lower bound shows that the first request was waited for in full under the real limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(report.dump(), R"({"flushed":0,"remaining":3,"retried":0,"resolved":0,"skipped":0})");
  // All three requests went out although the first was never answered; the later two stay in the
  // folder, where Tralvex can still pick them up.
  EXPECT_EQ(silent.target_requests_once(3).size(), 3u);
  EXPECT_EQ(request_files(silent.target_requests_dir()), 2u);  // the first was withdrawn
  EXPECT_EQ(journal_paths(journal).size(), 3u);
  // Every pass with a configuration reads the journal at this path, so one left here could change
  // the counts of another test.
  fs::remove(journal);
}

TEST(RegistrationRetry, WithoutAConfigurationNothingIsTouched) {
  test::WorkflowTaskBench b(0);
  const fs::path journal = tralvex_targets::pending_unregisters_path().value();
  ASSERT_TRUE(tralvex_targets::write_pending_journal(journal, {Journal::entry("/w/a")}));
  const std::string before = test::read_file(journal);
  // Without a configuration the pass returns before reading the journal, so remaining is 0 even
  // though one entry is waiting.
  test::NoTralvex none;
  EXPECT_EQ(b.h.ok("retry_workflow_registrations_cmd").dump(),
            R"({"flushed":0,"remaining":0,"retried":0,"resolved":0,"skipped":0})");
  EXPECT_EQ(test::read_file(journal), before);
  fs::remove(journal);
}

TEST(RegistrationRetry, OnlyReadyPendingWorkflowsAreRetriedAndAHeldLockIsSkipped) {
  test::WorkflowTaskBench b(1);
  // "ready" and "busy" are both finished and pending, "creating" is pending but not finished, and
  // "done" owes nothing. With the lock of "busy" held, that gives one retried, one resolved and
  // one skipped.
  for (const char* slug : {"ready", "creating", "busy", "done"}) {
    auto m = b.make_workflow(slug, {0});
    if (std::string(slug) != "done") m.tralvex.root_registered = false;
    if (std::string(slug) == "creating") m.status = workflows::WorkflowStatus::Creating;
    ASSERT_TRUE(workflows::write_workflow_manifest(b.folder(slug), m).has_value());
  }
  // Takes the lock from the same application state the command uses, and keeps it until the test
  // ends.
  auto held = b.h.app().state<app::WorkflowLocks>()->lock_for("busy")->try_lock();
  EXPECT_EQ(b.h.ok("retry_workflow_registrations_cmd").dump(),
            R"({"flushed":0,"remaining":0,"retried":1,"resolved":1,"skipped":1})");
  EXPECT_TRUE(workflows::read_workflow_manifest(b.folder("ready")).value().tralvex.root_registered);
  EXPECT_FALSE(workflows::read_workflow_manifest(b.folder("busy")).value().tralvex.root_registered);
  EXPECT_FALSE(workflows::read_workflow_manifest(b.folder("creating")).value().tralvex.root_registered);
}

TEST(RegistrationRetry, TheStartUpPassAlwaysLogsItsCounts) {
  test::CommandHarness h;
  test::NoTralvex none;
  // Stands in for the start-up threads: start runs nothing, and pause answers false, which ends
  // the loop after a single pass.
  struct Once : app::StartupThreads {
    void start(std::string_view, std::function<void()>) override {}
    bool pause(std::chrono::seconds interval) override {
      EXPECT_EQ(interval, std::chrono::seconds(300));
      return false;
    }
  } once;
  test::LogCapture capture;
  app::boot::retry_tralvex_registrations(h.app(), once);
  // The line must appear even when every count is zero, and the exact comparison also rules out
  // any other log output.
  EXPECT_EQ(capture.text(), "info korvane_core::workflows: Tralvex registration retry: flushed=0 remaining=0 retried=0 "
                            "resolved=0 skipped=0\n");
}

}  // namespace
