/*
 * Checks how workflow-types.json becomes typed data, first through the folder reader and then
 * through the loader that finds the folder from environment variables. The reader answers with one
 * of several outcomes: a loaded file, a newer schema, unreadable content or a missing file. The
 * required-repo lookup and the state text are computed from that outcome. The loader turns the
 * outcomes without usable data into a TralvexUnavailable error whose cause is compared word for
 * word. Tests write real files to a temporary folder, and two of them also set or clear
 * environment variables.
 */
#include "core/workflows/types.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace workflows;

const char* kFull = R"({
  "schema_version": 1, "generated_at": "g", "tralvex_version": "3.1", "future": {"x": 1},
  "types": [
    {"id": "feature", "context": "pagos", "name": "Funcionalidad", "description": "d", "version": 4,
     "suggested_repos": [
       {"name": "API", "origin_url": "u", "required": true, "default_base": "main", "extra": 1},
       {"name": "api", "required": true, "default_base": null},
       {"name": "Web"},
       {"name": "\u00c9lan", "required": true}
     ]},
    {"id": "feature", "context": "x", "name": "Later twin", "suggested_repos": [{"name": "other", "required": true}]},
    {"id": "fix", "context": "c", "name": "Fix"}
  ]
})";

WorkflowTypesOutcome read_text(const test::TempDir& d, const std::string& text) {
  test::write_file(d / "workflow-types.json", text);
  return read_workflow_types(d.path());
}

TEST(WorkflowTypes, LoadsWithDefaults) {
  test::TempDir d;
  const auto outcome = read_text(d, kFull);
  const auto* file = std::get_if<WorkflowTypesFile>(&outcome);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->tralvex_version, "3.1");
  ASSERT_EQ(file->types.size(), 3u);
  const WorkflowType& fix = file->types[2];
  // "fix" gives no version, so the default is 1, not 0.
  EXPECT_EQ(fix.version, 1u);
  EXPECT_EQ(fix.description, "");
  EXPECT_TRUE(fix.suggested_repos.empty());
  const auto& repos = file->types[0].suggested_repos;
  EXPECT_EQ(repos[0], (SuggestedRepo{"API", "u", true, "main"}));
  // An explicit null reads the same as an absent default_base.
  EXPECT_EQ(repos[1].default_base, std::nullopt);
  EXPECT_EQ(repos[2], (SuggestedRepo{"Web", "", false, std::nullopt}));

  // Names are folded to lower case, so "API" and "api" collapse into one, and the accented capital
  // folds too. "Web" is not required, and "other" belongs to the later twin, so the first entry
  // with the id wins.
  EXPECT_EQ(required_repo_names(outcome, "feature"), (std::set<std::string>{"api", "\xC3\xA9lan"}));
  // Ids, unlike repo names, are matched with their case.
  EXPECT_TRUE(required_repo_names(outcome, "Feature").empty());
  EXPECT_TRUE(required_repo_names(outcome, "fix").empty());
  EXPECT_TRUE(required_repo_names(TypesUnreadable{}, "feature").empty());
  EXPECT_EQ(types_state(outcome), "available");
}

TEST(WorkflowTypes, OutcomesByContent) {
  test::TempDir d;
  struct Case {
    std::string text;
    WorkflowTypesOutcome want;
  };
  // A newer schema_version decides the outcome before "types" is looked at, so a malformed list
  // still reports version 2. 99999999999 is capped at 4294967295, while a type version of
  // 4294967296 makes the document unreadable.
  const std::vector<Case> cases = {
      {R"({"schema_version": 1})", WorkflowTypesFile{1, "", "", {}}},
      {R"({"schema_version": 0, "types": []})", WorkflowTypesFile{0, "", "", {}}},
      {R"({"schema_version": 2, "types": "not a list"})", TypesNewerSchema{2}},
      {R"({"schema_version": 99999999999})", TypesNewerSchema{4294967295u}},
      {R"({"schema_version": 2.0})", TypesUnreadable{}},
      {R"({"schema_version": -1})", TypesUnreadable{}},
      {R"({"schema_version": "2"})", TypesUnreadable{}},
      {R"({"types": []})", TypesUnreadable{}},
      {R"([1])", TypesUnreadable{}},
      {R"({"schema_version": 1, "types": [{"id": "a", "context": "c"}]})", TypesUnreadable{}},
      {R"({"schema_version": 1, "types": [{"id": "a", "context": "c", "name": "n", "version": 4294967296}]})",
       TypesUnreadable{}},
      {R"({"schema_version": 1, "types": [{"id": "a", "context": "c", "name": "n", "suggested_repos": [{"required": true}]}]})",
       TypesUnreadable{}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(d, c.text), c.want) << c.text;
  EXPECT_EQ(types_state(TypesNewerSchema{2}), "incompatible");
  EXPECT_EQ(types_state(TypesUnreadable{}), "unreadable");
  EXPECT_EQ(types_state(TypesNotFound{}), "missing");
  EXPECT_EQ(types_state(std::nullopt), "missing");
}

TEST(WorkflowTypes, BrokenFilesAreReadThreeTimes) {
  test::TempDir d;
  for (std::string text : {"", "  \n\t", "{\"schema_version\": 1", "not json"}) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read_text(d, text), WorkflowTypesOutcome(TypesUnreadable{})) << text;
    const auto took = std::chrono::steady_clock::now() - t0;
    // The floor shows that the reader waits between attempts; the ceiling shows that it gives up.
    EXPECT_GE(took, std::chrono::milliseconds(200)) << text;
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << text;
  }
  // A document that parses but does not fit is not read again.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read_text(d, "{}"), WorkflowTypesOutcome(TypesUnreadable{}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_EQ(read_workflow_types(d / "missing"), WorkflowTypesOutcome(TypesNotFound{}));
}

TEST(WorkflowTypes, LoaderCauses) {
  test::TempDir d;
  test::ScopedEnv dir("KORVANE_TRALVEX_CONFIG_DIR", d.path().c_str());
  // An unexpected success returns "<loaded>", which shows up as a text mismatch. A failure must
  // carry TralvexUnavailable, because the pointer is dereferenced unchecked.
  auto cause = [] {
    auto r = app::load_workflow_types();
    return r ? std::string("<loaded>") : r.error().get<errors::TralvexUnavailable>()->cause;
  };
  EXPECT_EQ(cause(), "workflow-types.json not found in the Tralvex config dir");
  test::write_file(d / "workflow-types.json", R"({"schema_version": 2, "types": 5})");
  EXPECT_EQ(cause(), "workflow-types.json schema_version 2 is newer than supported");
  test::write_file(d / "workflow-types.json", "{}");
  EXPECT_EQ(cause(), "workflow-types.json is unreadable");
  test::write_file(d / "workflow-types.json", kFull);
  auto loaded = app::load_workflow_types();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->first.config_dir, d.path());
  EXPECT_EQ(loaded->second.types.size(), 3u);
}

TEST(WorkflowTypes, LoaderWithoutAConfigFolder) {
  test::ScopedEnv dir("KORVANE_TRALVEX_CONFIG_DIR", nullptr);
  test::ScopedEnv appdata("APPDATA", nullptr);
  test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  test::ScopedEnv home("HOME", nullptr);
  auto r = app::load_workflow_types();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<errors::TralvexUnavailable>()->cause,
            "APPDATA is not set (cannot resolve the Tralvex config dir)");
}

}  // namespace
