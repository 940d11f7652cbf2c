#include "core/configurators/open.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace configurators {
namespace {

std::string apply_manifest(std::string_view id, std::string_view extra = "",
                           std::string_view steps = R"([{"type":"script","name":"s","script":"s.ps1"}])") {
  return R"({"id":")" + std::string(id) + R"(","name":"N","version":"1","targets":["t"],"steps":)" +
         std::string(steps) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

std::string guided_manifest(std::string_view id, std::string_view extra = "") {
  return R"({"id":")" + std::string(id) + R"(","kind":"guided","name":"N","version":"1","playbook":"playbook.md")" +
         (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

// A configurators folder with one configurator whose folder holds a playbook and two scripts.
struct Root {
  test::TempDir tmp;
  fs::path root = tmp / "configurators";

  fs::path add(std::string_view folder, const std::string& manifest) {
    const fs::path dir = root / std::string(folder);
    test::write_file(dir / "setup.json", manifest);
    test::write_file(dir / "playbook.md", "# p");
    test::write_file(dir / "scripts" / "list.ps1", "'a'");
    test::write_file(dir / "ctx.ps1", "'c'");
    return dir;
  }
  std::string cause(std::string_view folder, const std::string& manifest) {
    const fs::path dir = add(folder, manifest);
    auto m = load_manifest(dir, folder);
    if (m) return "ok";
    if (const auto* e = m.error().get<errors::ManifestInvalid>()) {
      EXPECT_EQ(e->path, dir / "setup.json");
      return e->cause;
    }
    return std::string(m.error().code());
  }
};

TEST(LoadManifest, EachRuleWithItsCause) {
  struct Case {
    std::string folder;
    std::string manifest;
    std::string cause;
  };
  const std::string select_a = R"({"type":"select","key":"a","label":"A","options_script":"scripts/list.ps1"})";
  const Case cases[] = {
      {"tools", apply_manifest("tools"), "ok"},
      {"g", guided_manifest("g"), "ok"},
      {"tools", apply_manifest("Tools"), "the id 'Tools' does not match the folder name 'tools'"},
      {"g", guided_manifest("g", R"("targets":["t"],"steps":[{"type":"script","name":"s","script":"s.ps1"}])"),
       "kind 'guided' does not allow 'targets'"},
      {"g", guided_manifest("g", R"("targets":[],"steps":[{"type":"script","name":"s","script":"s.ps1"}])"),
       "kind 'guided' does not allow 'steps'"},
      {"g", guided_manifest("g", R"("detect":{"script":"d.ps1","label":"D"})"), "kind 'guided' does not allow 'detect'"},
      {"g", R"({"id":"g","kind":"guided","name":"N","version":"1"})", "kind 'guided' requires 'playbook'"},
      {"g", R"({"id":"g","kind":"guided","name":"N","version":"1","playbook":"../p.md"})", "invalid playbook: '../p.md'"},
      {"g", guided_manifest("g", R"("context":[{}])"), "each context entry declares either 'builtin' or 'script'"},
      {"g", guided_manifest("g", R"("context":[{"builtin":"korvane_manager_triage","script":"ctx.ps1"}])"),
       "each context entry declares either 'builtin' or 'script'"},
      {"g", guided_manifest("g", R"("context":[{"script":"/abs.ps1","label":"L"}])"), "invalid context script: '/abs.ps1'"},
      {"g", guided_manifest("g", R"("context":[{"script":"a.ps1","label":"   "}])"), "context script 'a.ps1' has no label"},
      {"g", guided_manifest("g", R"("context":[{"script":"a.ps1"}])"), "context script 'a.ps1' has no label"},
      {"g", guided_manifest("g", R"("context":[{"builtin":"facts"}])"), "unknown context builtin: 'facts'"},
      {"g", guided_manifest("g", R"("context":[{"builtin":"korvane_manager_triage","label":"L"}])"),
       "context builtin 'korvane_manager_triage' does not take a label"},
      {"triage", guided_manifest("triage", R"("hidden":true)"), "ok"},
      {"triage2", guided_manifest("triage2", R"("hidden":true)"), "only 'triage' can be hidden"},
      {"g", guided_manifest("g", R"("credentials":[{"type":"file","key":"pfx","label":"P","name":"c.pfx"}])"),
       "kind 'guided' does not allow file credentials: 'pfx'"},
      {"a", apply_manifest("a", R"("hidden":false)"), "ok"},
      {"a", apply_manifest("a", R"("playbook":"p.md")"), "kind 'apply' does not allow 'playbook'"},
      {"a", apply_manifest("a", R"("context":[])"), "kind 'apply' does not allow 'context'"},
      {"a", apply_manifest("a", R"("hidden":true)"), "kind 'apply' does not allow 'hidden'"},
      {"a", apply_manifest("a", R"("credentials_required":false)"), "kind 'apply' does not allow 'credentials_required'"},
      {"a", R"({"id":"a","name":"N","version":"1"})", "targets cannot be empty"},
      {"a", R"({"id":"a","name":"N","version":"1","targets":["t"]})", "steps cannot be empty"},
      {"a", R"({"id":"a","name":"N","version":"1","targets":["t","t"],"steps":[{"type":"script","name":"s","script":"s.ps1"}]})",
       "duplicate target: 't'"},
      {"a", apply_manifest("a", R"("inputs":[{"type":"text","key":"token","label":"T"},{"type":"text","key":"Token","label":"T"}],
         "detect":{"script":"d.ps1","label":"D","fallback":[{"type":"text","key":"token","label":"T"}]})"),
       "duplicate input key: 'token'"},
      {"a", apply_manifest("a", R"("detect":{"script":"C:\\d.ps1","label":"D"})"), "invalid detect.script: 'C:\\d.ps1'"},
      {"a", apply_manifest("a", "", R"([{"type":"script","name":"s","script":"..\\s.ps1"}])"), "invalid script in 's': '..\\s.ps1'"},
      {"a", apply_manifest("a", "", R"([{"type":"script","name":"s","script":"s.ps1","cleanup":" "}])"),
       "invalid cleanup in 's': ' '"},
      {"a", apply_manifest("a", "", R"([{"type":"copy","name":"c","target":"T","source":"a","dest":"b"}])"),
       "step 'c' points to an undeclared target: 'T'"},
      {"a", apply_manifest("a", "", R"([{"type":"template","name":"c","target":"t","source":"/a","dest":"b"}])"),
       "invalid source in 'c': '/a'"},
      {"a", apply_manifest("a", "", R"([{"type":"copy","name":"c","target":"t","source":"a","dest":"x/../../b"}])"),
       "invalid dest in 'c': 'x/../../b'"},
      {"a", apply_manifest("a", R"("inputs":[{"type":"select","key":"s","label":"S","options":[]}])"),
       "select 's' has no options"},
      {"a", apply_manifest("a", R"("inputs":[{"type":"select","key":"s","label":"S","options":[{"value":"v","label":"V"}],"depends_on":"x"}])"),
       "select 's': 'depends_on' needs 'options_script'"},
      {"g", guided_manifest("g", R"("inputs":[{"type":"select","key":"s","label":"S","options_script":"o.ps1","default":"d"}])"),
       "select 's' declares 'default' together with 'options_script'"},
      {"g", guided_manifest("g", R"("inputs":[{"type":"select","key":"s","label":"S","options_script":"o.ps1","options":[]}])"),
       "select 's' declares both 'options' and 'options_script'"},
      {"a", apply_manifest("a", R"("inputs":[{"type":"select","key":"s","label":"S","options_script":"o.ps1"}])"),
       "select 's': kind 'apply' does not allow 'options_script'"},
      {"g", guided_manifest("g", R"("inputs":[{"type":"select","key":"s","label":"S","options_script":"../o.ps1"}])"),
       "invalid options_script in select 's': '../o.ps1'"},
      {"g", guided_manifest("g", "\"inputs\":[" + select_a +
                                     R"(,{"type":"select","key":"b","label":"B","options_script":"./scripts\\list.ps1","depends_on":"a"}])"),
       "ok"},
      {"g", guided_manifest("g", "\"inputs\":[" + select_a +
                                     R"(,{"type":"select","key":"b","label":"B","options_script":"scripts/other.ps1","depends_on":"a"}])"),
       "select 'b' depends on 'a', which has another options_script"},
      {"g", guided_manifest("g", R"("inputs":[{"type":"select","key":"b","label":"B","options_script":"scripts/list.ps1","depends_on":"a"},)" +
                                     select_a + "]"),
       "select 'b' depends on 'a', which is not a select declared before it"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"string","key":"api_key","label":"K"}])"),
       "invalid credential key: 'api_key' (letters and digits only, starting with a letter)"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"string","key":"1key","label":"K"}])"),
       "invalid credential key: '1key' (letters and digits only, starting with a letter)"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"string","key":"apiKey","label":"K"},{"type":"string","key":"APIKEY","label":"K"}])"),
       "duplicate credential key (case-insensitive): 'APIKEY'"},
      {"a", apply_manifest("a", R"("inputs":[{"type":"text","key":"token","label":"T"}],"credentials":[{"type":"string","key":"Token","label":"K"}])"),
       "duplicate credential key (case-insensitive): 'Token'"},
      {"a", apply_manifest("a", R"("inputs":[{"type":"text","key":"Token","label":"T"}],"credentials":[{"type":"string","key":"token","label":"K"}])"),
       "duplicate credential key (case-insensitive): 'token'"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"file","key":"c","label":"C","name":"..\\cert.pfx"}])"),
       "invalid name in credential 'c': '..\\cert.pfx' (a file name only)"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"file","key":"c","label":"C","name":"a:b"}])"),
       "invalid name in credential 'c': 'a:b' (a file name only)"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"file","key":"c","label":"C","name":"."}])"),
       "invalid name in credential 'c': '.' (a file name only)"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"file","key":"c","label":"C","name":"x..y"}])"),
       "invalid name in credential 'c': 'x..y' (a file name only)"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"file","key":"c","label":"C","name":"cert.pfx"}])"), "ok"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"string","key":"apiKey","label":"K"}])",
                           R"([{"type":"script","name":"s","script":"s.ps1","args":["-k","{{credentials.ApiKey}}"]}])"),
       "credential 'ApiKey' cannot go in args: only file credentials can"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"string","key":"apiKey","label":"K"}],
         "checks":[{"type":"command_ok","command":"c","label":"L","args":["{{credentials.apikey}}"]}])"),
       "credential 'apikey' cannot go in args: only file credentials can"},
      {"a", apply_manifest("a", R"("credentials":[{"type":"file","key":"cert","label":"K","name":"c.pfx"}])",
                           R"([{"type":"script","name":"s","script":"s.ps1","args":["{{credentials.cert}}","{{other}}"]}])"),
       "ok"},
      {"a", apply_manifest("a", R"("checks":[{"type":"exe_on_path","exe":"","label":" "}])"), "a check has no label"},
      {"a", apply_manifest("a", R"("checks":[{"type":"command_ok","command":" ","label":"L"}])"),
       "command_ok check with an empty 'command'"},
      {"a", apply_manifest("a", R"("checks":[{"type":"exe_on_path","exe":"","label":"L"}])"),
       "exe_on_path check with an empty 'exe'"},
      {"g", R"({"id":"g","kind":"guided","name":"N","version":"1","playbook":"missing.md"})", "playbook_missing"},
      // The playbook is looked for only once every rule before it passed.
      {"g", R"({"id":"g","kind":"guided","name":"N","version":"1","playbook":"missing.md","hidden":true})",
       "only 'triage' can be hidden"},
      {"g", guided_manifest("g", R"("context":[{"script":"gone.ps1","label":"L"}])"), "context script not found: 'gone.ps1'"},
      {"g", guided_manifest("g", R"("inputs":[{"type":"select","key":"s","label":"S","options_script":"gone.ps1"}])"),
       "options script not found: 'gone.ps1'"},
      {"g", "{\"id\":\"g\",", "EOF while parsing an object at line 1 column 10"},
      {"g", R"({"name":"N","version":"1"})", "missing field `id` at line 1 column 26"},
  };
  for (const Case& c : cases) {
    Root r;
    EXPECT_EQ(r.cause(c.folder, c.manifest), c.cause) << c.manifest;
  }
}

