/*
 * Checks the cache against a real file in a temporary folder: the freshness limit, the key form,
 * lenient reading, the exact text written, invalidation, pruning and file permissions. The fixture
 * points LOCALAPPDATA at that folder, so a file saved directly by path is the same one that the
 * locking functions find by themselves. Some tests write raw text instead, to show how damaged or
 * unusual input loads.
 */
#include "desktop/worktrees/solution_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/host/locks.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The order of the members matters: `dir` has to exist before `local` and `file` take their paths
// from it.
struct Cache : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv local{"LOCALAPPDATA", dir.path().c_str()};
  app::SolutionCacheLock lock;
  // Must equal what solution_cache_path() returns under the variable set above; otherwise the
  // lookups would read another file than the one saved here.
  fs::path file = dir / "KorvaneManager" / "solution-cache.json";
  std::vector<app::SolutionEntry> one{{"C:\\w\\a.sln", "a.sln", "a", false}};

  void write(const std::string& text) {
    fs::create_directories(file.parent_path());
    test::write_file(file, text);
  }
};

TEST_F(Cache, FreshForSevenDaysStaleEntriesGoAtTheNextStore) {
  const std::int64_t now = 2'000'000'000;
  app::SolutionCacheFile c;
  // Against the limit of 604800 seconds, "old" has exactly that age and is stale, "edge" is one
  // second younger and fresh, and "future" has an age of -1000 and is fresh too.
  c.entries["old"] = {now - 604800, one};
  c.entries["edge"] = {now - 604799, one};
  c.entries["future"] = {now + 1000, one};
  ASSERT_TRUE(app::save_solution_cache(file, c));
  EXPECT_FALSE(app::lookup_solutions(lock, "old", now));
  EXPECT_EQ(app::lookup_solutions(lock, "edge", now), one);
  EXPECT_EQ(app::lookup_solutions(lock, "future", now), one);
  // This store drops "old" and files its own list under "C:\w", although the path is given with
  // "/".
  app::store_solutions(lock, "C:/w", now, one);
  auto after = app::load_solution_cache(file);
  EXPECT_EQ(after.version, 1u);
  EXPECT_EQ(after.entries.count("old"), 0u);
  EXPECT_EQ(after.entries.count("edge"), 1u);
  EXPECT_EQ(after.entries.at("C:\\w").scanned_at, now);
}

TEST_F(Cache, KeysUseBackslashesAndKeepCase) {
  EXPECT_EQ(app::to_backslashes("C:/work/repo"), "C:\\work\\repo");
  EXPECT_EQ(app::to_backslashes("C:\\work\\repo"), "C:\\work\\repo");
  EXPECT_NE(app::to_backslashes("c:\\work\\repo"), app::to_backslashes("C:/work/repo"));
  // The single invalid byte becomes the three bytes of U+FFFD.
  EXPECT_EQ(app::to_backslashes("/a/\xff"), "\\a\\\xEF\xBF\xBD");
}

TEST_F(Cache, ReadsLenientlyAndWritesCompactly) {
  struct Case {
    std::string text;
    std::size_t entries;
  };
  // A count of 0 for damaged text means the whole file was given up. Unknown keys such as "x" are
  // ignored, but a repeated record field is refused. In the array row, 1 is the version, 5 is
  // `scanned_at` and the inner values fill a solution in field order.
  const Case cases[] = {
      {"{}", 0},
      {R"({"version":3,"entries":{"k":{"scanned_at":5,"solutions":[{"abs_path":"a","rel_path":"r","name":"n"}]}},"x":1})", 1},
      {R"([1,{"k":[5,[["a","r","n",true]]]}])", 1},
      {R"({"entries":{"k":{"scanned_at":5,"solutions":[{"abs_path":"a","rel_path":"r"}]}}})", 0},  // name missing
      {R"({"version":1,"version":1})", 0},
      {R"({"entries":{"k":{"scanned_at":"5","solutions":[]}}})", 0},
      {R"({"entries":{}} trailing)", 0},
      {"not json", 0},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(app::load_solution_cache(file).entries.size(), c.entries) << c.text;
  }
  // Worktree keys, unlike record fields, may repeat, and the later entry wins.
  write(R"({"entries":{"k":{"scanned_at":1,"solutions":[]},"k":{"scanned_at":2,"solutions":[{"abs_path":"a","rel_path":"r","name":"n"}]}}})");
  auto c = app::load_solution_cache(file);
  EXPECT_EQ(c.entries.at("k").scanned_at, 2);
  EXPECT_FALSE(c.entries.at("k").solutions[0].preloaded);
  ASSERT_TRUE(app::save_solution_cache(file, c));
  // The text had neither a version nor `preloaded`; writing it back spells out both defaults.
  EXPECT_EQ(test::read_file(file),
            R"({"version":0,"entries":{"k":{"scanned_at":2,"solutions":[{"abs_path":"a","rel_path":"r","name":"n","preloaded":false}]}}})");
}

