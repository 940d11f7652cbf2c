/*
 * Covers the folder scan, the built-in list and the command that joins them with the cache. The
 * first tests call the functions directly on temporary trees and YAML snippets. The command tests
 * go through a harness with LOCALAPPDATA pointed at a temporary folder, and read the cache file
 * afterwards to see whether an answer was stored.
 */
#include "desktop/worktrees/solutions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> rels(const std::vector<app::SolutionEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.rel_path);
  return out;
}

TEST(SolutionScan, OrderDepthSkippedFoldersAndLinks) {
  test::TempDir d;
  const fs::path wt = d / "wt";
  // The names mix matches with near misses: skipped folders in other letter cases, a bare ".sln",
  // a longer ending, and one file on each side of the limit of eight nested folders.
  for (const char* f : {"src/App.sln", "App.sln", "src-old/Old.SLN", "a/x.sln", "a-b/x.sln", "tools/T.slnx",
                        "Bin/no.sln", "x/node_modules/no.sln", "deep/OBJ/no.sln", ".git/no.sln", "target/no.sln",
                        ".sln", "x.sln.bak", "1/2/3/4/5/6/7/8/ok.sln", "1/2/3/4/5/6/7/8/9/no.sln"})
    test::write_file(wt / f, "");
  // Lies beside the worktree, so following either link would bring in a file from outside it.
  fs::create_directories(d / "outside");
  test::write_file(d / "outside" / "linked.sln", "");
  fs::create_directory_symlink(d / "outside", wt / "link");
  fs::create_symlink(d / "outside" / "linked.sln", wt / "file-link.sln");

  auto found = app::scan_worktree_solutions(wt);
  ASSERT_TRUE(found) << errors::debug_core_error(found.error());
  // Bytes decide the order of the components, so the capital "App.sln" comes before the folder
  // "a", and "a" before "a-b".
  EXPECT_EQ(rels(*found), (std::vector<std::string>{"1/2/3/4/5/6/7/8/ok.sln", "App.sln", "a/x.sln", "a-b/x.sln",
                                                    "src/App.sln", "src-old/Old.SLN", "tools/T.slnx"}));
  const app::SolutionEntry& first = (*found)[1];
  EXPECT_EQ(first.abs_path, (wt / "App.sln").native());
  EXPECT_EQ(first.name, "App.sln");
  EXPECT_FALSE(first.preloaded);

  EXPECT_TRUE(app::scan_worktree_solutions(d / "missing")->empty());
}

TEST(SolutionScan, UnreadableFolderFailsTheScan) {
  test::TempDir d;
  fs::create_directories(d / "wt");
  // Root reads any folder; a folder that vanished while listed is the failure seen here.
  std::vector<app::SolutionEntry> out;
  auto r = app::scan_solution_files(d / "wt", d / "wt" / "gone", 1, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<errors::Io>()->context, "read_dir " + (d / "wt" / "gone").native());
}

TEST(BuiltinSolutions, EntriesAreCheckedAndNormalised) {
  // The single quotes keep the blanks and the backslash intact through the YAML parser, so
  // trimming and turning the separator is left to the check under test.
  auto ok = app::BuiltinSolutionsYaml::deserialize("repos:\n  Suite:\n    - rel_path: ' Suite\\Suite.sln '\n  Empty: []\n");
  ASSERT_TRUE(ok) << errors::debug_core_error(ok.error());
  auto answer = app::builtin_solutions(*ok, "Suite", "/w/wt/");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0], (app::SolutionEntry{"/w/wt/Suite/Suite.sln", "Suite/Suite.sln", "Suite.sln", true}));
  // A repository listed without entries gives an empty answer, whereas a name in another letter
  // case is not in the list at all.
  EXPECT_TRUE(app::builtin_solutions(*ok, "Empty", "/w")->empty());
  EXPECT_FALSE(app::builtin_solutions(*ok, "suite", "/w"));

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"' '", "vacio"}, {"/abs.sln", "absoluto"}, {"C:x.sln", "absoluto"}, {"../x.sln", "escapa del worktree con '..'"},
      {"a/../x.sln", "escapa del worktree con '..'"}, {"x.txt", "no termina en .sln/.slnx"}};
  for (const auto& [rel, cause] : bad) {
    // The valid repository A comes first, so the context asserted below must name B as the one
    // that failed.
    auto r = app::BuiltinSolutionsYaml::deserialize("repos:\n  A: []\n  B:\n    - rel_path: " + rel + "\n");
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().get<errors::Yaml>()->cause, cause) << rel;
    EXPECT_TRUE(r.error().get<errors::Yaml>()->context.starts_with("builtin-solutions.yaml repo 'B' rel_path '"));
  }
  EXPECT_EQ(app::BuiltinSolutionsYaml::deserialize("other: 1\n").error().get<errors::Yaml>()->context,
            "parse builtin-solutions.yaml");
  EXPECT_TRUE(app::BuiltinSolutionsYaml::deserialize(app::builtin_solutions_text()));
  EXPECT_TRUE(app::builtin_solutions_text().starts_with("# "));

  // Shows two tolerances: a component that merely begins with two dots, and an unknown key beside
  // `rel_path`.
  auto kept = app::BuiltinSolutionsYaml::deserialize("repos:\n  A:\n    - rel_path: a/..b/x.sln\n      name: Shown\n");
  ASSERT_TRUE(kept) << errors::debug_core_error(kept.error());
  EXPECT_EQ(kept->repos.at("A"), std::vector<std::string>{"a/..b/x.sln"});
  for (const char* doc : {"repos: {}\nrepos: {}\n", "repos:\n  A:\n    - rel_path: a.sln\n      rel_path: b.sln\n"}) {
    auto twice = app::BuiltinSolutionsYaml::deserialize(doc);
    ASSERT_FALSE(twice) << doc;
    EXPECT_NE(twice.error().get<errors::Yaml>()->cause.find("duplicate field"), std::string::npos) << doc;
  }
}

