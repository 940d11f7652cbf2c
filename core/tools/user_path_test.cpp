/*
 * Checks the editing of a semicolon-separated folder list, first as plain text and then through a
 * registry kept below a temporary folder, and finally the texts of the command shims. The store
 * tests share a fixture that points the registry and the local data folder at that temporary
 * folder through environment variables. They seed a Path value, run an edit, and compare the
 * stored type and raw bytes and the number of backups.
 */
#include "core/tools/user_path.h"

#include <gtest/gtest.h>

#include "core/tools/cli_shim.h"
#include "core/platform/registry.h"
#include "tests/support/file_age.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

TEST(PathText, EntriesAreComparedAsThisPlatformsPaths) {
  struct Case {
    std::string_view entry, folder;
    bool same;
  };
  const Case cases[] = {
      {"/home/u/.local/share/KorvaneManager/bin", "/home/u/.local/share/KorvaneManager/bin", true},
      // A trailing '/' on either side makes no difference; the root stays itself.
      {"/home/u/.local/share/KorvaneManager/bin/", "/home/u/.local/share/KorvaneManager/bin", true},
      {"/k/bin", "/k/bin//", true},
      {"/", "/", true},
      {"/", "", false},
      // Letter case names another folder here.
      {"/home/u/.local/share/KORVANEMANAGER/bin", "/home/u/.local/share/KorvaneManager/bin", false},
      // Nothing is trimmed or folded: a backslash and white space are part of the name.
      {" /k/bin", "/k/bin", false},
      {"/k/bin\\", "/k/bin", false},
      {"/k/bin/.", "/k/bin", false},
      {"", "", false},
      {"%LOCALAPPDATA%/KorvaneManager/bin", "/home/u/.local/share/KorvaneManager/bin", false},
  };
  for (const Case& c : cases) EXPECT_EQ(user_path::same_entry(c.entry, c.folder), c.same) << c.entry << " | " << c.folder;

  // An empty result means the list needs no change: "/k/bin/" already names the folder. Otherwise
  // the folder goes to the end without its trailing slash, and the existing entries stay as
  // written.
  EXPECT_EQ(user_path::with_entry("/a;/k/bin/;/b", "/k/bin"), std::nullopt);
  EXPECT_EQ(user_path::with_entry("/a;/K/bin;/b", "/k/bin/"), "/a;/K/bin;/b;/k/bin");
  EXPECT_EQ(user_path::with_entry("", "/x"), "/x");
  EXPECT_EQ(user_path::with_entry("/a;", "/x"), "/a;/x");
  EXPECT_EQ(user_path::with_entry("/a", "/x//"), "/a;/x");
  // Only the matching entry goes, with one separator; the empty entry in the middle and the final
  // ';' survive.
  EXPECT_EQ(user_path::without_entry("/a;;/x/;/b;", "/x"), "/a;;/b;");
  EXPECT_EQ(user_path::without_entry("/x", "/x/"), "");
  EXPECT_EQ(user_path::without_entry("/X;/a", "/x"), std::nullopt);

  test::ScopedEnv v("KRV_TEST_DIR", "/home/u");
  EXPECT_EQ(user_path::expand_references("%KRV_TEST_DIR%/bin;%NOT_SET_X%;50%"), "/home/u/bin;%NOT_SET_X%;50%");

  bool replaced = false;
  // The literals are split because a hex escape would swallow the following 'b'. The 11 bytes are
  // the units 0x0061, 0xD800 and 0x0062, two zero units and an odd byte: the unpaired surrogate
  // becomes U+FFFD, and what follows 'b' is dropped.
  EXPECT_EQ(user_path::utf16_bytes_to_string(std::string("a\0\0\xD8" "b\0\0\0\0\0x", 11), &replaced), "a\xEF\xBF\xBD" "b");
  EXPECT_TRUE(replaced);
}

class UserPathStore : public ::testing::Test {
 protected:
  UserPathStore()
      : reg_("KORVANE_REGISTRY_DIR", (d / "reg").c_str()), data_("LOCALAPPDATA", (d / "local").c_str()) {}
  // A fault set by a test lives outside the fixture, so it is cleared here or it would reach the
  // next test's writes.
  ~UserPathStore() override { reg::clear_write_faults_for_tests(); }
  static void set(reg::Root root, std::string_view key, std::uint32_t type, const std::string& text) {
    ASSERT_TRUE(reg::seed_for_tests(root, key, "Path", {type, reg::utf16_value_bytes(text)}));
  }
  static std::optional<reg::Value> user() { return reg::read_value(reg::Root::CurrentUser, "Environment", "Path").value(); }
  std::size_t backups() const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(d / "local" / "KorvaneManager" / "user-path-backups", ec);
         !ec && it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }
  // Declared before the overrides: members are built in this order, and the constructor takes both
  // paths from d.
  test::TempDir d;
  test::ScopedEnv reg_, data_;
};

TEST_F(UserPathStore, RegistryPathJoinsBothPartsInTheNativeForm) {
  test::ScopedEnv path("PATH", "/usr/bin:/bin");
  // With no machine value in the registry, the process's PATH takes its place.
  EXPECT_EQ(user_path::registry_path(), "/usr/bin:/bin");
  test::ScopedEnv home("USERPROFILE", "/home/u");
  set(reg::Root::CurrentUser, "Environment", reg::kExpandSz, "%USERPROFILE%/bin;");
  // The user's part follows: the reference is expanded, the list separator becomes ':' and the
  // empty last entry disappears.
  EXPECT_EQ(user_path::registry_path(), "/usr/bin:/bin:/home/u/bin");
  set(reg::Root::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", reg::kExpandSz,
      ";/w;");
  EXPECT_EQ(user_path::registry_path(), "/w:/home/u/bin");
}

