/*
 * Exercises the choice of ignored paths that may be deleted from a worktree, from single path
 * names up to whole repositories. The name tests call the helpers directly, while the collection
 * tests build a real git repository in a temporary folder and compare the candidates that come
 * back with the rules that ignored them. Where the number, the failure or the exact output of git
 * calls matters, a stub stands in after the repository has been built. The last tests cover which
 * candidates a rule set selects and which worktrees a repository reports.
 */
#include "core/clean/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/clean/estimate.h"
#include "core/repos/clean/select.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;

// A repository with a tracked .gitignore and one commit.
fs::path make_repo(const test::TempDir& d, const std::string& gitignore) {
  const fs::path repo = d / "repo";
  fs::create_directories(repo);
  test::git(repo, {"init", "-q"});
  test::commit_file(repo, ".gitignore", gitignore, "init");
  return repo;
}

// Keys the candidates by rel so that a test can look them up whatever their order. Two candidates
// with the same rel would collapse into the later one, so order and duplicates have to be checked
// on the list itself.
std::map<std::string, clean::CleanCandidate> by_rel(const std::vector<clean::CleanCandidate>& list) {
  std::map<std::string, clean::CleanCandidate> out;
  for (const auto& c : list) out[c.rel] = c;
  return out;
}

TEST(CleanNames, ProtectedAndKnownBuild) {
  // Protected names match as whole components at any depth, in any letter case and with either
  // separator. The empty string and a bare slash leave no name to delete, so they are refused too.
  for (const char* raw : {".claude/x", "a/.CLAUDE/y", "CLAUDE.md", "sub\\.git\\z", ".Quillmark", "a/PR-DETAIL.md",
                          "resultados-revision.md", "", "/"})
    EXPECT_FALSE(clean::filter_candidate(raw)) << raw;
  EXPECT_EQ(clean::filter_candidate("dist/"), "dist");
  // The byte 0xFF is not valid UTF-8, so it comes back as the three bytes of U+FFFD, and the rest
  // of the path is kept.
  EXPECT_EQ(clean::filter_candidate("a\xff/b"), "a\xEF\xBF\xBD/b");
  EXPECT_FALSE(clean::filter_candidate("./x"));
  EXPECT_FALSE(clean::filter_candidate("a/../b"));

  // The last component decides: a/b/obj is known, dist/file.js is not, although its folder is. The
  // suffixes need a stem before them, so s.Suo counts and a bare .suo does not.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"BIN", true},      {"a/b/obj", true},   {"x.csproj.USER", true}, {"s.Suo", true}, {".suo", false},
      {".user", false},   {"binary", false},   {"dist/file.js", false}, {"a\\TestResults", true},
      {"node_modules", true}, {".pytest_cache", true}};
  for (const auto& [rel, known] : cases) EXPECT_EQ(clean::is_known_build(rel), known) << rel;
}

// A protected name drops its path without a word, even where a later check would have logged one.
TEST(CleanNames, ProtectedNamesDropWithoutALogLine) {
  const std::string warn = "warning korvane_core::clean: ";
  // The paths ./.git/x and ../.quillmark break two rules at once. Their empty log shows that the
  // protected name is looked for before the dot components, which do log in the last two cases.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {".claude/x", ""},
      {"a/.CLAUDE/y", ""},
      {"sub\\.Git\\z", ""},
      {"claude.MD", ""},
      {"x/Pr-Detail.md", ""},
      {"RESULTADOS-REVISION.MD", ""},
      {"./.git/x", ""},
      {"../.quillmark", ""},
      {"./x", warn + "candidato de clean con componente '.', se descarta: ./x\n"},
      {"a/../b", warn + "candidato de clean no confinable, se descarta: a/../b\n"},
  };
  for (const auto& [raw, logged] : cases) {
    // A fresh capture for each case keeps the text of one path out of the comparison for the next.
    test::LogCapture log;
    EXPECT_FALSE(clean::filter_candidate(raw)) << raw;
    EXPECT_EQ(log.text(), logged) << raw;
  }
}