TEST(LoadManifest, PlaybookMissingNamesTheJoinedPath) {
  Root r;
  const fs::path dir = r.add("g", R"({"id":"g","kind":"guided","name":"N","version":"1","playbook":"docs\\play.md"})");
  auto m = load_manifest(dir, "g");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), errors::CoreError(errors::PlaybookMissing{.id = "g", .path = dir / "docs" / "play.md"}));
}

TEST(LoadManifest, UnreadableAndNonUtf8Files) {
  Root r;
  const fs::path dir = r.root / "x";
  fs::create_directories(dir);
  auto missing = load_manifest(dir, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<errors::ManifestInvalid>()->cause, "could not read: No such file or directory (os error 2)");
  test::write_file(dir / "setup.json", "{\"id\":\"\xff\"}");
  EXPECT_EQ(load_manifest(dir, "x").error().get<errors::ManifestInvalid>()->cause,
            "could not read: stream did not contain valid UTF-8");
}

TEST(LoadManifest, OptionsScriptThroughALinkLeadingOutside) {
  Root r;
  test::write_file(r.tmp / "outside" / "list.ps1", "'x'");
  const fs::path dir = r.add("g", guided_manifest("g", R"("inputs":[{"type":"select","key":"s","label":"S","options_script":"out/list.ps1"}])"));
  fs::create_directory_symlink(r.tmp / "outside", dir / "out");
  EXPECT_EQ(load_manifest(dir, "g").error().get<errors::ManifestInvalid>()->cause,
            "options script outside the configurator: 'out/list.ps1'");
}