// JSON doubles each "\" of a path, while the "/" in `rel_path` stays as it is.
TEST(SolutionEntries, WrittenInFieldOrder) {
  std::string out;
  app::write_solution_entries(out, {});
  EXPECT_EQ(out, "[]");
  out.clear();
  app::write_solution_entries(out, {{"C:\\w\\app.sln", "app.sln", "app", false}, {"C:\\w\\x.sln", "src/x.sln", "x", true}});
  EXPECT_EQ(out, R"([{"abs_path":"C:\\w\\app.sln","rel_path":"app.sln","name":"app","preloaded":false},)"
                 R"({"abs_path":"C:\\w\\x.sln","rel_path":"src/x.sln","name":"x","preloaded":true}])");
}

TEST_F(Cache, Invalidation) {
  ASSERT_TRUE(app::invalidate_solutions(lock, nullptr));  // no file: success
  std::vector<fs::path> none;
  ASSERT_TRUE(app::invalidate_solutions(lock, &none));  // creates it
  // The version is still 0 because no store has run yet.
  EXPECT_EQ(test::read_file(file), R"({"version":0,"entries":{}})");
  app::store_solutions(lock, "/w/a", app::now_secs(), one);
  app::store_solutions(lock, "/w/b", app::now_secs(), one);
  // "/w/missing" has no entry, and removing it is not an error.
  std::vector<fs::path> a{"/w/a", "/w/missing"};
  ASSERT_TRUE(app::invalidate_solutions(lock, &a));
  auto c = app::load_solution_cache(file);
  EXPECT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries.count("\\w\\b"), 1u);
  ASSERT_TRUE(app::invalidate_solutions(lock, nullptr));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Cache, AFailedSaveLeavesThePreviousFile) {
  app::SolutionCacheFile c;
  c.entries["k"] = {1, one};
  ASSERT_TRUE(app::save_solution_cache(file, c));
  const std::string before = test::read_file(file);
  // A folder under that name blocks the file even for root, whom permission bits would not stop.
  fs::create_directories(file.native() + ".tmp");  // the temporary file cannot be created
  c.entries["other"] = {2, one};
  auto r = app::save_solution_cache(file, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<errors::Io>(r.error().variant()).context, "create tmp " + file.native() + ".tmp");
  EXPECT_EQ(test::read_file(file), before);
}

TEST_F(Cache, TheFileIs0644LessTheUmask) {
  app::SolutionCacheFile c;
  c.entries["k"] = {1, one};
  // 0644 without the bits of 002 stays 0644, and without those of 077 it is 0600. The second round
  // also shows that the mode of the file being replaced is not carried over.
  for (const auto& [mask, want] : {std::pair<mode_t, fs::perms>{002, fs::perms(0644)}, {077, fs::perms(0600)}}) {
    // The mask belongs to the whole process, so it is put back before the assertion, which may
    // leave the test early.
    const mode_t old_mask = ::umask(mask);
    auto r = app::save_solution_cache(file, c);
    ::umask(old_mask);
    ASSERT_TRUE(r);
    EXPECT_EQ(fs::status(file).permissions(), want) << mask;
  }
}

TEST_F(Cache, RenamePrunesEntriesAtOrBelowTheOldFolders) {
  app::SolutionCacheFile c;
  // The first key differs from the folder in letter case only and the second lies below it, so
  // both go. "repository" merely begins with the same letters and stays.
  for (const char* k : {"C:\\Work\\Repo", "C:\\work\\repo\\wt1", "C:\\work\\repository", "C:\\other"}) c.entries[k] = {1, one};
  ASSERT_TRUE(app::save_solution_cache(file, c));
  app::prune_solutions_below(lock, {"C:/work/repo"});
  auto after = app::load_solution_cache(file);
  EXPECT_EQ(after.entries.size(), 2u);
  EXPECT_EQ(after.entries.count("C:\\work\\repository"), 1u);
  EXPECT_EQ(after.entries.count("C:\\other"), 1u);

  write("damaged");  // nothing to remove: the file is not rewritten
  app::prune_solutions_below(lock, {"C:/work/repo"});
  EXPECT_EQ(test::read_file(file), "damaged");
}

}  // namespace
