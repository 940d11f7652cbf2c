/*
 * Makes the rename step of a second save fail and checks that the file keeps the bytes and
 * revision of the first.
 */
#include "core/state/settings_save.h"

#include <gtest/gtest.h>

#include "core/files/whole_file.h"
#include "core/state/storage.h"
#include "tests/support/test_env.h"

namespace {

TEST(SettingsSave, AFailedWriteKeepsTheFileAndItsRevision) {
  test::TempDir dir;
  const auto path = dir / "state.yaml";
  state::AppState s = state::default_app_state();
  auto first = state::save_if_current(path, s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  const std::string before = test::read_file(path);

  // The first save raised 0 to 1; the copy needs 1 to pass the revision compare and reach the
  // write.
  s.revision = 1;
  s.root = "/elsewhere";
  files::set_write_fault_for_tests(files::WriteStep::Rename);
  auto failed = state::save_if_current(path, s);
  files::set_write_fault_for_tests(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "io");
  EXPECT_EQ(test::read_file(path), before);
  EXPECT_EQ(state::read_state_file(path)->revision, 1u);
}

}  // namespace