TEST(OpenConfigurator, RefusalsAndSuccess) {
  Root r;
  for (const char* id : {"_lib", ".git", "_template-guided", "tools"}) r.add(id, apply_manifest(id));
  test::write_file(r.tmp / "elsewhere" / "setup.json", apply_manifest("linked"));
  fs::create_directory_symlink(r.tmp / "elsewhere", r.root / "linked");
  fs::create_directories(r.root / "empty");

  for (const char* id : {"_lib", ".git", "_template-guided", "", "a\\b", "a/b", "..", ".", "C:", "x\\", "linked",
                         "empty", "missing", "tools/"}) {
    auto opened = open_configurator(r.root, id);
    ASSERT_FALSE(opened) << id;
    EXPECT_EQ(opened.error(), errors::CoreError(errors::ConfiguratorNotFound{.id = id})) << id;
  }
  auto opened = open_configurator(r.root, "tools");
  ASSERT_TRUE(opened) << errors::fmt_core_error(opened.error());
  EXPECT_EQ(opened->dir, r.root / "tools");
  EXPECT_EQ(opened->manifest.id, "tools");

  EXPECT_EQ(open_configurator(r.tmp / "nope", "tools").error(),
            errors::CoreError(errors::ConfiguratorsExtractionFailed{.path = r.tmp / "nope", .cause = "the folder does not exist"}));
  r.add("bad", apply_manifest("bad", R"("targets":[])"));
  EXPECT_TRUE(open_configurator(r.root, "bad").error().is<errors::ManifestInvalid>());
}

