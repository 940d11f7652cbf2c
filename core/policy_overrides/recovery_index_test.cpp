/*
 * Runs the index operations on real files in temporary folders: the exact text written, malformed
 * input, files of other kinds, the rules for each change, and many threads at once. Most tests use
 * the Index fixture, whose change time shows whether an operation wrote the file. Within a test,
 * later steps build on the entries that earlier ones left, so their order matters.
 */
#include "core/policy_overrides/recovery_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/json/strict.h"
#include "core/policy_overrides/owned_file.h"
#include "tests/support/test_env.h"

namespace policy_overrides {
namespace {

namespace fs = std::filesystem;

// Falls back to the debug text for other kinds of error, so that a failed comparison shows what
// really came back.
std::string cause_of(const errors::CoreError& e) {
  if (auto* p = e.get<errors::PolicyOverrideInvalid>()) return p->cause;
  return errors::debug_core_error(e);
}

// The folder is declared before the path because the path is built from it. Each test has its own,
// so no entries carry over.
struct Index {
  test::TempDir dir;
  fs::path path = dir / "data" / std::string(kRecoveryIndexFile);
  std::string text() const { return test::read_file(path); }
  // The file's change time, to tell whether an operation wrote it.
  fs::file_time_type stamp() const { return fs::last_write_time(path); }
};

TEST(RecoveryIndex, GoldenTextAndTheEmptyIndex) {
  Index index;
  ASSERT_TRUE(write_recovery_index(index.path, {}, false));
  EXPECT_EQ(index.text(), "[]");
  // Covers the quote, the backslash, a control byte and a two-byte UTF-8 character: the first
  // three must come out escaped and the last unchanged.
  const std::vector<RecoveryEntry> entries = {{.path = "/w/a\"b\\c\x01\xC3\xA9", .stage = RecoveryStage::Owned},
                                              {.path = "/w/d", .stage = RecoveryStage::Retiring}};
  ASSERT_TRUE(write_recovery_index(index.path, entries, true));
  EXPECT_EQ(index.text(), R"([
  {
    "path": "/w/a\"b\\c\u0001é",
    "stage": "owned"
  },
  {
    "path": "/w/d",
    "stage": "retiring"
  }
])");
  EXPECT_EQ(load_recovery_index(index.path).value(), entries);
  // The byte FF can't occur in UTF-8, so serialization fails. The load after it shows that the
  // previous entries survived a failed replacement.
  auto bad = write_recovery_index(index.path, {{.path = "/w/\xFF"}}, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<errors::Io>()->context, "serialize policy recovery data");
  EXPECT_EQ(load_recovery_index(index.path).value(), entries);
}

TEST(RecoveryIndex, RefusesMalformedFiles) {
  Index index;
  const std::string unreadable = "unreadable recovery index: ";
  struct Case {
    std::string text;
    std::string cause;  // "unreadable ..." causes are prefixes
  };
  // The cases go from text that is not one JSON value, through a wrong shape or wrong fields, to
  // well-formed entries with a path that is not allowed. Only the last two get past the decoder,
  // so their cause has no "unreadable" prefix.
  const std::vector<Case> cases = {
      {"", unreadable},
      {"  \n", unreadable},
      {"\xEF\xBB\xBF[]", unreadable},
      {"[] []", unreadable},
      {"{}", unreadable},
      {R"([{"path": "/a", "stage": "planned"}])", unreadable},
      {R"([{"path": "/a"}])", unreadable + "missing field `stage`"},
      {R"([{"path": "/a", "stage": "owned", "path": "/b"}])", unreadable + "duplicate field `path`"},
      {R"([{"path": 1, "stage": "owned"}])", unreadable},
      {R"([{"path": "a", "stage": "owned"}])", "invalid or duplicate clone path"},
      {R"([{"path": "/a/", "stage": "owned"}, {"path": "/a", "stage": "preparing"}])", "invalid or duplicate clone path"},
  };
  for (const Case& c : cases) {
    test::write_file(index.path, c.text);
    auto r = load_recovery_index(index.path);
    ASSERT_FALSE(r) << c.text;
    const std::string got = cause_of(r.error());
    // A cause with the prefix must also be longer than the expected text. For the cases that give
    // the prefix alone, this proves that the parser's own reason was added.
    if (c.cause.starts_with(unreadable))
      EXPECT_TRUE(got.starts_with(c.cause) && got.size() > c.cause.size()) << got << " for " << c.text;
    else
      EXPECT_EQ(got, c.cause) << c.text;
    EXPECT_EQ(r.error().get<errors::PolicyOverrideInvalid>()->path, index.path);
  }
  // Unknown keys are skipped; white space around the array is fine; "/a" and "/b/../a" differ.
  test::write_file(index.path, "\t\r\n" R"([{"x": [1], "stage": "owned", "path": "/a"}, {"path": "/b/../a", "stage": "retiring"}])" " \n");
  EXPECT_EQ(load_recovery_index(index.path).value().size(), 2u);
}

TEST(RecoveryIndex, OnlyARegularFileIsReadWithoutBlocking) {
  test::TempDir dir;
  EXPECT_TRUE(load_recovery_index(dir / "missing.json").value().empty());
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a blocking open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  auto fifo = load_recovery_index(dir / "fifo.json");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(cause_of(fifo.error()), "unreadable recovery index: not a regular file");
  fs::create_directories(dir / "folder.json");
  auto folder = load_recovery_index(dir / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().get<errors::Io>()->context, "read policy recovery index " + (dir / "folder.json").string());
  test::write_file(dir / "real.json", "[]");
  // The target holds a valid "[]", so the link itself is the only ground for refusal.
  fs::create_symlink(dir / "real.json", dir / "link.json");
  auto link = load_recovery_index(dir / "link.json");
  ASSERT_FALSE(link);
  EXPECT_EQ(cause_of(link.error()), "the path crosses a reparse point");
  // Reaches the failed-read branch: this counts as a regular file, but a read from its start fails
  // because address zero is not mapped. The number is spelled out because "/proc/self" is a link
  // and would be refused earlier.
  const fs::path mem = "/proc/" + std::to_string(::getpid()) + "/mem";
  auto read = load_recovery_index(mem);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().get<errors::Io>()->context, "read policy recovery index " + mem.string());
}

