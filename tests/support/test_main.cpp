// Test entry: points every user folder and git's configuration at a private temporary root, so no
// test touches the real home, data or config folders.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

// libgit2 1.5 leaks PCRE2 match data in remote and config lookups (fixed upstream in 1.6); every
// other leak still fails the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path root = test::isolated_root();
  auto set = [&](const char* name, const fs::path& p) {
    fs::create_directories(p);
    ::setenv(name, p.c_str(), 1);
  };
  set("HOME", root / "home");
  set("USERPROFILE", root / "home");
  set("LOCALAPPDATA", root / "localappdata");
  set("APPDATA", root / "appdata");
  set("XDG_DATA_HOME", root / "xdg-data");
  set("XDG_CONFIG_HOME", root / "xdg-config");
  set("TMPDIR", root / "tmp");
  set("KORVANE_REGISTRY_DIR", root / "registry");
  test::write_file(root / "gitconfig",
                   "[user]\n\tname = Korvane Test\n\temail = test@example.invalid\n"
                   "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n");
  ::setenv("GIT_CONFIG_GLOBAL", (root / "gitconfig").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!std::getenv("KORVANE_KEEP_TEST_ROOT")) fs::remove_all(root, ec);
  return rc;
}