TEST_F(UserPathStore, EditsKeepTheTypeBackUpAndRefuseLossyValues) {
  // A missing value is created as REG_EXPAND_SZ.
  EXPECT_TRUE(user_path::add_to_user_path("/k/bin").value());
  EXPECT_EQ(user(), (reg::Value{reg::kExpandSz, reg::utf16_value_bytes("/k/bin")}));
  EXPECT_EQ(backups(), 1u);
  EXPECT_FALSE(user_path::add_to_user_path("/k/bin/").value());
  EXPECT_EQ(backups(), 1u);

  set(reg::Root::CurrentUser, "Environment", reg::kSz, "/a;/exe;/b");
  // The new folder goes to the end, not to the place of the old one, and the type stays REG_SZ.
  EXPECT_TRUE(user_path::replace_in_user_path("/exe", "/k/bin").value());
  EXPECT_EQ(user(), (reg::Value{reg::kSz, reg::utf16_value_bytes("/a;/b;/k/bin")}));
  // Old folder absent, new one present: nothing written.
  EXPECT_FALSE(user_path::replace_in_user_path("/exe", "/k/bin").value());
  EXPECT_TRUE(user_path::remove_from_user_path("/k/bin").value());
  EXPECT_EQ(user(), (reg::Value{reg::kSz, reg::utf16_value_bytes("/a;/b")}));
  // One backup each for the first add, the replacement and the removal; the two calls that
  // returned false made none.
  EXPECT_EQ(backups(), 3u);

  // An unpaired surrogate would be lost by a rewrite: refused, value untouched.
  const reg::Value lossy{reg::kExpandSz, std::string("/\0a\0;\0\x00\xD8\0\0", 10)};
  ASSERT_TRUE(reg::seed_for_tests(reg::Root::CurrentUser, "Environment", "Path", lossy));
  auto refused = user_path::add_to_user_path("/k/bin");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().get<errors::Io>()->context, "read HKCU\\Environment\\Path");
  EXPECT_EQ(user(), lossy);

  reg::fail_writes_for_tests(reg::Root::CurrentUser, "Environment", "Path", std::errc::io_error);
  set(reg::Root::CurrentUser, "Environment", reg::kSz, "/a");
  auto failed = user_path::add_to_user_path("/k/bin");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().get<errors::Io>()->context, "write HKCU\\Environment\\Path");

  // A regular file stands where a parent folder is needed, so the registry folder can't be opened.
  test::write_file(d / "file", "");
  test::ScopedEnv broken("KORVANE_REGISTRY_DIR", (d / "file" / "reg").c_str());
  EXPECT_EQ(user_path::add_to_user_path("/k/bin").error().get<errors::Io>()->context, "open HKCU\\Environment\\Path");
}

// Each backup has a name of its own: a later backup sweeps the temporary files of killed ones.
TEST_F(UserPathStore, ABackupSweepsTheTemporaryFilesOfKilledBackups) {
  const fs::path folder = d / "local" / "KorvaneManager" / "user-path-backups";
  fs::create_directories(folder);
  // Only the first name has the full shape: a leading dot, two numbers, ".json.backup" and six
  // characters. The others have a shorter suffix, a letter for a number, another extension, or the
  // form of a finished backup.
  const std::vector<std::string> left = {".before-12-345.json.backupAbC123", ".before-12-345.json.backupAbC12",
                                         ".before-x-1.json.backupAbC123", ".before-12-345.txt.backupAbC123",
                                         "before-12-345.json"};
  for (const std::string& name : left) test::write_file(folder / name, "{}");
  // All five are aged alike, so only the name can decide which one is removed.
  for (const std::string& name : left) test::make_old(folder / name);
  ASSERT_TRUE(user_path::add_to_user_path("/k/bin").value());
  for (const std::string& name : left)
    EXPECT_EQ(fs::exists(folder / name), name != left[0]) << name;
}

TEST(CliShim, TargetAndTexts) {
  // The prefix matches despite its different letter case and the final backslash; what follows it
  // is copied unchanged.
  EXPECT_EQ(cli_shim::shim_target("C:\\Users\\ana\\APPDATA\\local\\Programs\\K\\k.exe", "C:\\Users\\ana\\AppData\\Local\\"),
            "%LOCALAPPDATA%\\Programs\\K\\k.exe");
  EXPECT_EQ(cli_shim::shim_target("/home/u/.local/share/Programs/k", "/home/u/.local/share"),
            "%LOCALAPPDATA%/Programs/k");
  EXPECT_EQ(cli_shim::shim_target("C:\\Program Files\\K\\k.exe", "C:\\Users\\u\\AppData\\Local"),
            "C:\\Program Files\\K\\k.exe");
  // The match has to end at a separator, otherwise "LocalX" would be cut in the middle of a name.
  EXPECT_EQ(cli_shim::shim_target("C:\\Users\\u\\AppData\\LocalX\\k.exe", "C:\\Users\\u\\AppData\\Local"),
            "C:\\Users\\u\\AppData\\LocalX\\k.exe");
  EXPECT_EQ(cli_shim::cmd_text("%LOCALAPPDATA%\\k.exe"),
            "@echo off\r\n\"%LOCALAPPDATA%\\k.exe\" %*\r\nexit /b %errorlevel%\r\n");
  // The quote inside the single-quoted path is written by closing the quotes, adding an escaped
  // quote and opening them again.
  EXPECT_EQ(cli_shim::posix_text("/opt/it's/k"), "#!/bin/sh\nexec '/opt/it'\\''s/k' \"$@\"\n");
}

}  // namespace
