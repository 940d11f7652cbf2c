/*
 * The name checks are held against the real git executable over one shared table of names, so git
 * itself is the reference for each verdict. The argument builder and join are compared with
 * literal lists and error texts instead.
 */
#include "core/engine/git_args.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace engine::git_args {
namespace {

// Names that git's own check decides on; every verdict of ours must agree with it.
const std::vector<std::string> kNames = {
    "main", "feature/login", "Feature", "a.b", "x-y_z", "v1.2", "ñandú", "feat@x", "a/b/c",
    "-rf", "--upload-pack=evil", "-", "HEAD", "@", "a..b", ".hidden", "a/.b", "x.lock", "a/b.lock",
    "a/", "/a", "a//b", "a.", "a b", "a~1", "a^", "a:b", "a?", "a*", "a[b", "a\\b", "a@{1}", "@{-1}",
    "tab\tname", "x\x7f", "",
};

// Exit code 0 means git accepts the name. The name goes last without any separator, so after a
// flag such as --allow-onelevel a leading "-" would be read as an option.
bool git_accepts(const std::vector<std::string>& flags, const std::string& name) {
  std::vector<std::string> argv{"git", "check-ref-format"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(name);
  return test::run(argv, test::isolated_root()).exit_code == 0;
}

TEST(GitArgs, BranchNamesAgreeWithGit) {
  for (const auto& name : kNames) {
    if (name.empty()) {
      EXPECT_FALSE(branch_name_ok(name));
      continue;
    }
    EXPECT_EQ(branch_name_ok(name), git_accepts({"--branch"}, name)) << "name: " << name;
  }
}

TEST(GitArgs, RefNamesAgreeWithGitAndRefuseLeadingDash) {
  for (const auto& name : kNames) {
    // The order of the conditions matters: empty names and names with a leading "-" are settled as
    // refused before git is started.
    bool git_ok = !name.empty() && name.front() != '-' && git_accepts({"--allow-onelevel"}, name);
    EXPECT_EQ(ref_name_ok(name), git_ok) << "name: " << name;
  }
  EXPECT_TRUE(ref_name_ok("origin/main"));
  EXPECT_FALSE(ref_format_ok("main", false));
  EXPECT_TRUE(ref_format_ok("refs/heads/main", false));
}

TEST(GitArgs, BuilderEndsOptionsBeforeTheFirstValueAndRefusesBadNames) {
  // branch_option and word add no separator. path is the first call that does, and the ref after
  // it adds no second one.
  auto args = Builder{"worktree", "add"}.branch_option("-b", "x").word("--no-track").path("/w/x").ref("origin/main").build();
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"worktree", "add", "-b", "x", "--no-track", "--end-of-options", "/w/x",
                                             "origin/main"}));

  // The refusal of "-x" outlasts the valid path call that follows and comes out of build().
  auto refused = Builder{"worktree", "add"}.branch_option("-b", "-x").path("/w").build();
  ASSERT_FALSE(refused);
  auto* e = refused.error().get<errors::CheckFailed>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->label, "nombre de rama");
  EXPECT_EQ(e->detail, "'-x' no es un nombre valido para git");

  auto remote = Builder{"fetch"}.remote("--upload-pack=x").build();
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().get<errors::CheckFailed>()->label, "remoto");
  // An empty argument keeps the blanks on both its sides, hence two in a row.
  EXPECT_EQ(join({"a", "", "b"}), "a  b");
}

}  // namespace
}  // namespace engine::git_args
