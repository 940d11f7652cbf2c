/*
 * Exercises the journal on real files in temporary folders, mostly by noting entries and reading
 * them back. The tests cover how the path is resolved, how entries merge, how threads share the
 * lock, and what becomes of broken or unwritable files. Several checks depend on the writes before
 * them, because the backup holds what the previous write left, so the order of the notes within a
 * test matters.
 */
#include "core/tralvex/pending_journal.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace tralvex_targets;

std::vector<std::string> paths_of(const std::vector<PendingEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

TEST(PendingJournal, PathFollowsTheDataFolder) {
  test::TempDir d;
  {
    // The inner scope ends this override before the variable is unset below.
    test::ScopedEnv local("LOCALAPPDATA", d.path().c_str());
    EXPECT_EQ(*pending_unregisters_path(), d / "KorvaneManager/pending-unregisters.json");
    EXPECT_EQ(*pending_unregisters_path_or_error(), d / "KorvaneManager/pending-unregisters.json");
  }
  test::ScopedEnv local("LOCALAPPDATA", nullptr);
  // With none of the three variables set, no data folder resolves, which is the case both
  // functions must report.
  test::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  test::ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(pending_unregisters_path(), std::nullopt);
  auto r = pending_unregisters_path_or_error();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errors::io_error_msg("resolve pending-unregisters.json", "LOCALAPPDATA is not set"));
}

TEST(PendingJournal, TwoSpellingsOfOneFolderMakeOneEntryInItsPlace) {
  test::TempDir d;
  // The "data" folder does not exist yet, so the first note has to create it.
  const fs::path j = d / "data/pending-unregisters.json";
  EXPECT_TRUE(read_pending_journal(j).empty());
  ASSERT_TRUE(note_pending_unregister(j, "C:/W/wf/api", "auto", "Workflow: wf/api"));
  ASSERT_TRUE(note_pending_unregister(j, "C:/W/wf", "pagos", "Workflow: wf"));
  // Differs from the first note in case, slashes and a trailing separator, yet must replace that
  // entry and keep its place ahead of the second.
  ASSERT_TRUE(note_pending_unregister(j, "c:\\w\\wf\\api\\", "auto", "Workflow: wf/api (2)"));
  const auto entries = read_pending_journal(j);
  EXPECT_EQ(paths_of(entries), (std::vector<std::string>{"c:\\w\\wf\\api\\", "C:/W/wf"}));
  EXPECT_EQ(entries[0].label, "Workflow: wf/api (2)");
  // The length of a stamp such as "2026-01-01T00:00:00Z".
  EXPECT_EQ(entries[0].noted_at.size(), 20u);

  const std::string text = test::read_file(j);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"entries\": [\n    {\n      \"path\": ")) << text;
  // The second write kept the first content as the backup.
  EXPECT_EQ(read_pending_journal(fs::path(j.string() + ".bak")).size(), 2u);
}

TEST(PendingJournal, ConcurrentNotesLoseNothing) {
  test::TempDir d;
  const fs::path j = d / "pending-unregisters.json";
  std::vector<std::thread> threads;
  // Each thread notes 50 paths of its own, so no two notes merge.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&j, t] {
      for (int i = 0; i < 50; ++i)
        note_pending_unregister(j, "/w/t" + std::to_string(t) + "/f" + std::to_string(i), "auto", "l");
    });
  // A read-modify-write of another kind (the flush) beside the notes.
  std::thread flush([&j] {
    for (int i = 0; i < 20; ++i) {
      // The lock is taken here because the plain read and write functions leave it to the caller.
      std::lock_guard lk(pending_journal_lock());
      auto entries = read_pending_journal(j);
      entries.push_back({"/w/flush" + std::to_string(i), "auto", "l", "2026-01-01T00:00:00Z"});
      write_pending_journal(j, entries);
    }
  });
  for (auto& t : threads) t.join();
  flush.join();
  // 8 threads times 50 notes plus 20 flush entries make 420; a smaller number means a lost update.
  EXPECT_EQ(read_pending_journal(j).size(), 420u);
}

TEST(PendingJournal, UnparsableJournalFallsBackAndIsKeptAside) {
  test::TempDir d;
  const fs::path j = d / "pending-unregisters.json";
  ASSERT_TRUE(note_pending_unregister(j, "/w/a", "auto", "a"));
  ASSERT_TRUE(note_pending_unregister(j, "/w/b", "auto", "b"));  // .bak holds /w/a
  struct Case {
    std::string text;
    std::vector<std::string> read;  // what the reader falls back to
  };
  // In order: a top level that is no object, cut-off text, an entry without "noted_at", and a
  // duplicate member. Each must fail the whole journal.
  const std::vector<Case> cases = {
      {"[]", {"/w/a"}},
      {"{", {"/w/a"}},
      {R"({"entries":[{"path":"/w/x","context":"c","label":"l"}]})", {"/w/a"}},
      {R"({"entries":[],"entries":[]})", {"/w/a"}},
  };
  for (const Case& c : cases) {
    // Written past the journal's own functions, so the ".bak" with /w/a stays as it was for the
    // next case.
    test::write_file(j, c.text);
    test::LogCapture log;
    EXPECT_EQ(paths_of(read_pending_journal(j)), c.read) << c.text;
    EXPECT_NE(log.text().find("pending unregisters journal is unreadable ("), std::string::npos) << log.text();
    EXPECT_EQ(test::read_file(j), c.text);  // reading leaves it as it is
  }
  // The first write after it copies the broken file aside and keeps the good backup.
  ASSERT_TRUE(note_pending_unregister(j, "/w/c", "auto", "c"));
  // Reading made no copies, so the aside file holds the last case, the one in place when the note
  // ran.
  EXPECT_EQ(test::read_file(fs::path(j.string() + ".corrupt")), cases.back().text);
  // The note built on the entries from the backup, so /w/a survives and /w/c follows it.
  EXPECT_EQ(paths_of(read_pending_journal(j)), (std::vector<std::string>{"/w/a", "/w/c"}));
  EXPECT_EQ(paths_of(read_pending_journal(fs::path(j.string() + ".bak"))), (std::vector<std::string>{"/w/a"}));

  // A newer writer's journal reads normally; its extra members go at the next write.
  test::write_file(j, R"({"version":2,"extra":1,"entries":[{"path":"/w/n","context":"c","label":"l","noted_at":"t","x":1}]})");
  EXPECT_EQ(paths_of(read_pending_journal(j)), (std::vector<std::string>{"/w/n"}));
  ASSERT_TRUE(note_pending_unregister(j, "/w/m", "auto", "m"));
  // The rewrite holds only the members this code knows.
  EXPECT_EQ(test::read_file(j).find("extra"), std::string::npos);
}

TEST(PendingJournal, UnwritableJournalWarnsAndReturns) {
  test::TempDir d;
  // A regular file stands where the journal's folder should be, so creating the folder fails
  // whatever the user's permissions.
  test::write_file(d / "file", "x");
  const fs::path j = d / "file/pending-unregisters.json";
  test::LogCapture log;
  EXPECT_FALSE(note_pending_unregister(j, "/w/a", "auto", "a"));
  EXPECT_NE(log.text().find("could not write the pending unregisters journal: io at creando dir "), std::string::npos)
      << log.text();
}

}  // namespace
