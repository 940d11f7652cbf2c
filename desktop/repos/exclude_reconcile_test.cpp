/*
 * Checks the exclude reconcile on real git repositories in temporary folders by comparing the
 * exact text of .git/info/exclude. The command tests write a state, send
 * reconcile_repo_excludes_cmd through the harness and check both reply and file; the boot pass
 * tests run the coroutine and look at files alone, since it returns nothing. The last argument of
 * write_state says whether the migration notice was seen. Packs lie under the data folder, not in
 * a test's TempDir, so the test that writes them clears them before and after.
 */
#include "desktop/repos/exclude_reconcile.h"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/worktrees/excludes.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

const std::string kBegin(excludes::kBeginLine);
const std::string kEnd(excludes::kEndLine);

// With the template file removed, an exclude file that exists afterwards was written by the test
// or the reconcile, and exact comparisons need no template lines.
fs::path make_repo(const fs::path& at) {
  fs::create_directories(at);
  test::git(at, {"init", "-q"});
  fs::remove(at / ".git" / "info" / "exclude");  // git's template copy
  return at;
}

state::RepoEntry entry(std::string name, fs::path path, std::vector<std::string> custom) {
  auto e = test::repo_entry(std::move(name), std::move(path));
  e.custom_excludes = std::move(custom);
  return e;
}

// Does not check ok: callers compare the whole JSON, so an error body fails the comparison with an
// outcome.
json reconcile(test::CommandHarness& h, const std::string& name) {
  app::Reply r = h.call("reconcile_repo_excludes_cmd", {{"repoName", name}});
  return json::parse(r.json);
}

TEST(ExcludeReconcileCommand, CustomEntriesOnlyOnceTheNoticeWasSeen) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  const fs::path file = repo / ".git" / "info" / "exclude";
  // The line outside the markers must survive every rewrite below; only the text between the
  // markers may change.
  test::write_file(file, "mine\n" + kBegin + "\nold\n" + kEnd + "\n");
  test::CommandHarness h;

  // No packs and the notice not seen: the old block stays.
  test::write_state({entry("R", repo, {".claude", "x/"})}, false);
  EXPECT_EQ(reconcile(h, "R"), json::parse(R"({"outcome":"unchanged"})"));
  EXPECT_EQ(test::read_file(file), "mine\n" + kBegin + "\nold\n" + kEnd + "\n");

  // The entries are the same as before and only the flag differs, so the rewrite is due to the
  // flag.
  test::write_state({entry("R", repo, {".claude", "x/"})}, true);
  EXPECT_EQ(reconcile(h, "R"), json::parse(R"({"outcome":"rewrote"})"));
  EXPECT_EQ(test::read_file(file), "mine\n" + kBegin + "\n.claude\nx/\n" + kEnd + "\n");
  // A second run finds the block already equal and must report unchanged.
  EXPECT_EQ(reconcile(h, "R"), json::parse(R"({"outcome":"unchanged"})"));

  // No custom entries left: the block goes.
  test::write_state({entry("R", repo, {})}, true);
  EXPECT_EQ(reconcile(h, "R"), json::parse(R"({"outcome":"rewrote"})"));
  // The marker lines go together with the block, so no empty block is left.
  EXPECT_EQ(test::read_file(file), "mine\n");
}