TEST(CleanNames, TrackedGitignoreSources) {
  // The non-ASCII folder shows that case is folded beyond ASCII: ÜNÏ/.gitignore has to match
  // ünï/.gitignore. Absolute paths, dot components and anything under .git are refused as sources.
  const clean::TrackedGitignores tracked = {".gitignore", "sub/.gitignore", "ünï/.gitignore"};
  const std::vector<std::pair<const char*, bool>> cases = {
      {".gitignore", true},       {"Sub/.GitIgnore", true},  {"sub\\.gitignore", true}, {"ÜNÏ/.gitignore", true},
      {".git/info/exclude", false}, {"/abs/.gitignore", false}, {"../.gitignore", false}, {"./.gitignore", false},
      {"other/.gitignore", false}, {".GIT/.gitignore", false}};
  for (const auto& [source, expect] : cases) EXPECT_EQ(clean::is_tracked_gitignore_source(source, tracked), expect) << source;
}

TEST(CleanNames, PathspecBatchesStayUnderTheLimit) {
  // Each of these specs costs 41 bytes in a batch, 40 for the text and one for its separator, so
  // the thousand come to 41000 bytes.
  std::vector<std::string> specs(1000, std::string(40, 'x'));
  specs.emplace_back(20000, 'y');  // one that alone passes the limit still gets a batch
  const auto batches = clean::pathspec_batches(specs);
  std::size_t total = 0;
  for (const auto& b : batches) {
    std::size_t bytes = 0;
    for (const auto& s : b) bytes += s.size() + 1;
    // A batch of one is exempt, since a single spec longer than the limit cannot be split. In the
    // others the last separator is not counted, hence bytes - 1.
    if (b.size() > 1) {
      EXPECT_LT(bytes - 1, clean::kPathspecBatchBytes);
    }
    total += b.size();
  }
  EXPECT_EQ(total, specs.size());
  // The oversized spec was added last, so it must end up alone in the last batch instead of
  // joining the short ones before it.
  EXPECT_EQ(batches.back().size(), 1u);
}

TEST(CollectCandidates, SortsGitsAnswerIntoBuildAndLocal) {
  test::TempDir d;
  const fs::path repo = make_repo(d, "dist/\n*.log\nBin/\n*.tmp\n.claude/\n");
  test::commit_file(repo, "sub/.gitignore", "gen/\n", "sub rules");
  // Rules from here and from the global excludes file belong to the user's own setup, not to the
  // repository, so what they match must come back with local_exclude set.
  test::write_file(repo / ".git/info/exclude", "secret/\n");
  test::write_file(d / "global-excludes", "*.bak\n");
  test::git(repo, {"config", "core.excludesFile", (d / "global-excludes").string()});
  test::write_file(repo / "dist/app.js", "12345");
  test::write_file(repo / "run.log", "x");
  test::write_file(repo / "Bin/x.dll", "x");
  test::write_file(repo / "secret/key", "x");
  test::write_file(repo / "old.bak", "x");
  test::write_file(repo / "sub/gen/out.c", "x");
  test::write_file(repo / "loose/.gitignore", "notes.txt\n");  // untracked: a local rule
  test::write_file(repo / "loose/notes.txt", "x");
  test::write_file(repo / ".claude/settings.json", "x");
  // Folders git lists as wholly ignored with no rule of their own: their files decide.
  test::write_file(repo / "undecided_shared/a.tmp", "x");
  test::write_file(repo / "undecided_mixed/a.tmp", "x");
  test::write_file(repo / "undecided_mixed/b.bak", "x");
  fs::create_directories(repo / "undecided_link");
  // The name l.tmp matches the tracked *.tmp rule, so by its rule alone the folder would count as
  // shared. Being a link is what makes the folder local.
  fs::create_symlink(repo / "run.log", repo / "undecided_link/l.tmp");

  auto got = clean::collect_candidates(repo);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  auto c = by_rel(*got);
  // The tracked .gitignore does ignore .claude/, yet a protected name must not come out as a
  // candidate.
  EXPECT_FALSE(c.contains(".claude"));
  ASSERT_TRUE(c.contains("dist"));
  EXPECT_TRUE(c["dist"].is_dir);
  EXPECT_TRUE(c["dist"].known_build);
  EXPECT_FALSE(c["dist"].local_exclude);
  EXPECT_FALSE(c["run.log"].local_exclude);
  EXPECT_FALSE(c["run.log"].is_dir);
  EXPECT_TRUE(c["Bin"].known_build);
  // The rule sits in sub/.gitignore, which is committed, so a nested file counts as shared just
  // like the one at the root.
  EXPECT_FALSE(c["sub/gen"].local_exclude);
  EXPECT_TRUE(c["secret"].local_exclude);
  EXPECT_TRUE(c["old.bak"].local_exclude);
  EXPECT_TRUE(c["loose/notes.txt"].local_exclude);
  EXPECT_FALSE(c["undecided_shared"].local_exclude);
  EXPECT_TRUE(c["undecided_mixed"].local_exclude);  // holds a file of the global excludes
  EXPECT_TRUE(c["undecided_link"].local_exclude);   // holds a link
  // A link is reported with is_dir set even here, where it points to a regular file.
  EXPECT_TRUE(c["undecided_link/l.tmp"].is_dir);
}

