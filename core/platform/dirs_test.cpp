/*
 * Checks the lookup order of the user folders under changed environment variables, and the
 * creation, reuse and refusal of the temp folder.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/platform/dirs.h"
#include "tests/support/test_env.h"

namespace platform::dirs {
namespace {

namespace fs = std::filesystem;

TEST(Dirs, WindowsVariablesWinWhenAbsolute) {
  test::TempDir dir;
  const std::string home = (dir / "home").string();
  test::ScopedEnv h("HOME", home.c_str());
  {
    test::ScopedEnv a("APPDATA", "/roaming"), x("XDG_CONFIG_HOME", "/xdg"), u("USERPROFILE", "/profile");
    EXPECT_EQ(roaming_app_data(), fs::path("/roaming"));
    EXPECT_EQ(user_home(), fs::path("/profile"));
  }
  {
    // An empty APPDATA and a relative USERPROFILE both count as unset, so the next name in each
    // chain answers.
    test::ScopedEnv a("APPDATA", ""), x("XDG_CONFIG_HOME", "/xdg"), u("USERPROFILE", "rel");
    EXPECT_EQ(roaming_app_data(), fs::path("/xdg"));
    EXPECT_EQ(user_home(), fs::path(home));
  }
  {
    test::ScopedEnv a("APPDATA", nullptr), x("XDG_CONFIG_HOME", nullptr), u("USERPROFILE", nullptr);
    EXPECT_EQ(roaming_app_data(), fs::path(home) / ".config");
    // HOME is taken away only here because the check above still needs it as the last fallback.
    test::ScopedEnv no_home("HOME", nullptr), l("LOCALAPPDATA", nullptr), xd("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(roaming_app_data(), std::nullopt);
    EXPECT_EQ(user_home(), std::nullopt);
    EXPECT_EQ(local_app_data(), std::nullopt);
  }
}

TEST(Dirs, TempDirIsPrivate) {
  test::TempDir dir;
  test::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  auto t = temp_dir();
  ASSERT_TRUE(t) << errors::fmt_core_error(t.error());
  EXPECT_EQ(t->parent_path(), dir.path());
  struct stat st {};
  ASSERT_EQ(::lstat(t->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The second call meets the existing folder and so takes the EEXIST path.
  EXPECT_EQ(*temp_dir(), *t) << "the same folder on later calls";

  fs::remove(*t);
  // "elsewhere" is not created, so the link dangles; mkdir still reports EEXIST and the lstat
  // check refuses it.
  fs::create_directory_symlink(dir / "elsewhere", *t);
  EXPECT_FALSE(temp_dir()) << "a link in its place is refused";
  fs::remove(*t);
  fs::create_directory(*t);
  // perms::all is 0777, which leaves group and other bits set.
  fs::permissions(*t, fs::perms::all);
  EXPECT_FALSE(temp_dir()) << "a folder others can enter is refused";
}

}  // namespace
}  // namespace platform::dirs
