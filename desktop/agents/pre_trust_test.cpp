/*
 * Runs the coroutine to its end on a command harness and judges it by the user file: whether it
 * exists, its exact text and its permissions. Settings go to disk before a run, because the code
 * under test reads the state file anew on each call that gets past the tool check.
 */
#include "desktop/agents/pre_trust.h"

#include <gtest/gtest.h>

#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;

void pre_trust(test::CommandHarness& h, const std::string& tool, const fs::path& folder) {
  h.run(app::pre_trust_workspace(h.app(), *h.app().state<app::ClaudeLock>(), tool, folder));
}

TEST(PreTrustWorkspace, OnlyForClaudeAndWhileTheSettingIsOn) {
  test::TempDir home;
  test::ScopedEnv user("USERPROFILE", home.path().c_str());
  const fs::path file = home / ".claude.json";
  state::AppState s;
  s.pre_trust_claude_workspace = false;
  ASSERT_TRUE(state::write_state_file(state::state_path().value(), s).has_value());
  test::CommandHarness h;

  pre_trust(h, "claude", "/w/repo");
  EXPECT_FALSE(fs::exists(file));

  s.pre_trust_claude_workspace = true;
  ASSERT_TRUE(state::write_state_file(state::state_path().value(), s).has_value());
  pre_trust(h, "codex", "/w/repo");
  EXPECT_FALSE(fs::exists(file));
  // The trailing slash must not reach the file: the key is expected as "/w/repo".
  pre_trust(h, "claude", "/w/repo/");
  EXPECT_EQ(test::read_file(file),
            "{\n  \"projects\": {\n    \"/w/repo\": {\n      \"hasTrustDialogAccepted\": true\n    }\n  }\n}");
  // The mask drops the set-id and sticky bits, which leaves read and write for the owner alone,
  // mode 0600.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A document it does not understand is left as it is; the launch goes on.
  test::write_file(file, "[1, 2");
  pre_trust(h, "claude", "/w/other");
  EXPECT_EQ(test::read_file(file), "[1, 2");
}

TEST(PreTrustWorkspace, NoHomeFolderMeansNoUserFile) {
  ASSERT_TRUE(state::write_state_file(state::state_path().value(), state::AppState{}).has_value());
  test::CommandHarness h;
  // Read before the variables are cleared, and copied into a path, so the check after the block
  // still knows where the file would have been.
  const fs::path home = std::getenv("HOME");
  {
    // Both names have to go, since either one is enough for home_known to answer true.
    test::ScopedEnv no_profile("USERPROFILE", nullptr);
    test::ScopedEnv no_home("HOME", nullptr);
    pre_trust(h, "claude", "/w/repo");
  }
  EXPECT_FALSE(fs::exists(home / ".claude.json"));
  EXPECT_FALSE(fs::exists("/home/.claude.json"));
}

}  // namespace