TEST(CollectCandidates, NothingIgnoredRunsOneGit) {
  test::TempDir d;
  const fs::path repo = make_repo(d, "*.log\n");
  // Created after the repository is built, so the git calls of the fixture are not in the count.
  // With nothing listed there is nothing to ask check-ignore about, which leaves the listing as
  // the one call.
  test::GitStub stub;
  auto got = clean::collect_candidates(repo);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(stub.calls().size(), 1u);
}

TEST(CollectCandidates, CheckIgnoreFailureFailsTheCollection) {
  test::TempDir d;
  const fs::path repo = make_repo(d, "*.log\n");
  test::write_file(repo / "a.log", "x");
  test::GitStub stub;
  // Exit code 128 is how git reports a fatal error, unlike 1, with which check-ignore says that no
  // path matched. It has to fail the whole collection rather than pass as "no rule found".
  stub.reply("check-ignore", 0, 128, "fatal: boom\n");
  auto got = clean::collect_candidates(repo);
  ASSERT_FALSE(got);
  const auto* e = got.error().get<errors::GitFailed>();
  ASSERT_NE(e, nullptr) << errors::debug_core_error(got.error());
  EXPECT_EQ(e->command, "check-ignore -v -z --no-index --stdin");
  // The newline that ended the message on stderr is trimmed.
  EXPECT_EQ(e->stderr_, "fatal: boom");
}

TEST(CollectCandidates, ManyCandidatesRunOneGitPerBatch) {
  test::TempDir d;
  const fs::path repo = make_repo(d, "*.tmp\n");
  for (int i = 0; i < 500; ++i)
    test::write_file(repo / ("folder-with-a-rather-long-name-" + std::to_string(i)) / "x.tmp", "");
  for (int i = 0; i < 4000; ++i) test::write_file(repo / ("f" + std::to_string(i) + ".tmp"), "");
  test::GitStub stub;
  auto got = clean::collect_candidates(repo);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  // 500 folders, the 500 files inside them and the 4000 files at the root make 5000.
  EXPECT_EQ(got->size(), 5000u);
  const auto ls = stub.calls_of("ls-files");
  const auto ci = stub.calls_of("check-ignore");
  // The listing, the tracked .gitignore files, then one listing per batch of undecided folders.
  ASSERT_EQ(ls.size(), 4u);
  EXPECT_EQ(ci.size(), 2u);
  // The first two calls are skipped because they carry no batch. The extra 64 bytes leave room for
  // the fixed part of the command line.
  for (std::size_t i = 2; i < ls.size(); ++i) EXPECT_LT(ls[i].size(), clean::kPathspecBatchBytes + 64);
  // The one rule in play is tracked, so nothing may be marked as local, including folders whose
  // files were resolved in different batches.
  EXPECT_TRUE(std::none_of(got->begin(), got->end(), [](const auto& c) { return c.local_exclude; }));
}

