/*
 * Tries the opener's checks on real files in a temporary folder and on address texts. Only the
 * verdict is tested, and nothing is launched. The backslash test also compares the returned path,
 * since there it differs from the one given.
 */
#include "desktop/window/opener.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(Opener, OpensOnlyExistingFilesAndFoldersThatAreNotPrograms) {
  test::TempDir dir;
  test::write_file(dir / "notes.txt", "hi");
  test::write_file(dir / "tool.sh", "#!/bin/sh\n");
  // The owner's execute bit alone is enough for a refusal, as checked_path tests for any of the
  // three.
  fs::permissions(dir / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
  test::write_file(dir / "app.Desktop", "[Desktop Entry]\n");
  test::write_file(dir / "launcher.desktop", "[Desktop Entry]\n");
  fs::create_symlink(dir / "launcher.desktop", dir / "innocent.txt");
  fs::create_directory(dir / "folder");

  // "app.Desktop" needs the comparison to ignore case, "innocent.txt" is refused for the name its
  // link leads to, and /dev/null exists but is neither a file nor a folder.
  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {dir / "notes.txt", true},         {dir / "folder", true},        {dir / "tool.sh", false},
      {dir / "app.Desktop", false},      {dir / "innocent.txt", false}, {dir / "missing.txt", false},
      {"/dev/null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(window::opener::checked_path(c.path.string()).has_value(), c.allowed);
  }
  EXPECT_FALSE(window::opener::checked_path(""));
  // Reveal shows any existing item, programs included, without running it.
  EXPECT_TRUE(window::opener::checked_item((dir / "tool.sh").string()));
}

TEST(Opener, BackslashPathsAreReadWithSlashes) {
  test::TempDir dir;
  test::write_file(dir / "a.txt", "x");
  std::string given = (dir / "a.txt").string();
  // No slash may remain, or the path would not be read again with slashes.
  std::ranges::replace(given, '/', '\\');
  auto p = window::opener::checked_path(given);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, dir / "a.txt");
}

TEST(Opener, AddressSchemes) {
  for (const char* ok : {"https://example.org/x", "HTTP://example.org", "mailto:a@b.c", "tel:+34 600"}) {
    EXPECT_TRUE(window::opener::check_url(ok)) << ok;
  }
  // "https:relative" passes the scheme list and fails for want of "//"; "no-scheme" and the empty
  // text fail earlier, having no colon.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "korvane://app/", "no-scheme",
                          "https:relative", ""}) {
    EXPECT_FALSE(window::opener::check_url(bad)) << bad;
  }
}

}  // namespace
