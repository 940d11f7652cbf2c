/*
 * Runs the argument readers and resolve_target_repos on small literal inputs. The reader tests
 * parse JSON text into a node, decode it, and check either the value or the failure message. Where
 * only a fragment of the message is searched for, the wording around it may change without
 * breaking the test.
 */
#include "core/args/variants.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using json_strict::Node;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Text that does not
// parse marks the test as failed, and the empty node lets the remaining cases run.
Node parse(const std::string& text) {
  auto n = json_strict::parse(text);
  EXPECT_TRUE(n) << text;
  return n ? *n : Node{};
}

// Reads text with the reader; answers "ok" or the failure's message.
template <class F>
std::string outcome(F read, const std::string& text) {
  auto v = read(parse(text));
  return v ? "ok" : v.error().message;
}

TEST(ArgumentVariants, BranchAction) {
  // The lambda supplies the default ctx: outcome calls its reader with one argument, and a
  // function pointer would not carry the default.
  auto value = [](const Node& n) { return args::read_branch_action(n); };
  // The tag stands after another member here, and the unknown key is passed over.
  auto a = args::read_branch_action(parse(R"({"branch":"b","mode":"use_existing","extra":1})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (engine::BranchAction{engine::BranchAction::Mode::UseExisting, "b", ""}));
  auto arr = args::read_branch_action(parse(R"(["create_new","b","main"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (engine::BranchAction{engine::BranchAction::Mode::CreateNew, "b", "main"}));

  // Each input is paired with a fragment its message must contain. The two last arrays miss the
  // length by one in each direction: create_new needs two elements after the tag, use_existing
  // takes just one.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"mode":"create_new","branch":"b"})", "missing field `base`"},
      {R"({"mode":"Create_New","branch":"b"})", "unknown variant `Create_New`, expected `use_existing` or `create_new`"},
      {R"({"mode":"use_existing","mode":"use_existing","branch":"b"})", "duplicate field `mode`"},
      {R"({"branch":"b"})", "missing field `mode`"},
      {R"({"mode":"use_existing","branch":"b","branch":"c"})", "duplicate field `branch`"},
      {R"({"mode":1,"branch":"b","base":"m"})", "invalid type"},
      {R"("use_existing")", "invalid type"},
      {"[]", "missing field `mode`"},
      {R"(["create_new","b"])", "invalid length"},
      {R"(["use_existing","b","extra"])", "invalid length"},
  };
  for (const auto& [text, message] : failures)
    EXPECT_NE(outcome(value, text).find(message), std::string::npos) << text << " -> " << outcome(value, text);
}

TEST(ArgumentVariants, WorkflowRepoMode) {
  auto read = [](const Node& n) { return args::read_workflow_repo_mode(n); };
  // These cover an absent and a null divergence_resolution, the index tag and the empty-object
  // unit inside create, a stray branch_action that move_existing never decodes, and an array that
  // stops before the optional last field.
  for (const char* ok : {
           R"({"mode":"create","branch_action":{"mode":"use_existing","branch":"b"},"fetch_first":true})",
           R"({"mode":"create","branch_action":{"mode":"use_existing","branch":"b"},"fetch_first":true,"divergence_resolution":null})",
           R"({"mode":"create","branch_action":{"mode":1,"branch":"b","base":"m"},"fetch_first":false,"divergence_resolution":{"keep_local":{}}})",
           R"({"mode":"move_existing","current_path":"/p","branch":"b","branch_action":{"bogus":true}})",
           R"(["create",["use_existing","b"],true])",
       })
    EXPECT_EQ(outcome(read, ok), "ok") << ok;
  // Checks where the values land, not just that they are accepted: index 1 must become CreateNew.
  auto m = args::read_workflow_repo_mode(
      parse(R"({"mode":"create","branch_action":{"mode":1,"branch":"b","base":"m"},"fetch_first":false,"divergence_resolution":"reset_to_remote"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->branch_action.mode, engine::BranchAction::Mode::CreateNew);
  EXPECT_EQ(m->divergence_resolution, engine::DivergenceResolution::ResetToRemote);
  EXPECT_NE(outcome(read, R"({"mode":"create","branch_action":{"mode":"use_existing","branch":"b"}})").find("missing field `fetch_first`"),
            std::string::npos);
  // Two branch modes exist, so 2 is the first index out of range.
  EXPECT_NE(outcome(read, R"({"mode":"create","branch_action":{"mode":2,"branch":"b"},"fetch_first":true})").find("invalid value"),
            std::string::npos);
  // Outside a workflow mode the index form is refused.
  EXPECT_NE(outcome([](const Node& n) { return args::read_branch_action(n); }, R"({"mode":1,"branch":"b","base":"m"})")
                .find("invalid type"),
            std::string::npos);
}

TEST(ArgumentVariants, PlainNamesAndPreviewSource) {
  auto sync = [](const Node& n) { return args::read_sync_resolution(n); };
  EXPECT_EQ(outcome(sync, R"("keep_base")"), "ok");
  EXPECT_EQ(outcome(sync, R"({"revert_to_previous":null})"), "ok");
  // Without a variant around it, neither 1 nor {} is a unit value.
  EXPECT_NE(outcome(sync, R"({"revert_to_previous":1})"), "ok");
  EXPECT_NE(outcome(sync, R"({"revert_to_previous":{}})"), "ok");
  // Both names are known, so it is the count of keys that fails.
  EXPECT_NE(outcome(sync, R"({"revert_to_previous":null,"keep_base":null})").find("invalid value"), std::string::npos);
  EXPECT_NE(outcome(sync, "3").find("invalid type"), std::string::npos);
  EXPECT_EQ(outcome(sync, R"("Keep_base")"), "unknown variant `Keep_base`, expected `keep_base` or `revert_to_previous`");

  auto preview = [](const Node& n) { return args::read_preview_source(n); };
  // recommended has no fields, so the path sent with it is ignored and the result's path stays
  // empty.
  auto rec = args::read_preview_source(parse(R"({"path":"/x","kind":"recommended"})"));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->kind, args::PreviewSource::Kind::Recommended);
  EXPECT_TRUE(rec->path.empty());
  EXPECT_NE(outcome(preview, R"({"kind":"file"})").find("missing field `path`"), std::string::npos);
  // The array form is equally lenient: elements after a tag without fields are not looked at.
  EXPECT_EQ(outcome(preview, R"(["dark_diffs",1,2])"), "ok");
}

TEST(ArgumentVariants, ConfiguratorTargetsMatchIgnoringAsciiCase) {
  struct Repo {
    std::string name;
    std::filesystem::path path;
  };
  // The first two names are equal once lowered, so settings order decides and "/b" must not
  // appear.
  const std::vector<Repo> repos = {{"repo", "/a"}, {"REPO", "/b"}, {"Ärger", "/c"}, {"other", "/d"}};
  EXPECT_EQ(args::resolve_target_repos({"Repo", "missing", "other"}, repos),
            (std::vector<std::filesystem::path>{"/a", "/d"}));
  // Only A-Z are folded. Ä and ä are different bytes, so this target finds nothing, while the
  // exact spelling below does.
  EXPECT_TRUE(args::resolve_target_repos({"ärger"}, repos).empty());
  EXPECT_EQ(args::resolve_target_repos({"Ärger"}, repos), std::vector<std::filesystem::path>{"/c"});
}

}  // namespace