// git never lists a path below a link, so nothing a link leads to outside the worktree becomes a
// candidate: the link itself may be one (a folder kind, measured as nothing), never what it reaches.
TEST(CollectCandidates, NothingReachedThroughALinkOutside) {
  test::TempDir d;
  // The node_modules rule has no trailing slash on purpose: git applies a pattern that ends in a
  // slash to real folders, not to symbolic links.
  const fs::path repo = make_repo(d, "dist/\n*.log\nnode_modules\n");
  test::write_file(d / "outside/dist/app.js", "outside");
  test::write_file(d / "outside/x.log", "outside");
  test::write_file(repo / "dist/a.js", "12345");
  fs::create_directory_symlink(d / "outside", repo / "node_modules");  // an ignored link
  fs::create_directory_symlink(d / "outside", repo / "plain");         // a link no rule names
  fs::create_directory_symlink(d / "outside", repo / "dist/up");       // inside an ignored folder
  auto got = clean::collect_candidates(repo);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  std::vector<std::string> rels;
  for (const auto& c : *got) rels.push_back(c.rel);
  // The link named plain matches no rule, and dist/up is covered by dist, which is listed as a
  // whole. The comparison also fixes the order.
  EXPECT_EQ(rels, (std::vector<std::string>{"dist", "node_modules"}));
  auto c = by_rel(*got);
  EXPECT_TRUE(c["node_modules"].is_dir);
  EXPECT_FALSE(c["node_modules"].local_exclude);

  auto estimate = clean::estimate_worktree_clean(repo);
  ASSERT_TRUE(estimate) << errors::debug_core_error(estimate.error());
  ASSERT_EQ(estimate->candidates.size(), 2u);
  // The 5 bytes are dist/a.js alone. Following dist/up or node_modules would add the 7-byte files
  // placed outside, so a changed sum shows that a link was followed.
  EXPECT_EQ(estimate->candidates[0].bytes, 5u);
  EXPECT_EQ(estimate->candidates[1].bytes, 0u);
  EXPECT_EQ(estimate->total_bytes, 5u);
}

// A folder that holds a candidate kept as the user's own is kept as well; a sibling whose name only
// begins the same is not.
TEST(CollectCandidates, FolderHoldingALocalCandidateIsLocal) {
  test::TempDir d;
  const fs::path repo = make_repo(d, "gen/\ngenx\n");
  test::write_file(repo / "gen/deep/b.bak", "x");
  test::write_file(repo / "genx", "x");
  test::GitStub stub;
  using namespace std::string_literals;
  // The stub lists a folder and a file below it together, which lets the test give the two
  // different rules. The s suffix keeps the embedded NULs; a plain literal would end at the first
  // one.
  stub.reply("ls-files", 1, 0, "", "gen/\0gen/deep/b.bak\0genx\0"s);
  // Four fields per match: source, line, pattern and path. The literals are split because \0
  // followed by a digit would be read as one longer octal escape.
  stub.reply("check-ignore", 1, 0, "", ".gitignore\0" "1\0" "gen/\0" "gen\0" ".gitignore\0" "2\0" "genx\0" "genx\0"s);
  auto got = clean::collect_candidates(repo);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  auto c = by_rel(*got);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_TRUE(c["gen/deep/b.bak"].local_exclude);  // no rule matched it
  EXPECT_TRUE(c["gen"].local_exclude);
  // The name genx starts with gen but is not below gen/, so the local file in gen must not affect
  // it.
  EXPECT_FALSE(c["genx"].local_exclude);
}

