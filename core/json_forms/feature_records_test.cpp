/*
 * Compares the JSON of feature records byte for byte, so key order, spacing and number format are
 * all part of what is fixed. The direct writers must give keys in their written order, whereas the
 * manifest and event pieces are dumped from generic values and must come out sorted. Failure cases
 * use a byte that cannot occur in UTF-8. A single output string is reused in places and must be
 * cleared between calls, because the writers append.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/write.h"
#include "core/json_forms/feature_records.h"

namespace json_forms {
namespace {

TEST(JsonForms, SelectOptionsAndSolutions) {
  std::string out;
  // No options still produce a complete empty array, not empty text.
  ASSERT_TRUE(write_select_options(out, {}));
  EXPECT_EQ(out, "[]");
  out.clear();
  const SelectOption options[] = {{"a", "A \"one\""}, {"b\n", "B"}};
  ASSERT_TRUE(write_select_options(out, options));
  // "value" stands before "label", which sorting would reverse, so this also shows that the direct
  // writer keeps its own order.
  EXPECT_EQ(out, R"([{"value":"a","label":"A \"one\""},{"value":"b\n","label":"B"}])");

  out.clear();
  // Backslashes in abs_path are doubled in the output, while the forward slash in rel_path stays
  // as it is.
  const SolutionEntry entries[] = {{"C:\\w\\app.sln", "app.sln", "app", false}, {"C:\\w\\x.sln", "src/x.sln", "x", true}};
  ASSERT_TRUE(write_solution_entries(out, entries));
  EXPECT_EQ(out, R"([{"abs_path":"C:\\w\\app.sln","rel_path":"app.sln","name":"app","preloaded":false},)"
                 R"({"abs_path":"C:\\w\\x.sln","rel_path":"src/x.sln","name":"x","preloaded":true}])");

  out.clear();
  const SelectOption bad[] = {{"\xff", "x"}};
  EXPECT_FALSE(write_select_options(out, bad));
}

// The two numbers sit on either side of the 32-bit limit: 4294967295 is written as a bare number
// from a Dword, and 4294967296 in quotes from a Qword. The form follows the type held, not the
// size of the number. An absent value gives null in place of the whole object.
TEST(JsonForms, SettingValues) {
  struct Case {
    std::optional<SettingValue> value;
    const char* written;
  };
  const Case cases[] = {
      {std::nullopt, R"("current":null)"},
      {SettingValue{Dword{4294967295u}}, R"("current":{"type":"dword","value":4294967295})"},
      {SettingValue{Qword{4294967296u}}, R"("current":{"type":"qword","value":"4294967296"})"},
      {SettingValue{std::string("#ff\\00")}, R"("current":{"type":"string","value":"#ff\\00"})"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(write_setting_value(out, "current", c.value));
    EXPECT_EQ(out, c.written);
  }
}

// The numbers go through append_f64, so whole values keep ".0", very large and very small ones
// switch to an exponent, and NaN and infinity become null without failing the writer.
TEST(JsonForms, PaletteColorContrast) {
  struct Case {
    double contrast;
    const char* number;
  };
  const Case cases[] = {{4.5, "4.5"},      {21.0, "21.0"},     {1.0 / 3, "0.3333333333333333"},
                        {0.0001, "0.0001"}, {1e-7, "1e-7"},     {1.5e20, "1.5e20"},
                        {1e16, "1e16"},     {123456.0, "123456.0"},
                        {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(write_palette_color(out, "incoming", PaletteColor{"#000000", "#ffffff", c.contrast}));
    EXPECT_EQ(out, std::string(R"("incoming":{"foreground":"#000000","background":"#ffffff","contrast":)") + c.number + "}");
  }
}

// The status is added first yet appears between "repos" and "tralvex" in the dump, since the
// generic object orders keys by bytes and not by insertion. The same holds inside each repository,
// where base_branch leads although name is the first struct member.
TEST(JsonForms, ManifestPiecesAreSortedValues) {
  nlohmann::json manifest = nlohmann::json::object();
  ASSERT_TRUE(add_manifest_status(manifest, WorkflowStatus::Creating));
  const WorkflowRepoEntry repos[] = {
      {"api", "/r/api", "api", "feat/x", "main", true, WorkflowRepoOrigin::Created},
      {"web", "/r/web", "web", "feat/x", "dev", false, WorkflowRepoOrigin::Moved},
  };
  ASSERT_TRUE(add_manifest_repos(manifest, repos));
  // An absent target id must show up as null in the dump, not as a missing key.
  ASSERT_TRUE(add_manifest_tralvex(manifest, WorkflowTralvexFlags{true, std::nullopt, false, true}));
  EXPECT_EQ(manifest.dump(),
            R"({"repos":[{"base_branch":"main","branch":"feat/x","created":true,"dir":"api","main_repo_path":"/r/api",)"
            R"("name":"api","origin":"created"},{"base_branch":"dev","branch":"feat/x","created":false,"dir":"web",)"
            R"("main_repo_path":"/r/web","name":"web","origin":"moved"}],"status":"creating",)"
            R"("tralvex":{"root_context_missing":false,"root_registered":true,"root_target_id":null,)"
            R"("worktrees_registered":true}})");
  // Setting the status again overwrites "creating", so a manifest can be updated in place.
  ASSERT_TRUE(add_manifest_status(manifest, WorkflowStatus::Ready));
  EXPECT_EQ(manifest["status"], "ready");

  // The byte 0xff is legal in a file name on Linux but invalid in UTF-8, which makes the path
  // alone the cause of the failure.
  const WorkflowRepoEntry bad[] = {{"x", std::filesystem::path("/r/\xff"), "x", "b", "m", true, WorkflowRepoOrigin::Created}};
  auto r = add_manifest_repos(manifest, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
}

// The error object joins the existing "type" key and sorts ahead of it. Its "code" is "io", which
// the test does not supply as a field: it comes from the kind of error.
TEST(JsonForms, ApplyEventError) {
  nlohmann::json event = {{"type", "step_failed"}};
  ASSERT_TRUE(add_apply_event_error(event, errors::Io{.context = "c", .cause = "x"}));
  EXPECT_EQ(event.dump(), R"({"error":{"cause":"x","code":"io","context":"c"},"type":"step_failed"})");
  // The path ends in a byte that is invalid in UTF-8, so the conversion of the error fails and
  // add_apply_event_error passes that failure on.
  EXPECT_FALSE(add_apply_event_error(event, errors::RepoNotFound{.path = "/\xfe", .cause = "x"}));
}

TEST(JsonWrite, StringEscapes) {
  std::string out;
  ASSERT_TRUE(json_write::append_string(out, "q\"b\\/\b\t\n\f\r\x01\x1f\x7f ñ\xe2\x80\xa8"));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f ñ\xe2\x80\xa8\"");
  // UTF-8 does not allow surrogates, so this three-byte form is refused although its bit pattern
  // is well formed.
  EXPECT_FALSE(json_write::append_string(out, "\xed\xa0\x80"));  // a surrogate
}

}  // namespace
}  // namespace json_forms
