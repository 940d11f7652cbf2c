// The settings record in JSON for the web interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/state/app_state_json.h"

namespace state {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Parsing goes through nlohmann::json, which sorts object keys, so the reader sees maps in
// ascending key order. Text that is not JSON throws here and never reaches the reader.
std::expected<AppState, std::string> read(std::string_view text) { return app_state_from_json(json::parse(text)); }

// Uses EXPECT, as ASSERT needs a function returning void. After a failure it returns an empty
// string, so the caller's comparison fails as well. error() is evaluated only for the failure
// message, since reading it from a successful result is undefined.
std::string to_json(const AppState& s) {
  auto text = app_state_to_json(s);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// Compares the whole text, which fixes key names and order as well as values: a new field or a
// changed default has to be entered here too. Empty lists stand as [] and empty maps as {}, not as
// null.
TEST(StateJson, DefaultRecordText) {
  EXPECT_EQ(to_json(default_app_state()),
            R"({"schema_version":1,"revision":0,"root":"","repos":[],"recent":{},"reveal_worktree_in_explorer":true,)"
            R"("locale":"es","tour_seen":false,"default_ide":"code",)"
            R"("tortoisegit_path":"C:\\Program Files\\TortoiseGit\\bin\\TortoiseGitProc.exe",)"
            R"("pre_trust_claude_workspace":true,"policy_overrides_enabled":true,"clean_guard_mode":"keep_going",)"
            R"("clean_stall_timeout_min":5,"clean_parallel_deletes":8,)"
            R"("configurators":{"remembered_inputs":{},"credentials_files":{}},)"
            R"("workflows":{"appearance":{},"order":[],"last_type_id":null,"last_pull_strategy":null},)"
            R"("repo_modes":{"modes":[],"active_id":null},"config_packs_migration_seen":false})");
}

TEST(StateJson, RepositoryRecordText) {
  AppState s;
  RepoEntry r;
  r.name = "a\"b";
  r.path = "/r/ñ";
  r.worktree_alias_templates = {{"feat-{n}", std::nullopt}, {"fix", "red"}};
  r.worktree_appearance.insert_or_assign("w1", WorktreeAppearance{});
  // w1 has nothing set and is written with null for title and color; only w2 shows pr_url.
  r.worktree_appearance.insert_or_assign("w2", WorktreeAppearance{"T", "c", "https://x/1"});
  r.commands = {{"b", "Build", "make\tall", CommandCategory::Debug}};
  r.previous_paths = {"/old"};
  s.repos.push_back(r);
  // Inserted out of alphabetical order: the writer keeps zeta first, the reader returns alpha
  // first.
  s.recent.insert_or_assign("zeta", RepoRecent{});
  s.recent.insert_or_assign("alpha", RepoRecent{std::nullopt, "dev"});
  s.locale = std::string("\x01\x7f/\xe2\x80\xa8", 6);
  const std::string text = to_json(s);
  EXPECT_THAT(text, HasSubstr(R"("repos":[{"name":"a\"b","path":"/r/ñ","enabled":true,"base_branch_favorites":[],)"
                              R"("worktree_alias_templates":[{"pattern":"feat-{n}","default_color":null},)"
                              R"({"pattern":"fix","default_color":"red"}],"worktree_order":[],)"
                              R"("worktree_appearance":{"w1":{"title":null,"color":null},)"
                              R"("w2":{"title":"T","color":"c","pr_url":"https://x/1"}},)"
                              R"("commands":[{"id":"b","name":"Build","command":"make\tall","category":"debug"}],)"
                              R"("hidden_builtins":[],"hidden_builtin_favorites":[],"custom_excludes":[],)"
                              R"("hidden_builtin_excludes":[],"collapsed":false,)"
                              R"("clean_rules":{"always_delete":[],"never_touch":[]},)"
                              R"("appearance":{"letters":null,"color":null,"text_color":null,"fill":null},)"
                              R"("previous_paths":["/old"]}])"));
  EXPECT_THAT(text, HasSubstr(R"("recent":{"zeta":{},"alpha":{"last_branch_base":"dev"}})"));
  EXPECT_THAT(text, HasSubstr("\"locale\":\"\\u0001\x7f/\xe2\x80\xa8\""));
  auto back = read(text);
  ASSERT_TRUE(back) << back.error();
  // Maps come back in ascending key order; everything else as written.
  AppState expected = s;
  // Equality of OrderedMap covers the order of entries, so recent has to be rebuilt in ascending
  // order. worktree_appearance needs no change, as w1 and w2 are already sorted.
  expected.recent = OrderedMap<RepoRecent>{{"alpha", RepoRecent{std::nullopt, "dev"}}, {"zeta", RepoRecent{}}};
  EXPECT_EQ(*back, expected);
}

TEST(StateJson, RepoCommandsText) {
  // The x shows that the array is appended and earlier text is kept.
  std::string out = "x";
  ASSERT_TRUE(serialize_repo_commands(out, {{"b", "Build", "make", CommandCategory::General}, {"d", "D", "gdb", CommandCategory::Debug}}));
  EXPECT_EQ(out, R"(x[{"id":"b","name":"Build","command":"make","category":"general"},)"
                 R"({"id":"d","name":"D","command":"gdb","category":"debug"}])");
  // The byte 0xff cannot occur in UTF-8, so dump() throws and the function turns the exception
  // into an error.
  EXPECT_FALSE(serialize_repo_commands(out, {{"\xff", "n", "c", CommandCategory::General}}));
}

TEST(StateJson, InvalidPathFailsTheWriter) {
  AppState s;
  // 0xc0 alone is not UTF-8. The path sits in a map inside configurators, so the test also covers
  // a failure raised below the top level of the record.
  s.configurators.credentials_files.insert_or_assign("c", std::filesystem::path("/x/\xc0"));
  auto text = app_state_to_json(s);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

// Each case has to be read successfully and is then examined by its own check. The table covers
// missing and unknown keys, the array forms, null texts and the largest 64-bit revision,
// 18446744073709551615.
TEST(StateJson, ReaderDefaultsAndForms) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const AppState&)> check;
  };
  const Case cases[] = {
      {"only schema", R"({"schema_version":1})", [](const AppState& s) { EXPECT_EQ(s, default_app_state()); }},
      {"no revision", R"({"schema_version":1,"locale":"en"})",
       [](const AppState& s) {
         EXPECT_EQ(s.revision, 0u);
         EXPECT_EQ(s.locale, "en");
       }},
      {"unknown keys dropped", R"({"schema_version":1,"x":[1],"repos":[{"name":"a","path":"/p","odd":{}}],"workflows":{"q":1}})",
       [](const AppState& s) { EXPECT_EQ(s.repos.at(0).name, "a"); }},
      {"empty repos", R"({"schema_version":1,"repos":[]})", [](const AppState& s) { EXPECT_TRUE(s.repos.empty()); }},
      {"repo as array", R"({"schema_version":1,"repos":[["a","/p"]]})",
       [](const AppState& s) {
         // Two items fill the required name and path; comparing with a fresh RepoEntry shows that
         // the other fields kept their defaults.
         RepoEntry e;
         e.name = "a";
         e.path = "/p";
         EXPECT_EQ(s.repos.at(0), e);
       }},
      {"record as array", R"([1, 9, "/root"])",
       [](const AppState& s) {
         // Items go by the order of the field table: 1 is schema_version, 9 is revision and the
         // text is root.
         EXPECT_EQ(s.revision, 9u);
         EXPECT_EQ(s.root, std::filesystem::path("/root"));
       }},
      {"choice as object", R"({"schema_version":1,"clean_guard_mode":{"stop_if_throttled":null}})",
       [](const AppState& s) { EXPECT_EQ(s.clean_guard_mode, CleanGuardMode::StopIfThrottled); }},
      {"command category", R"({"schema_version":1,"repos":[{"name":"a","path":"/p","commands":[{"id":"i","name":"n","command":"c"},["j","m","d","debug"]]}]})",
       [](const AppState& s) {
         // The sizes are asserted before the unchecked indexing below. ASSERT leaves only the
         // lambda, not the test, so the loop goes on to the next case.
         ASSERT_EQ(s.repos.size(), 1u);
         ASSERT_EQ(s.repos[0].commands.size(), 2u);
         EXPECT_EQ(s.repos[0].commands[0].category, CommandCategory::General);
         EXPECT_EQ(s.repos[0].commands[1].category, CommandCategory::Debug);
       }},
      {"template forms", R"({"schema_version":1,"repos":[{"name":"a","path":"/p","worktree_alias_templates":["x",{"pattern":"y","default_color":"red"},["z"]]}]})",
       [](const AppState& s) {
         ASSERT_EQ(s.repos.size(), 1u);
         EXPECT_EQ(s.repos[0].worktree_alias_templates,
                   (std::vector<AliasTemplate>{{"x", std::nullopt}, {"y", "red"}, {"z", std::nullopt}}));
       }},
      {"null optionals", R"({"schema_version":1,"repo_modes":{"active_id":null},"workflows":{"last_type_id":null}})",
       [](const AppState& s) { EXPECT_FALSE(s.repo_modes.active_id || s.workflows.last_type_id); }},
      {"appearance without title", R"({"schema_version":1,"workflows":{"appearance":{"w":{"color":"b"}}}})",
       [](const AppState& s) {
         EXPECT_EQ(*s.workflows.appearance.find("w"), (WorktreeAppearance{std::nullopt, "b", std::nullopt}));
       }},
      {"out of range clean setting is read", R"({"schema_version":1,"clean_parallel_deletes":99})",
       [](const AppState& s) { EXPECT_EQ(s.clean_parallel_deletes, 99u); }},
      {"wide revision", R"({"schema_version":1,"revision":18446744073709551615})",
       [](const AppState& s) { EXPECT_EQ(s.revision, 18446744073709551615u); }},
      {"maps sorted", R"({"schema_version":1,"configurators":{"remembered_inputs":{"z":{"b":"1","a":"2"},"a":{}},"credentials_files":{"y":"/y","b":"/b"}}})",
       [](const AppState& s) {
         // In the text z comes before a, but the entries are sorted at both levels; y and b
         // likewise.
         EXPECT_EQ(s.configurators.remembered_inputs.entries()[0].first, "a");
         EXPECT_EQ(s.configurators.remembered_inputs.find("z")->entries()[0].first, "a");
         EXPECT_EQ(s.configurators.credentials_files.entries()[0].first, "b");
       }},
  };
  // The name is printed with the error to tell which case was refused. ASSERT ends the whole test
  // there, since *s is undefined without a value.
  for (const auto& c : cases) {
    auto s = read(c.json);
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    c.check(*s);
  }
}