// A git that stops reading its input is no failure: whatever it did not read is unmatched, and the
// broken pipe is not worth a line.
TEST(CheckIgnore, GitThatStopsReadingLeavesPathsUnmatched) {
  test::TempDir d;
  const fs::path repo = make_repo(d, "*.log\n");
  test::GitStub stub;
  stub.reply("check-ignore", 0, 1, "");
  std::vector<std::string> rels;
  // Around 200 KB of paths in total, more than a pipe usually buffers (64 KB on Linux), so the
  // writer is still busy when the stub exits.
  for (int i = 0; i < 5000; ++i) rels.push_back("some/rather/long/folder/name/file-" + std::to_string(i) + ".log");
  // Captured at debug level so that even a low-level line about the broken pipe would be noticed.
  test::LogCapture log(*logging::Filter::parse("debug"));
  auto got = clean::check_ignore(repo, rels);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(log.text().find("check-ignore"), std::string::npos) << log.text();
}

TEST(SelectForClean, RulesOnMainAndLinked) {
  const std::vector<clean::CleanCandidate> cands = {
      {"bin", true, true, false}, {"notes", true, false, false}, {"keep/me", false, false, false},
      {"secret", true, true, true}, {"Keep/Me2", false, false, false}};
  // A never_touch entry matches with either separator, so keep\me covers keep/me, but letter case
  // counts: keep/me2 does not hold back Keep/Me2.
  state::CleanRules rules{.always_delete = {"notes", "secret"}, .never_touch = {"keep\\me", "keep/me2"}};
  // With true, a candidate needs to be a known build or named in always_delete. With false,
  // Keep/Me2 gets in without either. In both cases secret stays out although always_delete names
  // it, because its last flag is set.
  EXPECT_EQ(repo_clean::select_for_clean(cands, true, rules), (std::vector<std::string>{"bin", "notes"}));
  EXPECT_EQ(repo_clean::select_for_clean(cands, false, rules), (std::vector<std::string>{"bin", "notes", "Keep/Me2"}));
}

TEST(ListRepoWorktrees, MainFirstMissingLeftOutAndRefusals) {
  test::TempDir d;
  const fs::path repo = make_repo(d, "x\n");
  test::git(repo, {"worktree", "add", "-q", "-b", "a", (d / "wt-a").string()});
  test::git(repo, {"worktree", "add", "-q", "-b", "b", (d / "wt-b").string()});
  // git keeps its record of a worktree whose folder was deleted by hand until it is pruned, so
  // wt-b is still listed by git and has to be dropped by the code.
  fs::remove_all(d / "wt-b");
  auto got = repo_clean::list_repo_worktrees(repo);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_TRUE((*got)[0].is_main);
  // Both sides are made canonical because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(fs::canonical((*got)[1].path), fs::canonical(d / "wt-a"));
  EXPECT_EQ(repo_clean::worktree_alias((*got)[0].path, true, "Repo"), "Repo");
  EXPECT_EQ(repo_clean::worktree_alias((*got)[1].path, false, "Repo"), "wt-a");

  // A plain subfolder is refused with a different error than a linked worktree or the .git folder,
  // which belong to a repository but are not its main worktree.
  fs::create_directories(repo / "inner");
  auto inner = repo_clean::list_repo_worktrees(repo / "inner");
  ASSERT_FALSE(inner);
  EXPECT_TRUE(inner.error().is<errors::RepoNotFound>()) << errors::debug_core_error(inner.error());
  for (const fs::path& p : {d / "wt-a", repo / ".git"}) {
    auto r = repo_clean::list_repo_worktrees(p);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<errors::NotAWorktreeOfRepo>()) << errors::debug_core_error(r.error());
  }
}

}  // namespace
