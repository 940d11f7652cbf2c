/*
 * Checks that a registered repository without any configuration pack gets no key at all: each of
 * the three commands answers an empty object.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {
using nlohmann::json;

TEST(BuiltinCommands, EmptyWithoutPacks) {
  test::TempDir dir;
  test::write_state({test::repo_entry("R", dir.path())});
  test::CommandHarness h;
  for (const char* name : {"get_builtin_excludes", "get_builtin_favorites", "get_builtin_commands"})
    EXPECT_EQ(h.ok(name, json::object()), json::object()) << name;
}

}  // namespace
