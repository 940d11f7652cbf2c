// Reading and writing the YAML form of the settings record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/state/storage.h"
#include "core/state/yaml_doc.h"
#include "core/state/yaml_read.h"
#include "core/state/yaml_write.h"
#include "core/text/utf8.h"

namespace state {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The path is fixed because it comes back in the error's context, which RefusedDocuments compares
// with "parseando state /data/state.yaml".
errors::Result<AppState> parse(std::string_view text) { return parse_state_yaml("/data/state.yaml", text); }

// Gives a marker text when there is no YAML cause to show, so it can be streamed into an assertion
// message whether the parse succeeded or failed. The error is looked at only after the success
// case has returned.
std::string cause_of(const errors::Result<AppState>& r) {
  if (r) return "<parsed>";
  const auto* y = r.error().get<errors::Yaml>();
  return y ? y->cause : "<not a yaml error>";
}

// EXPECT is used because ASSERT returns without a value, which does not compile in a function that
// returns a string. A failed write is recorded and gives an empty text, so the calling test goes
// on to its own checks.
std::string write(const AppState& s) {
  auto text = app_state_to_yaml(s);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// On a refused text the failure message carries both the cause and the YAML that was written. The
// default-constructed record handed back keeps the caller from dereferencing a failed result.
AppState round_trip(const AppState& s) {
  auto back = parse(write(s));
  EXPECT_TRUE(back) << cause_of(back) << "\n" << write(s);
  return back ? *back : AppState{};
}

// schema_version is the one top-level key this text gives, so each value checked below must come
// from the defaults. The literals repeat the values on purpose: comparing with default_app_state()
// alone would still pass if a default changed.
TEST(StateYaml, OnlySchemaVersionReadsAsTheDefaults) {
  auto s = parse("schema_version: 1\n");
  ASSERT_TRUE(s) << cause_of(s);
  EXPECT_EQ(*s, default_app_state());
  EXPECT_EQ(s->revision, 0u);
  EXPECT_EQ(s->locale, "es");
  EXPECT_EQ(s->default_ide, "code");
  EXPECT_EQ(s->tortoisegit_path, "C:\\Program Files\\TortoiseGit\\bin\\TortoiseGitProc.exe");
  // The length catches a wrong number of backslashes: the path has four separators, each one
  // character, and 52 characters in total.
  EXPECT_EQ(s->tortoisegit_path.size(), 52u);
  EXPECT_TRUE(s->reveal_worktree_in_explorer && s->pre_trust_claude_workspace && s->policy_overrides_enabled);
  EXPECT_FALSE(s->tour_seen || s->config_packs_migration_seen);
  EXPECT_EQ(s->clean_guard_mode, CleanGuardMode::KeepGoing);
  EXPECT_EQ(s->clean_stall_timeout_min, 5u);
  EXPECT_EQ(s->clean_parallel_deletes, 8u);
}

// One document that must be refused, with the message it must give.
struct FailCase {
  const char* name;
  const char* yaml;
  const char* message;  // the start of the cause
};

TEST(StateYaml, RefusedDocuments) {
  // The expected causes also fix how a place is named, as in repos[0].commands[0].category, and
  // which missing field is reported when two are absent: id before name for a mode, name before
  // path for a repo. The numeric limits are tested one past the largest value: 4294967296 is 2^32
  // and 18446744073709551616 is 2^64.
  const FailCase cases[] = {
      {"empty text", "", "missing field `schema_version`"},
      {"only comments", "# nothing\n\n", "missing field `schema_version`"},
      {"empty mapping", "{}\n", "missing field `schema_version`"},
      {"empty document node", "---\n", "missing field `schema_version`"},
      {"no schema_version", "revision: 3\n", "missing field `schema_version`"},
      {"two documents", "schema_version: 1\n---\nschema_version: 1\n", "deserializing from YAML containing more than one document"},
      {"duplicate record key", "schema_version: 1\nlocale: es\nlocale: es\n", "duplicate field `locale`"},
      {"quoted number", "schema_version: 1\nclean_stall_timeout_min: '5'\n",
       "clean_stall_timeout_min: invalid type: string \"5\", expected u32"},
      {"leading zero", "schema_version: 1\nclean_stall_timeout_min: 05\n", "clean_stall_timeout_min: invalid type"},
      {"negative", "schema_version: 1\nclean_stall_timeout_min: -1\n",
       "clean_stall_timeout_min: invalid type: integer `-1`, expected u32"},
      {"too large for u32", "schema_version: 1\nclean_parallel_deletes: 4294967296\n",
       "clean_parallel_deletes: invalid value: integer `4294967296`, expected u32"},
      {"too large for u64", "schema_version: 1\nrevision: 18446744073709551616\n", "revision: invalid value"},
      {"sign after prefix", "schema_version: 1\nrevision: 0x-1\n", "revision: invalid type"},
      {"yes is no boolean", "schema_version: 1\ntour_seen: yes\n", "tour_seen: invalid type: string \"yes\", expected a boolean"},
      {"quoted boolean", "schema_version: 1\ntour_seen: 'true'\n", "tour_seen: invalid type"},
      {"one is no boolean", "schema_version: 1\ntour_seen: 1\n", "tour_seen: invalid type: integer `1`, expected a boolean"},
      {"section as null", "schema_version: 1\nworkflows: ~\n", "workflows: invalid type: unit value, expected struct WorkflowsState"},
      {"list as text", "schema_version: 1\nrepos: x\n", "repos: invalid type: string \"x\", expected a sequence"},
      {"map as list", "schema_version: 1\nrecent: []\n", "recent: invalid type: sequence, expected a map"},
      {"enum case", "schema_version: 1\nclean_guard_mode: Keep_going\n",
       "clean_guard_mode: unknown variant `Keep_going`, expected `keep_going` or `stop_if_throttled`"},
      {"enum unknown", "schema_version: 1\nclean_guard_mode: slow\n",
       "clean_guard_mode: unknown variant `slow`, expected `keep_going` or `stop_if_throttled`"},
      {"mode without name", "schema_version: 1\nrepo_modes:\n  modes:\n  - id: a\n", "repo_modes.modes[0]: missing field `name`"},
      {"mode without both", "schema_version: 1\nrepo_modes:\n  modes:\n  - repos: []\n", "repo_modes.modes[0]: missing field `id`"},
      {"repo without path", "schema_version: 1\nrepos:\n- name: a\n", "repos[0]: missing field `path`"},
      {"repo without both", "schema_version: 1\nrepos:\n- enabled: true\n", "repos[0]: missing field `name`"},
      {"repo name twice", "schema_version: 1\nrepos:\n- name: a\n  name: b\n  path: /p\n", "repos[0]: duplicate field `name`"},
      {"command without command", "schema_version: 1\nrepos:\n- name: a\n  path: /p\n  commands:\n  - id: x\n    name: y\n",
       "repos[0].commands[0]: missing field `command`"},
      {"command category", "schema_version: 1\nrepos:\n- name: a\n  path: /p\n  commands:\n  - {id: x, name: y, command: z, category: Debug}\n",
       "repos[0].commands[0].category: unknown variant `Debug`, expected `general` or `debug`"},
      {"template mapping without pattern",
       "schema_version: 1\nrepos:\n- name: a\n  path: /p\n  worktree_alias_templates:\n  - default_color: red\n",
       "repos[0].worktree_alias_templates[0]: data did not match any variant of untagged enum AliasTemplateInput"},
      {"template list of three",
       "schema_version: 1\nrepos:\n- name: a\n  path: /p\n  worktree_alias_templates:\n  - [a, b, c]\n",
       "repos[0].worktree_alias_templates[0]: data did not match any variant of untagged enum AliasTemplateInput"},
      {"text as mapping", "schema_version: 1\nlocale: {a: b}\n", "locale: invalid type: map, expected a string"},
      {"malformed yaml", "schema_version: 1\n  locale: [\n", "mapping values are not allowed"},
      {"unknown alias", "schema_version: *nope\n", "unknown anchor nope"},
  };
  // ASSERT is used for the two checks that guard a later access: a parsed document has no error to
  // inspect, and an error of another kind gives a null pointer. Either one ends the whole table at
  // that case, while the EXPECT checks let the remaining cases run.
  for (const auto& c : cases) {
    auto r = parse(c.yaml);
    ASSERT_FALSE(r) << c.name;
    const auto* y = r.error().get<errors::Yaml>();
    ASSERT_NE(y, nullptr) << c.name;
    EXPECT_EQ(y->context, "parseando state /data/state.yaml") << c.name;
    EXPECT_THAT(y->cause, StartsWith(c.message)) << c.name;
  }
}

// Lines and columns count from 1. A duplicate is reported at its second occurrence, here the third
// line, and a missing field at the start of the document, even when the text is empty.
TEST(StateYaml, MessagesCarryThePosition) {
  EXPECT_EQ(cause_of(parse("schema_version: 1\nlocale: a\nlocale: b\n")), "duplicate field `locale` at line 3 column 1");
  EXPECT_EQ(cause_of(parse("")), "missing field `schema_version` at line 1 column 1");
}

TEST(StateYaml, ValueForms) {
  // A fragment that must be accepted, and a check on the record read from it. The fragment leaves
  // out schema_version and the final line feed, which the loop below adds.
  struct Case {
    const char* name;
    const char* yaml;
    std::function<void(const AppState&)> check;
  };
  // The same scalar can read differently by field type: a bare ~ is the text "~" for locale but an
  // absent value for active_id. Quoting takes the null meaning away, so 'null' gives the text
  // "null" and '' gives an empty text that is still present.
  const Case cases[] = {
      {"hex number", "clean_stall_timeout_min: 0x10", [](const AppState& s) { EXPECT_EQ(s.clean_stall_timeout_min, 16u); }},
      {"octal and binary", "clean_stall_timeout_min: 0o17\nclean_parallel_deletes: +0b101",
       [](const AppState& s) {
         // Octal 17 is 1 * 8 + 7 = 15.
         EXPECT_EQ(s.clean_stall_timeout_min, 15u);
         // Binary 101 is 4 + 1 = 5, and the leading plus sign is accepted.
         EXPECT_EQ(s.clean_parallel_deletes, 5u);
       }},
      {"zero", "clean_stall_timeout_min: 0", [](const AppState& s) { EXPECT_EQ(s.clean_stall_timeout_min, 0u); }},
      {"wide revision", "revision: 4294967296", [](const AppState& s) { EXPECT_EQ(s.revision, 4294967296u); }},
      {"tagged int literal", "revision: !!int |-\n  42", [](const AppState& s) { EXPECT_EQ(s.revision, 42u); }},
      {"True", "tour_seen: True", [](const AppState& s) { EXPECT_TRUE(s.tour_seen); }},
      {"FALSE", "reveal_worktree_in_explorer: FALSE", [](const AppState& s) { EXPECT_FALSE(s.reveal_worktree_in_explorer); }},
      {"tagged bool literal", "tour_seen: !!bool |-\n  true", [](const AppState& s) { EXPECT_TRUE(s.tour_seen); }},
      {"empty text", "locale:", [](const AppState& s) { EXPECT_EQ(s.locale, ""); }},
      {"tilde text", "locale: ~", [](const AppState& s) { EXPECT_EQ(s.locale, "~"); }},
      {"number text", "locale: 5", [](const AppState& s) { EXPECT_EQ(s.locale, "5"); }},
      {"empty section", "workflows:", [](const AppState& s) { EXPECT_EQ(s.workflows, WorkflowsState{}); }},
      {"active id empty", "repo_modes:\n  active_id:", [](const AppState& s) { EXPECT_FALSE(s.repo_modes.active_id); }},
      {"active id tilde", "repo_modes:\n  active_id: ~", [](const AppState& s) { EXPECT_FALSE(s.repo_modes.active_id); }},
      {"active id null", "repo_modes:\n  active_id: null", [](const AppState& s) { EXPECT_FALSE(s.repo_modes.active_id); }},
      {"active id tagged null", "repo_modes:\n  active_id: !!null x", [](const AppState& s) { EXPECT_FALSE(s.repo_modes.active_id); }},
      {"active id quoted empty", "repo_modes:\n  active_id: ''",
       [](const AppState& s) { EXPECT_EQ(s.repo_modes.active_id, std::optional<std::string>("")); }},
      {"active id quoted null", "repo_modes:\n  active_id: 'null'",
       [](const AppState& s) { EXPECT_EQ(s.repo_modes.active_id, std::optional<std::string>("null")); }},
      {"stop_if_throttled", "clean_guard_mode: stop_if_throttled",
       [](const AppState& s) { EXPECT_EQ(s.clean_guard_mode, CleanGuardMode::StopIfThrottled); }},
      {"free pull strategy", "workflows:\n  last_pull_strategy: rebase",
       [](const AppState& s) { EXPECT_EQ(s.workflows.last_pull_strategy, std::optional<std::string>("rebase")); }},
      {"mode without repos", "repo_modes:\n  modes:\n  - id: a\n    name: A",
       [](const AppState& s) {
         // The size is asserted before indexing, so a wrong count ends the check instead of
         // reading past the end of the vector.
         ASSERT_EQ(s.repo_modes.modes.size(), 1u);
         EXPECT_TRUE(s.repo_modes.modes[0].repos.empty());
       }},
      {"unknown keys at every level", "extra: [1, {a: b}]\nworkflows:\n  odd: 1\nrepo_modes:\n  modes:\n  - {id: a, name: A, x: y}",
       [](const AppState& s) { EXPECT_EQ(s.repo_modes.modes[0].id, "a"); }},
      {"repeated map key keeps first position, last value",
       "recent:\n  a: {last_template: one}\n  b: {}\n  a: {last_template: two}",
       [](const AppState& s) {
         // Keys of a data map may repeat, unlike record fields, where RefusedDocuments expects
         // "duplicate field". The second "a" replaces the value of the first but keeps its place
         // before "b", so two entries remain.
         ASSERT_EQ(s.recent.size(), 2u);
         EXPECT_EQ(s.recent.entries()[0].first, "a");
         EXPECT_EQ(s.recent.entries()[0].second.last_template, std::optional<std::string>("two"));
         EXPECT_EQ(s.recent.entries()[1].first, "b");
       }},
      {"alias", "root: &r /work\nrepos:\n- name: x\n  path: *r",
       [](const AppState& s) {
         // The anchor is set on root and used in a repo's path, so an alias must resolve across
         // different parts of the document.
         ASSERT_EQ(s.repos.size(), 1u);
         EXPECT_EQ(s.repos[0].path, std::filesystem::path("/work"));
       }},
      {"minimal repo", "repos:\n- name: a\n  path: /p",
       [](const AppState& s) {
         // Comparing with an entry that sets just name and path covers the remaining fields at
         // once, as they keep the struct's own defaults.
         RepoEntry expected;
         expected.name = "a";
         expected.path = "/p";
         EXPECT_EQ(s.repos.at(0), expected);
         // The comparison above would still pass if the struct and the reader shared a wrong
         // default, so two of the defaults are checked by value.
         EXPECT_TRUE(expected.enabled);
         EXPECT_FALSE(expected.collapsed);
       }},
      {"alias template forms", "repos:\n- name: a\n  path: /p\n  worktree_alias_templates:\n  - feat-{n}\n  - {pattern: 'fix-{n}', default_color: red}\n  - [one]\n  - [two, blue]",
       [](const AppState& s) {
         // The four accepted spellings are a plain text, a mapping, a list of one and a list of
         // two. A text or a one-item list leaves the colour absent, and a list of three is refused
         // in RefusedDocuments.
         ASSERT_EQ(s.repos.size(), 1u);
         const auto& t = s.repos[0].worktree_alias_templates;
         ASSERT_EQ(t.size(), 4u);
         EXPECT_EQ(t[0], (AliasTemplate{"feat-{n}", std::nullopt}));
         EXPECT_EQ(t[1], (AliasTemplate{"fix-{n}", "red"}));
         EXPECT_EQ(t[2], (AliasTemplate{"one", std::nullopt}));
         EXPECT_EQ(t[3], (AliasTemplate{"two", "blue"}));
       }},
      {"command category", "repos:\n- name: a\n  path: /p\n  commands:\n  - {id: b, name: B, command: make}\n  - {id: t, name: T, command: test, category: debug}",
       [](const AppState& s) {
         ASSERT_EQ(s.repos.size(), 1u);
         ASSERT_EQ(s.repos[0].commands.size(), 2u);
         // The first command gives no category and must fall back to General.
         EXPECT_EQ(s.repos[0].commands[0].category, CommandCategory::General);
         EXPECT_EQ(s.repos[0].commands[1].category, CommandCategory::Debug);
       }},
      {"empty nested values", "repos:\n- name: a\n  path: /p\n  clean_rules:\n  appearance:\n  worktree_appearance:\n  commands:",
       [](const AppState& s) {
         // Keys with nothing after the colon are null in YAML. For these lists, maps and sections
         // that must read as empty or default, not as a type error.
         ASSERT_EQ(s.repos.size(), 1u);
         EXPECT_EQ(s.repos[0].clean_rules, CleanRules{});
       }},
  };
  for (const auto& c : cases) {
    // The required schema_version goes in front, so each fragment has to start at column 1 with a
    // top-level key.
    auto s = parse(std::string("schema_version: 1\n") + c.yaml + "\n");
    ASSERT_TRUE(s) << c.name << ": " << cause_of(s);
    c.check(*s);
  }
}

// Compares the whole document byte for byte, which fixes the field order, the indentation and the
// choice between null, an empty collection and an omitted key. A change to the writer's layout has
// to be made here as well.
TEST(StateYaml, WritesTheDocumentedLayout) {
  AppState s;
  s.revision = 7;
  s.root = "/work";
  RepoEntry r;
  r.name = "alpha";
  r.path = "/work/repos/alpha";
  // "123" has to come out quoted, because a bare 123 would be a number to a YAML reader, while
  // "main" stays plain.
  r.base_branch_favorites = {"main", "123"};
  r.worktree_alias_templates = {{"feat-{n}", std::nullopt}};
  // Title and pr_url are both absent, yet they differ in the output: title is written as null and
  // pr_url is left out.
  r.worktree_appearance.insert_or_assign("wt", WorktreeAppearance{std::nullopt, "red", std::nullopt});
  r.commands = {{"b", "Build", "make all", CommandCategory::Debug}};
  r.clean_rules.never_touch = {".env"};
  r.appearance.letters = "AL";
  s.repos.push_back(r);
  s.recent.insert_or_assign("alpha", RepoRecent{"feat-{n}", std::nullopt});
  // A recent entry with neither field set must appear as "beta: {}", so that the key itself
  // survives.
  s.recent.insert_or_assign("beta", RepoRecent{});
  s.locale = "";
  // The value has an inner line feed and none at the end, so it becomes a block headed "|-". Its
  // key stands at column 6, which puts the lines at column 8.
  s.configurators.remembered_inputs["cfg"].insert_or_assign("token_name", "line1\nline2");
  // Indexing alone inserts the key with an empty map, which must be written as "empty: {}".
  s.configurators.remembered_inputs["empty"];
  s.workflows.order = {"w1"};
  s.repo_modes.modes = {{"m", "Mode", {"alpha"}}};
  s.repo_modes.active_id = "m";
  EXPECT_EQ(write(s), R"(schema_version: 1
revision: 7
root: /work
repos:
- name: alpha
  path: /work/repos/alpha
  enabled: true
  base_branch_favorites:
  - main
  - '123'
  worktree_alias_templates:
  - pattern: feat-{n}
    default_color: null
  worktree_order: []
  worktree_appearance:
    wt:
      title: null
      color: red
  commands:
  - id: b
    name: Build
    command: make all
    category: debug
  hidden_builtins: []
  hidden_builtin_favorites: []
  custom_excludes: []
  hidden_builtin_excludes: []
  collapsed: false
  clean_rules:
    always_delete: []
    never_touch:
    - .env
  appearance:
    letters: AL
    color: null
    text_color: null
    fill: null
  previous_paths: []
recent:
  alpha:
    last_template: feat-{n}
  beta: {}
reveal_worktree_in_explorer: true
locale: ''
tour_seen: false
default_ide: code
tortoisegit_path: C:\Program Files\TortoiseGit\bin\TortoiseGitProc.exe
pre_trust_claude_workspace: true
policy_overrides_enabled: true
clean_guard_mode: keep_going
clean_stall_timeout_min: 5
clean_parallel_deletes: 8
configurators:
  remembered_inputs:
    cfg:
      token_name: |-
        line1
        line2
    empty: {}
  credentials_files: {}
workflows:
  appearance: {}
  order:
  - w1
  last_type_id: null
  last_pull_strategy: null
repo_modes:
  modes:
  - id: m
    name: Mode
    repos:
    - alpha
  active_id: m
config_packs_migration_seen: false
)");
  // The layout must also lose nothing when it is read back, including the empty locale and the
  // empty inner map.
  EXPECT_EQ(round_trip(s), s);
}

// Fixes which of the four notations a text gets, and that each notation reads back as the same
// text.
TEST(StateYaml, ScalarForms) {
  struct Case {
    std::string text;
    std::string written;  // the scalar as it follows "locale: "
  };
  // Block headers depend on both ends of the text. "a\nb" has no final line feed and gets "|-",
  // "a\n" has one and gets "|", and "a\n\n" has two and gets "|+". A leading space or line feed
  // adds the digit 2: " a\nb" starts with "|2-" and its first line has three spaces, two of
  // indentation and one of its own. The text with a NUL gives its length explicitly, since a C
  // string would end there.
  const Case cases[] = {
      {"es", "es"},
      {"", "''"},
      {"123", "'123'"},
      {"0123", "'0123'"},
      {"-5", "'-5'"},
      {"0x1F", "'0x1F'"},
      {"1.5", "'1.5'"},
      {"1e3", "'1e3'"},
      {".inf", "'.inf'"},
      {"true", "'true'"},
      {"False", "'False'"},
      {"null", "'null'"},
      {"~", "'~'"},
      {"yes", "yes"},
      {"no", "no"},
      {"feature/x-1", "feature/x-1"},
      {"C:\\Users\\me", "C:\\Users\\me"},
      {"ñandú 日本", "ñandú 日本"},
      {"#ff0000", "'#ff0000'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"a: b", "'a: b'"},
      {"key:", "'key:'"},
      {"-", "'-'"},
      {"- x", "'- x'"},
      {"-x", "-x"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"it's", "it's"},
      {"'q", "'''q'"},
      {"\"dq", "'\"dq'"},
      {"*star", "'*star'"},
      {"&amp", "'&amp'"},
      {"!tag", "'!tag'"},
      {"%x", "'%x'"},
      {"@x", "'@x'"},
      {"{x}", "'{x}'"},
      {"---", "'---'"},
      {"tab\tx", "\"tab\\tx\""},
      {"cr\rx", "\"cr\\rx\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x7f", "\"\\x7F\""},
      {"nel\xc2\x85", "\"nel\\x85\""},
      {"ls\xe2\x80\xa8", "\"ls\\L\""},
      {"\n", "\"\\n\""},
      {"a\nb", "|-\n  a\n  b"},
      {"a\n", "|\n  a"},
      {"a\n\n", "|+\n  a\n"},
      {" a\nb", "|2-\n   a\n  b"},
      {"\nb", "|2-\n\n  b"},
  };
  for (const auto& c : cases) {
    AppState s;
    s.locale = c.text;
    const std::string yaml = write(s);
    // locale is written between two other fields, so matching from the line break before it to
    // "tour_seen:" pins both ends of the scalar. Extra blank lines or a missing line break would
    // show.
    EXPECT_THAT(yaml, HasSubstr("\nlocale: " + c.written + "\ntour_seen:")) << "text: " << c.text;
    auto back = parse(yaml);
    ASSERT_TRUE(back) << cause_of(back) << "\n" << yaml;
    EXPECT_EQ(back->locale, c.text);
  }
}

// Every awkward text in every place a text can go.
AppState awkward_state(const std::vector<std::string>& texts) {
  AppState s;
  // A root with a space and a non-ASCII letter covers this field too, as it does not take part in
  // the loop.
  s.root = "/wörk root";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    RepoEntry r;
    // The same text serves as a list item, a record field, a map key and a path, because
    // indentation and the permitted notations differ between these places.
    r.name = t;
    // The index keeps this path ordinary and distinct, so the repos can be told apart even when
    // the name is empty.
    r.path = "/p/" + std::to_string(i);
    r.base_branch_favorites = {t, t};
    r.worktree_alias_templates = {{t, t}};
    r.worktree_appearance.insert_or_assign(t, WorktreeAppearance{t, std::nullopt, t});
    r.commands = {{t, t, t, CommandCategory::General}};
    r.appearance = {t, t, t, t};
    r.previous_paths = {std::filesystem::path(t)};
    s.repos.push_back(r);
    // The text is the map key here, so a repeated entry in texts would overwrite the earlier one
    // instead of adding another.
    s.recent.insert_or_assign(t, RepoRecent{t, std::nullopt});
    s.configurators.remembered_inputs[t].insert_or_assign(t, t);
    s.configurators.credentials_files.insert_or_assign(t, std::filesystem::path(t));
    s.workflows.appearance.insert_or_assign(t, WorktreeAppearance{std::nullopt, t, std::nullopt});
    s.repo_modes.modes.push_back({t, t, {t}});
  }
  s.workflows.order = texts;
  // An empty text must stay present and not turn into null, which is how an absent value is
  // written.
  s.workflows.last_type_id = "";
  // The text "null" must come back as text, so it relies on the writer quoting it.
  s.repo_modes.active_id = "null";
  return s;
}

TEST(StateYaml, AwkwardTextsSurviveEveryPosition) {
  // The 1500-letter text is longer than the limit for an ordinary "key:" line, so as a map key it
  // takes the explicit "? " form. The byte order mark is a separate literal from "bom" because the
  // hex escape would otherwise take in the b as another digit.
  const std::vector<std::string> texts = {
      "", "123", "a\nb", "a\n\n\n", "  x\n y\n", "\n\n x", "x: y", "- a", "? q", ": c", "#", "'", "\"", "\\",
      "tab\there", "last line  \nend  ", "ünï\ncödé\n", "\xef\xbb\xbf" "bom", "\xe2\x80\xa9", "emoji 😀", "null", "~",
      std::string(1500, 'k'), "a\r\nb", "trailing\n  ", "|", ">", "[a, b]", "a, b", "key: value\nnext: 1",
  };
  const AppState s = awkward_state(texts);
  const AppState back = round_trip(s);
  EXPECT_EQ(back, s);
  // Writing the record that was read back must give the same bytes, so loading and saving a file
  // without changes leaves it as it was.
  EXPECT_EQ(write(back), write(s));
}

// Reading and then writing normalises a file: keys the record does not know disappear, at the top
// level and inside a repo, and missing fields appear with their defaults.
TEST(StateYaml, ReadSaveDropsUnknownKeysAndAddsDefaults) {
  auto s = parse("schema_version: 1\nmystery: 1\nrepos:\n- name: a\n  path: /p\n  odd: x\nrecent:\n  a:\n    last_branch_base: dev\n");
  ASSERT_TRUE(s) << cause_of(s);
  const std::string yaml = write(*s);
  EXPECT_THAT(yaml, Not(HasSubstr("mystery")));
  EXPECT_THAT(yaml, Not(HasSubstr("odd")));
  // The match runs on into the next top-level key, which shows that the absent last_template is
  // left out and not written as null.
  EXPECT_THAT(yaml, HasSubstr("  a:\n    last_branch_base: dev\nreveal_worktree_in_explorer"));
  EXPECT_THAT(yaml, HasSubstr("\n  previous_paths: []\n"));
}

// Neither map is in alphabetical order, zeta before alpha and b before a, so a container that
// sorts its keys would fail here.
TEST(StateYaml, MapsKeepFileOrder) {
  auto s = parse(
      "schema_version: 1\nconfigurators:\n  remembered_inputs:\n    zeta: {b: '2', a: '1'}\n    alpha: {}\n"
      "  credentials_files:\n    z: /z\n    a: /a\n");
  ASSERT_TRUE(s) << cause_of(s);
  const std::string yaml = write(*s);
  // The quotes around '2' and '1' have to be kept, since the bare digits would be numbers and no
  // longer texts.
  EXPECT_THAT(yaml, HasSubstr("    zeta:\n      b: '2'\n      a: '1'\n    alpha: {}\n"));
  EXPECT_THAT(yaml, HasSubstr("    z: /z\n    a: /a\n"));
  EXPECT_EQ(round_trip(*s), *s);
}

TEST(StateYaml, WorktreeAppearanceOmitsOnlyAnAbsentPrUrl) {
  AppState s;
  RepoEntry r;
  r.name = "a";
  r.path = "/p";
  // A default-constructed entry has all three fields absent, while the "y" entry below sets pr_url
  // and leaves the colour absent.
  r.worktree_appearance.insert_or_assign("x", WorktreeAppearance{});
  r.worktree_appearance.insert_or_assign("y", WorktreeAppearance{"T", std::nullopt, "https://pr/1"});
  s.repos.push_back(r);
  s.workflows.appearance.insert_or_assign("wf", WorktreeAppearance{});
  const std::string yaml = write(s);
  EXPECT_THAT(yaml, HasSubstr("    x:\n      title: null\n      color: null\n    y:\n      title: T\n      color: null\n"
                              "      pr_url: https://pr/1\n"));
  // Workflow appearances share the rule for pr_url. Matching on into "order:" shows that no
  // further line follows the colour.
  EXPECT_THAT(yaml, HasSubstr("  appearance:\n    wf:\n      title: null\n      color: null\n  order:"));
  EXPECT_EQ(round_trip(s), s);
}

TEST(StateYaml, InvalidUtf8PathFailsTheSerialisation) {
  AppState s;
  RepoEntry r;
  r.name = "a";
  // The byte 0xFF cannot occur in UTF-8, although a POSIX file name may contain it.
  r.path = std::filesystem::path("/p/\xff");
  s.repos.push_back(r);
  auto text = app_state_to_yaml(s);
  // The caller gets an error and no partial text, even though fields before the path could be
  // written.
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

TEST(StateYaml, BadInputNeverCrashes) {
  // Nesting past the limit.
  std::string deep = "schema_version: 1\nx: ";
  // The 200 brackets are never closed, yet the expected cause is the recursion limit, so nesting
  // has to be checked while the text is still being read.
  for (int i = 0; i < 200; ++i) deep += "[";
  EXPECT_THAT(cause_of(parse(deep)), HasSubstr("recursion limit exceeded"));
  std::string ok_depth = "schema_version: 1\nx: ";
  // 127 lists inside the root mapping must still be accepted. The key x is not a field of the
  // record, so the values of ignored keys have to stand this nesting as well.
  for (int i = 0; i < 127; ++i) ok_depth += "[";
  for (int i = 0; i < 127; ++i) ok_depth += "]";
  EXPECT_TRUE(parse(ok_depth)) << cause_of(parse(ok_depth));
  // A 64 MiB scalar.
  std::string big = "schema_version: 1\nlocale: " + std::string(64u << 20, 'x') + "\n";
  // One long scalar is legitimate: 64 << 20 is 67108864 bytes, and the size check below shows that
  // none are cut off.
  auto b = parse(big);
  ASSERT_TRUE(b) << cause_of(b);
  EXPECT_EQ(b->locale.size(), 64u << 20);
  // Bytes that are not UTF-8.
  EXPECT_THAT(cause_of(parse("schema_version: 1\nlocale: \xff\xfe\n")), HasSubstr("not valid UTF-8"));
  // The length 30 is given because the text contains a NUL: 18 bytes for the first line and 12 for
  // the second. Without it the string would end at the NUL and the document would be accepted.
  EXPECT_THAT(cause_of(parse(std::string("schema_version: 1\nlocale: a\0b\n", 30))), HasSubstr("control characters"));
}

// The list l has 1000 items, r uses it three times and repos names r 1000 times. A text of a few
// kilobytes would thus expand to three million strings, so the reader must stop on its count of
// repetitions.
TEST(StateYaml, AliasBombStopsAtTheRepetitionLimit) {
  std::string list = "[x";
  for (int i = 1; i < 1000; ++i) list += ", x";
  list += "]";
  std::string bomb = "schema_version: 1\nl: &l " + list +
                     "\nr: &r {name: n, path: p, base_branch_favorites: *l, worktree_order: *l, hidden_builtins: *l}\n"
                     "repos: [*r";
  for (int i = 1; i < 1000; ++i) bomb += ", *r";
  bomb += "]\n";
  EXPECT_THAT(cause_of(parse(bomb)), HasSubstr("repetition limit exceeded"));
  // One long text repeated through an alias is bounded by the bytes copied.
  std::string copies = "schema_version: 1\nt: &t " + std::string(1 << 20, 'y') + "\nworkflows:\n  order: [*t";
  // This makes 100 aliases of a 1 MiB text. A hundred items are few, but copying them would take
  // 100 MiB, so counting nodes alone would not stop it.
  for (int i = 1; i < 100; ++i) copies += ", *t";
  copies += "]\n";
  EXPECT_THAT(cause_of(parse(copies)), HasSubstr("repetition limit exceeded"));
}


// The first difference between two trees, empty when there is none.
std::string tree_difference(const yaml_doc::Node& a, const yaml_doc::Node& b, const std::string& at = "root") {
  // Both positions go into each message, as the two trees may have drifted apart in the source
  // text before the difference shows.
  auto where = [&](std::string_view what) {
    return at + ": " + std::string(what) + " (line " + std::to_string(a.mark.line) + " column " +
           std::to_string(a.mark.column) + " against line " + std::to_string(b.mark.line) + " column " +
           std::to_string(b.mark.column) + ")";
  };
  if (a.kind != b.kind) return where("kind");
  // Style and tag matter beyond the value: a quoted '5' and a bare 5 hold the same characters but
  // read as different types.
  if (a.style != b.style) return where("style");
  if (a.tag != b.tag) return where("tag");
  if (a.value != b.value) return where("value '" + a.value + "' against '" + b.value + "'");
  // Positions end up in error messages, so a tree with the right content but shifted marks still
  // counts as different.
  if (a.mark.line != b.mark.line || a.mark.column != b.mark.column) return where("mark");
  // Equal sizes are needed before the loop, which indexes both trees with the same i.
  if (a.items.size() != b.items.size()) return where("item count");
  for (std::size_t i = 0; i < a.items.size(); ++i)
    if (auto d = tree_difference(*a.items[i], *b.items[i], at + "/" + std::to_string(i)); !d.empty()) return d;
  return {};
}

// What the layout reader answers for `text`, set against libyaml: "outside" when it leaves the
// text to libyaml, "same" when both give one tree, else what differs.
std::string layout_against_libyaml(std::string_view text) {
  // The layout reader runs first, and a text it declines is not compared at all. Once it accepts a
  // text, a refusal by libyaml is a difference too, as the two must agree on what is valid.
  auto own = yaml_doc::parse_writer_layout(text);
  if (!own) return "outside";
  auto full = yaml_doc::parse(text);
  if (!full) return "libyaml refuses it: " + full.error();
  // The counts are compared on their own, because tree_difference looks at the nodes and not at
  // the totals the documents report.
  if (own->node_count() != full->node_count()) return "node count";
  const std::string d = tree_difference(own->root(), full->root());
  return d.empty() ? "same" : d;
}

TEST(StateYaml, OwnLayoutReadsAsLibyamlReadsIt) {
  // The long text has 900 letters here, which keeps it an ordinary key. At 1500 letters the writer
  // would use the explicit "? " form, which lies outside the layout, and the result would be
  // "outside".
  const std::vector<std::string> texts = {
      "", "123", "a\nb", "a\n\n\n", "  x\n y\n", "\n\n x", "x: y", "- a", "? q", ": c", "#", "'", "\"", "\\",
      "tab\there", "last line  \nend  ", "ünï\ncödé\n", "\xef\xbb\xbf" "bom", "\xe2\x80\xa9", "emoji 😀", "null", "~",
      std::string(900, 'k'), "a\r\nb", "trailing\n  ", "|", ">", "[a, b]", "a, b", "key: value\nnext: 1",
      "ñ: x", "0x1F", "-5", "\n", " a\nb", "\nb", "a\n\n", "  ", "'q", "it's", "\x7f", "nel\xc2\x85", "\xc2\xa0nbsp",
  };
  AppState rich = awkward_state(texts);
  // The largest 64-bit value, 2^64 - 1, gives the longest number the writer can put out.
  rich.revision = 18446744073709551615u;
  for (const AppState& s : {default_app_state(), AppState{}, rich}) {
    const std::string yaml = write(s);
    EXPECT_EQ(layout_against_libyaml(yaml), "same") << yaml;
  }
}

// The table marks the border of the layout reader. Declining a text is harmless because libyaml
// then reads it, so "outside" is expected both for valid YAML in another style and for malformed
// text.
TEST(StateYaml, HandWrittenTextsReadAsLibyamlReadsThem) {
  struct Case {
    const char* name;
    std::string yaml;
    bool own;  // inside the writer's layout
  };
  // Neighbouring cases show how narrow the border is: "|2-" is read but "|-2" is not, and an empty
  // [] is read but a list with items in brackets is not.
  const Case cases[] = {
      {"four-space indentation", "a:\n    b: 1\n    c:\n    - x\n    -   y\n", false},
      {"nested indented sequence", "a:\n  - x\n  - k: v\n    j: w\n", true},
      {"keys after an indentless list", "a:\n- x\nb: y\n", true},
      {"value continued on the next line", "a: b\n  c\n", false},
      {"list item continued", "a:\n- b\n  c\n", false},
      {"comment after a value", "a: b # c\n", false},
      {"comment line", "# c\na: b\n", false},
      {"blank line", "a: b\n\nc: d\n", false},
      {"no final line feed", "a: b", false},
      {"carriage returns", "a: b\r\nc: d\r\n", false},
      {"tab in a value", "a: b\tc\n", false},
      {"tab indentation", "a:\n\tb: c\n", false},
      {"anchor and alias", "a: &x b\nc: *x\n", false},
      {"tag", "a: !!str 1\n", false},
      {"flow list with items", "a: [x, y]\n", false},
      {"empty flow collections", "a: []\nb: {}\nc:\n- []\n- {}\n", true},
      {"empty value", "a:\nb: c\n", false},
      {"empty value at the end", "a:\n", false},
      {"document start", "---\na: b\n", false},
      {"explicit key", "? a\n: b\n", false},
      {"folded block", "a: >\n  b\n  c\n", false},
      {"literal block forms", "a: |\n  x\n\n  y\nb: |-\n  z\nc: |+\n  w\n\n\nd: |2\n   v\n  u\ne: x\n", true},
      {"literal block with extra spaces", "a: |\n  x\n    \n  \n   y\n\nb: c\n", true},
      {"literal block ending the text", "a: |+\n  x\n\n", true},
      {"literal block in a list", "a:\n- |-\n  x\n  y\n- z\n", true},
      {"literal block with a comment", "a: | # c\n  x\n", false},
      {"literal block with its chomping first", "a: |-2\n   x\n", false},
      {"literal block with only breaks", "a: |\n\n\nb: c\n", false},
      {"literal block less indented than its key", "a:\n  b: |\n x\n", false},
      {"literal block in a deeper item", "r:\n- n: |2-\n     x\n    y\n  m: q\n", true},
      {"quoted keys and values", "'a b': 'it''s'\n\"c\\td\": \"\\x41\\u00e9\\L\\P\\0\\\\\\\"\"\n", true},
      {"unknown escape", "a: \"\\q\"\n", false},
      {"surrogate escape", "a: \"\\ud800\"\n", false},
      {"quoted text over two lines", "a: 'b\n  c'\n", false},
      {"quoted value with text after it", "a: 'b' c\n", false},
      {"plain words", "a: null\nb: ~\nc: true\nd: -12\ne: 0x1F\nf: .inf\ng: 007\nh: 1.5e3\n", true},
      {"plain texts with punctuation", "a: b:c\nd: e#f\ng: -h\ni: '#'\nj: [x\n", false},
      {"plain texts with indicators inside", "a: b:c\nd: e#f\ng: -h\nk: x]y, {z}\nl: it's \"q\"\n", true},
      {"non-ASCII key before a value", "ñandú: 日本\n- x\n", false},
      {"non-ASCII keys", "r:\n- ñandú: 日本\n  'ü': \"é\"\n", true},
      {"mapping value in a plain value", "a: b: c\n", false},
      {"key after a dash", "a:\n- b: c\n  d: e\n- f\n", true},
      {"dash without a space", "a:\n-b\n", false},
      {"nested dashes", "a:\n- - b\n", false},
      {"dash with two spaces", "a:\n-  b\n", false},
      {"two spaces after a colon", "a:  b\n", false},
      {"key deeper than its siblings", "a: b\n c: d\n", false},
      {"list where a key belongs", "a: b\n- c\n", false},
      {"leading spaces", " a: b\n", false},
      {"long key", std::string(1100, 'k') + ": v\n", false},
      {"duplicate keys", "a: 1\na: 2\n", true},
      {"byte order mark", "\xef\xbb\xbf" "a: b\n", false},
      {"line separator", "a: b\xe2\x80\xa8" "c\n", false},
      {"next line", "a: b\xc2\x85" "c\n", false},
  };
  // An unexpected acceptance fails just as an unexpected refusal does, so widening the layout
  // means updating the flags here.
  for (const Case& c : cases) {
    const std::string got = layout_against_libyaml(c.yaml);
    if (c.own) EXPECT_EQ(got, "same") << c.name;
    else EXPECT_EQ(got, "outside") << c.name;
  }
}

TEST(StateYaml, EditedOwnFilesReadAsLibyamlReadsThem) {
  // One-byte edits all over a small file of the writer's, each position meeting another insertion
  // and every other one a removal: whatever the layout reader takes, libyaml takes as the same tree.
  AppState s = awkward_state({"x: y", "a\nb", " a\n\n", "it's"});
  // One repo is enough, since the number of edits grows with the file and each edit is parsed
  // twice. The maps and modes still hold all four texts.
  s.repos.resize(1);
  const std::string yaml = write(s);
  // These eleven characters carry meaning in YAML or alter a word. Position i inserts the
  // character at i modulo 11, so position 0 gets a space and position 11 gets a space again.
  constexpr std::string_view kInserted = " :#-\n'\"|x\\[";
  std::size_t own = 0, edits = 0;
  // The bound includes the size itself, so that one insertion happens after the last byte. A
  // removal there has no byte to take, hence the check below.
  for (std::size_t i = 0; i <= yaml.size(); ++i) {
    std::vector<std::string> edited = {yaml.substr(0, i) + kInserted[i % kInserted.size()] + yaml.substr(i)};
    if (i < yaml.size() && i % 2 == 0) edited.push_back(yaml.substr(0, i) + yaml.substr(i + 1));
    for (const std::string& e : edited) {
      // Editing inside a two-byte letter such as the ö of the root leaves broken UTF-8.
      if (!::text::valid_utf8(e)) continue;  // refused before either reader
      ++edits;
      const std::string got = layout_against_libyaml(e);
      if (got == "outside") continue;
      ++own;
      ASSERT_EQ(got, "same") << e;
    }
  }
  // Without this lower bound the test would pass even if the layout reader declined every edit and
  // nothing was compared.
  EXPECT_GT(own, edits / 4);  // many edits stay in the layout and are read by it
}

TEST(StateYaml, OwnLayoutFailuresCarryLibyamlPositions) {
  // A record the layout reader takes as YAML but the settings refuse: the message is the full reader's.
  const char* yaml = "schema_version: 1\nrepos:\n- name: 'ñ'\n  path: p\n  enabled: 3\n";
  // Checks the premise first: if the layout reader declined this text, the message below would say
  // nothing about it.
  ASSERT_EQ(layout_against_libyaml(yaml), "same");
  // The 3 follows two spaces, the eight characters of "enabled:" and one more space, which puts it
  // at column 12.
  EXPECT_EQ(cause_of(parse(yaml)), "repos[0].enabled: invalid type: integer `3`, expected a boolean at line 5 column 12");
}

}  // namespace
}  // namespace state
