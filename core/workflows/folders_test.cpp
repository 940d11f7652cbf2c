/*
 * Exercises the folder functions on real temporary folders, files and links, mostly by placing
 * links that lead out and checking that their targets are neither reached nor lost. The retry test
 * swaps in a removal that fails each time, in place of an undeletable folder. That replacement is
 * shared by the whole process, so the test puts the real removal back before it checks the
 * outcome.
 */
#include "core/workflows/folders.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace workflows;

TEST(WorkflowDocs, ScaffoldIsIdempotentAndReportsTheFolder) {
  test::TempDir d;
  ASSERT_TRUE(ensure_docs_scaffold(d.path()));
  EXPECT_TRUE(fs::is_directory(d / "docs/scripts"));
  EXPECT_TRUE(fs::is_directory(d / "docs/diagrams"));
  ASSERT_TRUE(ensure_docs_scaffold(d.path()));

  // A plain file in place of the workflow folder makes the creation fail without relying on
  // permissions, so the check holds for root too.
  test::write_file(d / "blocked", "x");
  auto r = ensure_docs_scaffold(d / "blocked");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<errors::Io>()->context, "creando dir " + (d / "blocked/docs/scripts").string());
}

TEST(WorkflowDocs, ResolveRefusesWhatLeavesTheFolder) {
  test::TempDir d;
  const fs::path docs = d / "docs";
  fs::create_directories(docs / "sub");
  test::write_file(docs / "sub/a.md", "a");
  test::write_file(d / "secret.md", "s");
  // "out" leads above the documents folder and "in" to a folder within it; only paths through
  // "out" may be refused.
  fs::create_directory_symlink(d.path(), docs / "out");
  fs::create_directory_symlink(docs / "sub", docs / "in");

  auto ok = resolve_doc_path(docs, "sub/a.md");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, fs::canonical(docs / "sub/a.md"));
  EXPECT_EQ(*resolve_doc_path(docs, "in/a.md"), fs::canonical(docs / "sub/a.md"));

  // The last two neither climb nor start at a root: one is refused because the file is missing,
  // the other because the link leads out.
  for (std::string rel : std::vector<std::string>{"", "  ", "../secret.md", "sub/../../secret.md", (d / "secret.md").string(), "C:\\x",
                          "missing.md", "out/secret.md"}) {
    auto r = resolve_doc_path(docs, rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error(), errors::workflow_doc_path_invalid(rel)) << rel;
  }
  auto gone = resolve_doc_path(d / "nope", "a.md");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().get<errors::Io>()->context, "canonicalize " + (d / "nope").string());
}

TEST(WorkflowTreeWalks, LinksCountOnceAndAreNeverEntered) {
  test::TempDir d;
  test::TempDir outside;
  test::write_file(outside / "x", "1");
  test::write_file(outside / "y", "2");
  fs::create_directories(d / "t/a/b/c");
  fs::create_directories(d / "t/e");
  // Five folders and no file: folders alone are not content.
  EXPECT_FALSE(tree_has_content(d / "t"));
  EXPECT_EQ(remove::count_files(d / "t"), 0u);

  // The target holds two files, so a count of 1 shows that the link was counted and not entered.
  fs::create_directory_symlink(outside.path(), d / "t/a/b/c/junction");
  EXPECT_TRUE(tree_has_content(d / "t"));
  EXPECT_EQ(remove::count_files(d / "t"), 1u);

  test::write_file(d / "t/e/f", "f");
  test::write_file(d / "t/g", "g");
  // The link, "e/f" and "g".
  EXPECT_EQ(remove::count_files(d / "t"), 3u);
  EXPECT_FALSE(tree_has_content(d / "missing"));
  EXPECT_EQ(remove::count_files(d / "missing"), 0u);
}

TEST(WorkflowFolders, DotGitAndCanonicalContainment) {
  test::TempDir d;
  fs::create_directories(d / "main/.git");
  fs::create_directories(d / "wt");
  // In a linked worktree ".git" is a file, so both kinds have to count.
  test::write_file(d / "wt/.git", "gitdir: x");
  fs::create_directories(d / "plain");
  fs::create_directory_symlink(d / "main", d / "linked");
  EXPECT_TRUE(has_dot_git(d / "main"));
  EXPECT_TRUE(has_dot_git(d / "wt"));
  EXPECT_TRUE(has_dot_git(d / "linked"));
  EXPECT_FALSE(has_dot_git(d / "plain"));
  EXPECT_FALSE(has_dot_git(d / "missing"));
}

TEST(WorkflowRemoval, MissingReadOnlyLinkedAndUndeletable) {
  test::TempDir d;
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  EXPECT_TRUE(remove::remove_dir_with_retries(d / "missing"));
  // Below the first pause of 50 ms: a missing folder returns without waiting.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(40));

  // A link inside the tree goes; what it leads to stays.
  test::TempDir outside;
  test::write_file(outside / "keep", "k");
  fs::create_directories(d / "t/ro");
  test::write_file(d / "t/ro/f", "f");
  fs::create_directory_symlink(outside.path(), d / "t/link");
  // Without write permission on "ro", its file cannot be unlinked by an ordinary user, so the
  // marks must be cleared before an attempt can succeed.
  fs::permissions(d / "t/ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(remove::remove_dir_with_retries(d / "t"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "t")));
  EXPECT_TRUE(fs::exists(outside / "keep"));

  // A link as the folder itself: the link goes, never its target.
  fs::create_directory_symlink(outside.path(), d / "as-link");
  EXPECT_TRUE(remove::remove_dir_with_retries(d / "as-link"));
  EXPECT_TRUE(fs::exists(outside / "keep"));

  fs::create_directories(d / "stuck");
  int attempts = 0;
  remove::set_remove_tree_for_tests([&attempts](const fs::path&) {
    ++attempts;
    return std::make_error_code(std::errc::permission_denied);
  });
  t0 = Clock::now();
  const bool gone = remove::remove_dir_with_retries(d / "stuck");
  const auto took = Clock::now() - t0;
  // Put back before the checks and before `attempts` goes out of scope, since the lambda refers to
  // it.
  remove::set_remove_tree_for_tests({});
  EXPECT_FALSE(gone);
  EXPECT_EQ(attempts, 3);
  // The pauses add up to 50 + 100 = 150 ms; a third pause would be needless, as no attempt follows
  // it.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  // The explicit length keeps the NUL and the "b"; without it the string would end at "a".
  EXPECT_FALSE(remove::remove_dir_with_retries(fs::path(std::string("a\0b", 3))));
}

}  // namespace