TEST(RecoveryIndex, AddSetAndRemoveRules) {
  Index index;
  ASSERT_TRUE(add_recovery_entry(index.path, "/w/a"));
  EXPECT_EQ(load_recovery_index(index.path).value(),
            (std::vector<RecoveryEntry>{{.path = "/w/a", .stage = RecoveryStage::Preparing}}));
  // Taken after the first write; an equal stamp later means that the file was left alone.
  auto stamp = index.stamp();
  // Listed already (under another spelling of the same path): nothing is written.
  ASSERT_TRUE(add_recovery_entry(index.path, "/w//a/"));
  EXPECT_EQ(index.stamp(), stamp);
  ASSERT_TRUE(add_recovery_entry(index.path, "/w/b"));
  // The trailing slash checks that changing a stage also finds the clone by path equality, not by
  // text.
  ASSERT_TRUE(set_recovery_stage(index.path, "/w/a/", RecoveryStage::Owned));
  EXPECT_EQ(recovery_stage(index.path, "/w/a").value(), RecoveryStage::Owned);
  EXPECT_EQ(recovery_stage(index.path, "/w/c").value(), std::nullopt);
  EXPECT_EQ(recovery_index_paths(index.path).value(), (std::vector<fs::path>{"/w/a", "/w/b"}));

  // An owned clone stays owned when added again and cannot be removed.
  ASSERT_TRUE(add_recovery_entry(index.path, "/w/a"));
  EXPECT_EQ(recovery_stage(index.path, "/w/a").value(), RecoveryStage::Owned);
  // Taken again because adding the second clone and setting the stage have both written the file
  // since.
  stamp = index.stamp();
  auto refused = remove_recovery_entry(index.path, "/w/a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(cause_of(refused.error()), "the policy record may still require recovery");
  EXPECT_EQ(refused.error().get<errors::PolicyOverrideInvalid>()->path, "/w/a");
  // The stage it has already, a clone not listed: nothing is written.
  ASSERT_TRUE(set_recovery_stage(index.path, "/w/a", RecoveryStage::Owned));
  ASSERT_TRUE(remove_recovery_entry(index.path, "/w/c"));
  EXPECT_EQ(index.stamp(), stamp);
  auto unknown = set_recovery_stage(index.path, "/w/c", RecoveryStage::Owned);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(cause_of(unknown.error()), "the recovery index has no entry for this clone");

  // A clone still in the preparing stage can go at once; the owned one has to pass through
  // retiring first.
  ASSERT_TRUE(remove_recovery_entry(index.path, "/w/b"));
  ASSERT_TRUE(set_recovery_stage(index.path, "/w/a", RecoveryStage::Retiring));
  ASSERT_TRUE(remove_recovery_entry(index.path, "/w/a"));
  EXPECT_EQ(index.text(), "[]");
}

TEST(RecoveryIndex, TheFirstAddNeverOverwritesAFileMadeMeanwhile) {
  Index index;
  // A load failure is answered unchanged and nothing is written.
  test::write_file(index.path, "");
  // An empty file is not valid JSON, so the load inside the add fails before anything is written.
  auto r = add_recovery_entry(index.path, "/w/a");
  ASSERT_FALSE(r);
  EXPECT_EQ(index.text(), "");
  // With the file gone, the same add starts from an empty index and creates it.
  fs::remove(index.path);
  ASSERT_TRUE(add_recovery_entry(index.path, "/w/a"));
  EXPECT_EQ(load_recovery_index(index.path).value().size(), 1u);
}

TEST(RecoveryIndex, SlowConcurrentOperationsKeepEveryChangeAndReadersSeeWholeFiles) {
  Index index;
  // The file must exist before the reader starts, because the reader counts a missing file as
  // torn.
  ASSERT_TRUE(write_recovery_index(index.path, {}, false));
  // Each thread adds clones 0 to 24 and removes the 13 even ones, so 12 stay per thread and 96 in
  // all.
  constexpr int kThreads = 8, kOps = 50;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      // Reads without the index lock, so a file seen half written would fail to parse and be
      // counted.
      RegularFile f = read_regular_file(index.path);
      if (f.outcome != RegularRead::Read || !json_strict::parse(f.bytes)) ++torn;
      ++reads;
    }
  });
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      // Even operations add a clone; odd ones remove the clone the previous one added, every
      // other time, so that half of the additions stay.
      for (int k = 0; k < kOps; ++k) {
        // The thread number keeps the clones of different threads apart. They share only the file,
        // so a change lost to another thread's write shows up in the final comparison.
        const fs::path clone = "/c/" + std::to_string(t) + "/" + std::to_string(k / 2);
        const bool ok = k % 2 == 0 ? add_recovery_entry(index.path, clone).has_value()
                                   : (k / 2) % 2 == 1 || remove_recovery_entry(index.path, clone).has_value();
        if (!ok) ++failures;
      }
    });
  // The workers end before the reader is told to stop, so reading goes on through all the writes.
  for (auto& w : workers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  // Without at least one read, a torn count of zero would prove nothing.
  EXPECT_GT(reads, 0);
  std::set<std::string> want, got;
  // Lists the odd clones 1, 3 and so on up to 23, the ones whose removal was skipped above.
  for (int t = 0; t < kThreads; ++t)
    for (int c = 1; c < kOps / 2; c += 2) want.insert("/c/" + std::to_string(t) + "/" + std::to_string(c));
  auto listed = recovery_index_paths(index.path);
  ASSERT_TRUE(listed);
  for (const fs::path& p : *listed) got.insert(p.string());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace policy_overrides