// Members are built in declaration order: `data_` needs the path of `d`, and the variable is
// already set when the harness `h` is built.
class SolutionCommands : public ::testing::Test {
 protected:
  SolutionCommands() : data_("LOCALAPPDATA", (d / "data").c_str()) { fs::create_directories(d / "data"); }
  // `extra` carries the optional arguments; a `worktreePath` in it would be overwritten.
  json scan(const fs::path& wt, json extra = json::object()) {
    extra["worktreePath"] = wt.native();
    return h.ok("scan_solutions_cmd", extra);
  }
  app::SolutionCacheFile cache() const { return app::load_solution_cache(*app::solution_cache_path()); }
  test::TempDir d;
  test::ScopedEnv data_;
  test::CommandHarness h;
};

TEST_F(SolutionCommands, BuiltinListAnswersWithoutTheCacheAndForceScanCaches) {
  const fs::path wt = d / "example-suite";
  test::write_file(wt / "Own.sln", "");
  json listed = scan(wt, {{"repoName", "example-suite"}});
  // The two entries come from the list alone: neither file exists here, and "Own.sln", which does,
  // is not reported. No cache file appears either.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["preloaded"], true);
  EXPECT_FALSE(fs::exists(*app::solution_cache_path()));

  // Forcing a scan goes past the built-in list, finds the one real file and stores the result.
  json forced = scan(wt, {{"repoName", "example-suite"}, {"forceScan", true}});
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0]["preloaded"], false);
  EXPECT_EQ(cache().version, 1u);
  // The new file stays unseen because forcing bypasses the list but not a fresh cache entry.
  test::write_file(wt / "Later.sln", "");
  EXPECT_EQ(scan(wt, {{"forceScan", true}}).size(), 1u);  // the fresh entry answers
}

TEST_F(SolutionCommands, FreshnessBoundaryAndMissingWorktrees) {
  const fs::path wt = d / "wt";
  test::write_file(wt / "Real.sln", "");
  const app::SolutionCacheEntry at_zero{0, {}};
  EXPECT_TRUE(app::is_fresh(at_zero, 604799));
  EXPECT_FALSE(app::is_fresh(at_zero, 604800));
  // The command reads the clock itself: the fresh case keeps a margin so a second ticking by can't age it.
  for (const auto& [age, expected] : std::vector<std::pair<std::int64_t, std::string>>{{604740, "Cached.sln"},
                                                                                       {604800, "Real.sln"}}) {
    // In the first round the age is 60 seconds under the limit, so the cached name is returned
    // although no such file was created. In the second the age has reached 604800, so the worktree
    // is scanned and the real file found.
    app::SolutionCacheFile file;
    file.entries[app::to_backslashes(wt)] = {app::now_secs() - age, {{"/c/Cached.sln", "Cached.sln", "Cached.sln", false}}};
    ASSERT_TRUE(app::save_solution_cache(*app::solution_cache_path(), file));
    json answer = scan(wt);
    ASSERT_EQ(answer.size(), 1u) << age;
    EXPECT_EQ(answer[0]["name"], expected) << age;
  }
  EXPECT_EQ(scan(d / "not-yet"), json::array());
  // The empty answer for a missing worktree must not be stored, or it would hide the solutions for
  // up to seven days once the folder exists.
  EXPECT_FALSE(cache().entries.contains(app::to_backslashes(d / "not-yet")));
}

}  // namespace
