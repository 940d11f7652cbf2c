/*
 * Runs the resolving path functions against real folders and symlinks made in temporary
 * directories. The cases contrast how each function treats a path that does not resolve, and where
 * resolve_inside follows a link and where it leaves it alone.
 */
#include "core/paths/fs.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace paths {
namespace {

namespace fs = std::filesystem;

TEST(SamePath, CanonicalFormsOfEachOrOfBoth) {
  test::TempDir dir;
  const fs::path clone = dir / "clone";
  fs::create_directories(clone);
  const fs::path missing = dir / "missing";
  // Neither side resolves, so the texts are compared, and the trailing slash counts for nothing.
  EXPECT_TRUE(same_path_resolving_both(missing, fs::path(missing.string() + "/")));
  EXPECT_TRUE(same_path_resolving_both(clone, dir / "." / "clone"));
  // Where the file system tells case apart, "Clone" does not resolve; both sides then stand as
  // given and differ by one letter.
  EXPECT_FALSE(same_path_resolving_both(clone, dir / "Clone"));
  fs::create_directory_symlink(clone, dir / "link");
  EXPECT_TRUE(same_path_resolving_both(dir / "link", clone));
  EXPECT_TRUE(same_path(dir / "link", clone));
  // A missing path stands as given against the other's canonical form.
  EXPECT_FALSE(same_path(dir / "link" / "gone", clone / "gone"));

  // The two differ when only one side resolves: a file named with a trailing separator does not.
  test::write_file(dir / "f", "x");
  fs::create_symlink(dir / "f", dir / "file-link");
  // Only the folder is made canonical; the slash is added afterwards, so resolving the whole fails
  // because "f" is no folder.
  const fs::path file_slash = fs::canonical(dir.path()) / "f/";
  // The link resolves to "f" and the other side stays as given, so only the trailing slash differs
  // and they are equal.
  EXPECT_TRUE(same_path(dir / "file-link", file_slash));
  // One failure sends both back to their texts, where "file-link" and "f" are different names.
  EXPECT_FALSE(same_path_resolving_both(dir / "file-link", file_slash));
}

TEST(LooseIsWithinResolved, LinksResolvedCaseFolded) {
  test::TempDir d;
  fs::create_directories(d / "root/wf");
  fs::create_directories(d / "plain");
  fs::create_directory_symlink(d / "root/wf", d / "alias");
  // By its text "alias" lies beside "root"; it is inside only once the link is resolved to
  // "root/wf".
  EXPECT_TRUE(loose_is_within_resolved(d / "alias", d / "root"));
  EXPECT_TRUE(loose_is_within_resolved(d / "root", d / "root"));
  // A missing path is compared as given, so its prefix is made canonical here to match the
  // resolved folder. "ROOT" then matches "root" by case folding alone.
  EXPECT_TRUE(loose_is_within_resolved(fs::canonical(d.path()) / "ROOT/not-there", d / "root"));
  EXPECT_FALSE(loose_is_within_resolved(d / "plain", d / "root"));
}

TEST(ResolveInside, ParentThroughLinksLastComponentAsIs) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(dir / "outside");
  // The link sits in the root but leads out of it: naming it is allowed, naming something behind
  // it is not.
  fs::create_directory_symlink(dir / "outside", root / "out-link");
  const fs::path canon = fs::canonical(root);
  struct Case {
    std::string rel;
    bool parent_may_be_missing;
    std::string found;  // the resolved path below canon, or the error as "context: cause"
  };
  // Error 2 is ENOENT: "new" does not exist, and a parent that must exist cannot be resolved.
  const std::string missing_parent = "ctx: No such file or directory (os error 2)";
  const Case cases[] = {
      {"sub/f.txt", false, "sub/f.txt"},
      {"./sub//g", false, "sub/g"},
      {"out-link", false, "out-link"},
      {"out-link/x", false, "relative path out-link/x: the path leaves its folder"},
      {"sub/../..", false, "relative path sub/../..: the path cannot contain '..'"},
      {"./", false, "relative path ./: the path must name an entry inside its folder"},
      {"/abs", false, "relative path /abs: the path must be relative, not absolute"},
      {"new/deeper", false, missing_parent},
      {"new/deeper", true, "new/deeper"},
      {"out-link/new/deeper", true, "relative path out-link/new/deeper: the path leaves its folder"},
  };
  for (const auto& c : cases) {
    auto r = resolve_inside(root, c.rel, "ctx", c.parent_may_be_missing);
    std::string found;
    if (r) {
      // The result is built on the canonical parent, so it is measured from the canonical root;
      // the temporary folder may itself be reached through a link.
      found = r->lexically_relative(canon).native();
    } else {
      // std::get throws for another kind of error, so the test also fails if the error is not io.
      const auto& io = std::get<errors::Io>(r.error().variant());
      found = io.context + ": " + io.cause;
    }
    EXPECT_EQ(found, c.found) << c.rel;
  }
}

// The system calls stop at a NUL: "<root>/\0" names the root and "\0" the current folder. Both
// the relative text and the root are refused before anything is resolved.
TEST(ResolveInside, ANulInTheRootOrTheRelativeTextIsRefused) {
  using namespace std::string_literals;
  test::TempDir dir;
  fs::create_directories(dir / "root" / "sub");
  const std::string nul = "the path cannot contain a NUL character";
  // The s suffix keeps the NUL and what follows it; as a plain literal, "sub/\0" would arrive as
  // "sub/" and be accepted.
  for (const std::string& rel : {"\0"s, "sub/\0"s, "sub\0/x"s}) {
    for (bool missing_ok : {false, true}) {
      auto r = resolve_inside(dir / "root", rel, "ctx", missing_ok);
      ASSERT_FALSE(r) << rel;
      EXPECT_EQ(r.error(), errors::CoreError(errors::Io{.context = "relative path " + rel, .cause = nul})) << rel;
    }
  }
  // The second root exists up to its NUL, so it would resolve if the text reached the system
  // calls.
  for (const fs::path& root : {fs::path("\0"s), fs::path((dir / "root").native() + "/\0"s)}) {
    for (bool missing_ok : {false, true}) {
      auto r = resolve_inside(root, "sub", "ctx", missing_ok);
      ASSERT_FALSE(r) << root;
      // A bad root is reported under the caller's context, a bad relative text under "relative
      // path ...", so the two can be told apart.
      EXPECT_EQ(r.error(), errors::CoreError(errors::Io{.context = "ctx", .cause = nul})) << root;
    }
  }
}

}  // namespace
}  // namespace paths