TEST(StateJson, ReaderRefusals) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Beside wrong types, the table covers the ends of ranges and lengths: 4294967296 is one more
  // than a u32 holds, a repository array of 1 item lacks the required path, and one of 17 exceeds
  // the 16 fields. A repository given as {} reports name, the first required field of its table.
  const Case cases[] = {
      {R"({})", "missing field `schema_version`"},
      {R"({"schema_version":null})", "invalid type: null, expected u32"},
      {R"({"schema_version":1,"repos":null})", "invalid type: null, expected a sequence"},
      {R"({"schema_version":1,"recent":null})", "invalid type: null, expected a map"},
      {R"({"schema_version":1,"recent":[]})", "invalid type: sequence, expected a map"},
      {R"({"schema_version":1,"workflows":null})", "invalid type: null, expected struct WorkflowsState"},
      {R"({"schema_version":1,"tour_seen":null})", "invalid type: null, expected a boolean"},
      {R"({"schema_version":1,"tour_seen":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"schema_version":1,"locale":null})", "invalid type: null, expected a string"},
      {R"({"schema_version":1,"root":null})", "invalid type: null, expected a string"},
      {R"({"schema_version":1,"clean_parallel_deletes":8.0})", "invalid type: floating point `8.0`, expected u32"},
      {R"({"schema_version":1,"clean_parallel_deletes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":1,"clean_parallel_deletes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version":1,"clean_parallel_deletes":"8"})", "invalid type: string \"8\", expected u32"},
      {R"({"schema_version":1,"clean_guard_mode":"Keep_going"})",
       "unknown variant `Keep_going`, expected `keep_going` or `stop_if_throttled`"},
      {R"({"schema_version":1,"clean_guard_mode":{"stop_if_throttled":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"schema_version":1,"clean_guard_mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"schema_version":1,"clean_guard_mode":{"keep_going":null,"stop_if_throttled":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"schema_version":1,"clean_guard_mode":{"slow":null}})", "unknown variant `slow`"},
      {R"({"schema_version":1,"clean_guard_mode":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"schema_version":1,"repos":[{"name":"a"}]})", "missing field `path`"},
      {R"({"schema_version":1,"repos":[{}]})", "missing field `name`"},
      {R"({"schema_version":1,"repos":[["a"]]})", "invalid length 1, expected struct RepoEntry with 16 elements"},
      {R"({"schema_version":1,"repos":[["a","/p",true,[],[],[],{},[],[],[],[],[],false,{},{},[],"extra"]]})",
       "invalid length 17, expected fewer elements in array"},
      {R"({"schema_version":1,"repo_modes":{"modes":[{"name":"n"}]}})", "missing field `id`"},
      {R"({"schema_version":1,"repos":[{"name":"a","path":"/p","commands":[{"id":"i","name":"n"}]}]})",
       "missing field `command`"},
      {R"({"schema_version":1,"repos":[{"name":"a","path":"/p","worktree_alias_templates":[{"default_color":"r"}]}]})",
       "data did not match any variant of untagged enum AliasTemplateInput"},
      {R"({"schema_version":1,"repos":[{"name":"a","path":"/p","worktree_alias_templates":[null]}]})",
       "data did not match any variant of untagged enum AliasTemplateInput"},
  };
  for (const auto& c : cases) {
    auto s = read(c.json);
    ASSERT_FALSE(s) << c.json;
    // Only the start is compared, because the error may go on with further text, such as the
    // position.
    EXPECT_THAT(s.error(), StartsWith(c.message)) << c.json;
  }
}

// The nesting sits under x, a key no field takes: depth is checked for the whole value, not just
// for the parts that are kept.
TEST(StateJson, DeepValueIsRefused) {
  json deep = json::array();
  json* cur = &deep;
  // Each round puts an empty array inside the innermost one and steps into it, ending 300 levels
  // below deep. The pointers stay valid because each array gets just one element.
  for (int i = 0; i < 300; ++i) {
    cur->push_back(json::array());
    cur = &(*cur)[0];
  }
  // A braced list made up of pairs that start with a string becomes a JSON object here, not an
  // array of arrays.
  json root = {{"schema_version", 1}, {"x", deep}};
  auto s = app_state_from_json(root);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error(), HasSubstr("recursion limit exceeded"));
}

}  // namespace
}  // namespace state