TEST(ExcludeReconcileCommand, PackEntriesFirstAndFrozenWhileAPackIsBroken) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  // The pack spells this origin as git@host:org/tools and calls the repository T, not R, so the
  // match has to come from the origin's identity, not from equal text or names.
  test::git(repo, {"remote", "add", "origin", "https://host/org/tools.git"});
  const fs::path file = repo / ".git" / "info" / "exclude";
  const fs::path packs = *state::data_dir() / "config-packs";
  fs::remove_all(packs);
  test::write_file(packs / "a.yaml",
                   "schema_version: 2\npack: {id: a, name: A}\nrepos:\n  - name: T\n    origin_url: git@host:org/tools\n"
                   "    excludes: [out/, x/]\n");
  // No notice seen, but a valid pack: the block follows the packs.
  test::write_state({entry("R", repo, {"x/", "mine/"})}, false);
  test::CommandHarness h;
  EXPECT_EQ(reconcile(h, "R"), json::parse(R"({"outcome":"rewrote"})"));
  // x/ is in both lists and appears once, at its pack position; mine/ follows as the only new
  // custom entry.
  EXPECT_EQ(test::read_file(file), kBegin + "\nout/\nx/\nmine/\n" + kEnd + "\n");

  // This pack lacks its pack section and counts as broken. The custom entries are removed at the
  // same time, so a reconcile that went ahead would lose mine/; the seen notice rules out the
  // other reason to skip.
  test::write_file(packs / "b.yaml", "schema_version: 2\n");
  test::write_state({entry("R", repo, {})}, true);
  EXPECT_EQ(reconcile(h, "R"), json::parse(R"({"outcome":"unchanged"})"));
  EXPECT_EQ(test::read_file(file), kBegin + "\nout/\nx/\nmine/\n" + kEnd + "\n");
  fs::remove_all(packs);
}

TEST(ExcludeReconcileCommand, MissingFolderUnknownNameAndTwins) {
  test::TempDir dir;
  const fs::path first = make_repo(dir / "first");
  const fs::path second = make_repo(dir / "second");
  test::write_state({entry("gone", dir / "gone", {"a"}), entry("twin", first, {"one"}), entry("twin", second, {"two"})},
                    true);
  test::CommandHarness h;

  // A missing folder is a successful skip, not an error, and must not be created even though the
  // entry has something to write.
  EXPECT_EQ(reconcile(h, "gone"), json::parse(R"({"outcome":"unchanged"})"));
  EXPECT_FALSE(fs::exists(dir / "gone"));

  // The command reports an unknown name to its caller, whereas the reconcile_repo_excludes
  // coroutine only logs it.
  app::Reply unknown = h.call("reconcile_repo_excludes_cmd", {{"repoName", "nope"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(json::parse(unknown.json),
            json::parse(R"({"cause":"repo not registered in state.yaml","code":"repo_not_found","path":"nope"})"));

  // The first of two repositories with one name is the one reconciled.
  EXPECT_EQ(reconcile(h, "twin"), json::parse(R"({"outcome":"rewrote"})"));
  EXPECT_EQ(test::read_file(first / ".git" / "info" / "exclude"), kBegin + "\none\n" + kEnd + "\n");
  EXPECT_FALSE(fs::exists(second / ".git" / "info" / "exclude"));
}

TEST(ExcludeBootPass, EveryRegisteredRepositoryOnceAndAMissingFolderSkipped) {
  test::TempDir dir;
  const fs::path a = make_repo(dir / "a");
  const fs::path c = make_repo(dir / "c");
  auto disabled = entry("c", c, {"three"});
  // A disabled repository is still reconciled: the pass does not look at enabled. It also stands
  // after the missing folder, which shows that the pass goes on past a skip.
  disabled.enabled = false;
  const fs::path state_file =
      test::write_state({entry("a", a, {"one"}), entry("b", dir / "missing", {"two"}), disabled}, true);
  test::CommandHarness h;

  h.run(app::excludes_boot_pass(h.app(), state_file));

  EXPECT_EQ(test::read_file(a / ".git" / "info" / "exclude"), kBegin + "\none\n" + kEnd + "\n");
  EXPECT_EQ(test::read_file(c / ".git" / "info" / "exclude"), kBegin + "\nthree\n" + kEnd + "\n");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ExcludeBootPass, UnreadableStateReconcilesNothing) {
  test::TempDir dir;
  const fs::path a = make_repo(dir / "a");
  const fs::path state_file = dir / "state.yaml";
  // The unclosed list makes the YAML unparsable, so the pass gets no names and has to end normally
  // after logging.
  test::write_file(state_file, "repos: [unclosed\n");
  test::CommandHarness h;
  h.run(app::excludes_boot_pass(h.app(), state_file));
  EXPECT_FALSE(fs::exists(a / ".git" / "info" / "exclude"));
}

}  // namespace
