// Test entry: points every user folder and git's configuration at a private temporary root, so no
// test touches the real home, data or config folders, and starts every test as a fresh process would.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The folders the program keeps its settings, data and registry in; emptied after every test.
constexpr const char* kUserFolders[] = {"home", "localappdata", "appdata", "xdg-data", "xdg-config", "registry"};

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    out.emplace(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  return out;
}

// Tests share one process when a suite runs as one CTest entry or the executable runs whole, shuffled or
// repeated. A test that leaves the environment or the current folder changed fails, and both are put back;
// what it wrote into the user folders is removed, so no later test reads its settings.
class FreshProcess : public ::testing::EmptyTestEventListener {
 public:
  explicit FreshProcess(fs::path root) : root_(std::move(root)) {}

  void OnTestStart(const ::testing::TestInfo&) override {
    env_ = environment();
    cwd_ = fs::current_path();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    const auto now = environment();
    std::string changed;
    for (const auto& [name, value] : env_) {
      const auto it = now.find(name);
      if (it == now.end() || it->second != value) {
        changed += " " + name;
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    for (const auto& [name, value] : now)
      if (!env_.contains(name)) {
        changed += " " + name;
        ::unsetenv(name.c_str());
      }
    if (!changed.empty()) ADD_FAILURE() << "the test left these environment variables changed:" << changed;
    std::error_code ec;
    if (fs::current_path(ec) != cwd_) {
      ADD_FAILURE() << "the test left the current folder at " << fs::current_path(ec) << ", not " << cwd_;
      fs::current_path(cwd_, ec);
    }
    for (const char* name : kUserFolders) {
      const fs::path folder = root_ / name;
      std::vector<fs::path> left;
      if (fs::is_directory(fs::symlink_status(folder, ec)))
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) left.push_back(it->path());
      else
        left.push_back(folder);  // removed, or replaced by a file or a link
      for (const fs::path& p : left) {
        std::error_code rm;
        test::remove_tree(p, rm);
        if (rm) ADD_FAILURE() << "cannot remove " << p << " after the test: " << rm.message();
      }
      fs::create_directories(folder, ec);
    }
  }

 private:
  fs::path root_;
  std::map<std::string, std::string> env_;
  fs::path cwd_;
};

}  // namespace

// libgit2 1.5 leaks PCRE2 match data in remote and config lookups (fixed upstream in 1.6); every
// other leak still fails the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }

int main(int argc, char** argv) {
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
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcess(root));
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!std::getenv("KORVANE_KEEP_TEST_ROOT")) fs::remove_all(root, ec);
  return rc;
}