TEST(OpenConfigurator, OwnFolderOnlyThroughItsCanonicalParentAndName) {
  Root r;
  r.add("tools", apply_manifest("tools"));
  fs::create_directory_symlink(r.root / "tools", r.root / "alias");
  const fs::path canonical = fs::canonical(r.root);
  EXPECT_TRUE(is_own_folder(canonical, r.root / "tools", "tools"));
  EXPECT_FALSE(is_own_folder(canonical, r.root / "alias", "alias"));
  EXPECT_FALSE(is_own_folder(canonical, r.root / "gone", "gone"));
  EXPECT_FALSE(is_own_folder(canonical, r.root / "tools", "Tools"));
}

TEST(SameRelativePath, SeparatorsAndDotsOnly) {
  EXPECT_TRUE(same_relative_path("scripts/list.ps1", "scripts\\list.ps1"));
  EXPECT_TRUE(same_relative_path("./scripts/list.ps1", "scripts/./list.ps1"));
  EXPECT_FALSE(same_relative_path("Scripts/list.ps1", "scripts/list.ps1"));
  EXPECT_FALSE(same_relative_path("scripts/list.ps1", "list.ps1"));
}

TEST(DeclaredInputKeys, InputsThenFallback) {
  auto m = parse_manifest(R"({"id":"a","name":"N","version":"1","inputs":[{"type":"text","key":"b","label":"B"}],
    "detect":{"script":"d","label":"D","fallback":[{"type":"boolean","key":"a","label":"A"}]}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(declared_input_keys(*m), (std::vector<std::string>{"b", "a"}));
}

TEST(UnblockScripts, ThisPlatformKeepsNoMark) {
  Root r;
  test::write_file(r.root / "a.PS1", "x");
  std::uint64_t count = 0;
  unblock_scripts(r.root, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(test::read_file(r.root / "a.PS1"), "x");
}

}  // namespace
}  // namespace configurators
