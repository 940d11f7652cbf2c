#include "core/configurators/options.h"

#include <gtest/gtest.h>

#include "core/configurators/runner.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/script_stubs.h"

namespace {

namespace fs = std::filesystem;
namespace options = configurators::options;
using configurators::RawList;
using configurators::SelectOption;

constexpr std::string_view kSecret = "tok-Secret-123456";

class OptionsScripts : public ::testing::Test {
 protected:
  test::PowerShellStub ps_;
  test::TempDir dir_;

  configurators::ConfiguratorManifest manifest(const std::string& inputs, const std::string& kind = "guided") {
    const std::string text = R"({"id":"g","kind":")" + kind + R"(","name":"G","version":"1",)" +
                             R"("credentials":[{"type":"string","key":"apiKey","label":"Key"}],)" +
                             R"("credentials_required":false,"inputs":)" + inputs + "}";
    auto m = configurators::parse_manifest(text);
    EXPECT_TRUE(m) << (m ? "" : m.error().with_position());
    return m ? *m : configurators::ConfiguratorManifest{};
  }
  // Selects "a" and "b" (b depends on a) answered by one script that prints `answer` last.
  configurators::ConfiguratorManifest pair() {
    return manifest(R"([{"type":"select","key":"a","label":"A","options_script":"scripts/opts.ps1"},
                        {"type":"text","key":"plain","label":"P"},
                        {"type":"select","key":"b","label":"B","options_script":"scripts\\opts.ps1","depends_on":"a"}])");
  }
  configurators::ConfiguratorManifest single() {
    return manifest(R"([{"type":"select","key":"a","label":"A","options_script":"scripts/opts.ps1"}])");
  }
  void answer(const std::string& body) { test::write_script(dir_ / "scripts/opts.ps1", body); }
  void answer_line(const std::string& line) { answer("cat <<'EOF'\n" + line + "\nEOF\n"); }

  errors::Result<options::OptionsOutcome> run(const configurators::ConfiguratorManifest& m,
                                              std::map<std::string, std::string> creds = {}) {
    return options::run_options_script(m, dir_.path(), {{"plain", "p"}}, creds);
  }
  std::string cause_of(const configurators::ConfiguratorManifest& m, std::map<std::string, std::string> creds = {}) {
    auto r = run(m, std::move(creds));
    if (r) return "loaded";
    const auto* e = r.error().get<errors::OptionsScriptFailed>();
    if (!e) return std::string(r.error().code());
    EXPECT_EQ(e->id, "g");
    EXPECT_EQ(e->script, "scripts/opts.ps1");
    return e->cause;
  }
};

TEST_F(OptionsScripts, WithoutScriptsNothingRuns) {
  auto r = run(manifest(R"([{"type":"select","key":"a","label":"A","options":[{"value":"x","label":"X"}]}])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(options::outcome_json(*r), R"({"status":"loaded","inputs":{},"notes":[]})");
  EXPECT_TRUE(ps_.calls().empty());
}

TEST_F(OptionsScripts, OneRunPerScriptWithDependentLists) {
  // A progress line, the answer after a byte-order mark, then two empty lines; records in both forms.
  answer("echo 'working...'\ncat <<'EOF'\n"
         "\xEF\xBB\xBF{\"inputs\":{\"a\":{\"options\":[{\"value\":\"x\",\"label\":\"X\"},[\"y\",\"label " +
         std::string(kSecret) +
         "\"]],\"default\":\"zz\",\"by\":null},"
         "\"b\":{\"by\":{\"x\":{\"options\":[{\"value\":\"1\",\"label\":\"One\"}]},\"y\":[[[\"2\",\"Two\"]],null],"
         "\"c\":{\"options\":[]}},\"options\":null},\"other\":{}},\"note\":\"  from " + std::string(kSecret) +
         "  \"}\nEOF\necho\necho\n");
  auto r = run(pair(), {{"apiKey", std::string(kSecret)}});
  ASSERT_TRUE(r) << errors::debug_core_error(r.error());
  const auto& loaded = std::get<options::Loaded>(*r);
  EXPECT_EQ(loaded.inputs.at("a"),
            (options::LoadedInput{RawList{{{"x", "X"}, {"y", "label [REDACTED:apiKey]"}}, "zz"}}));
  EXPECT_EQ(options::outcome_json(*r),
            R"({"status":"loaded","inputs":{"a":{"options":[{"value":"x","label":"X"},{"value":"y","label":"label [REDACTED:apiKey]"}],"default":"zz"},)"
            R"("b":{"by":{"x":{"options":[{"value":"1","label":"One"}],"default":null},"y":{"options":[{"value":"2","label":"Two"}],"default":null}}}},)"
            R"("notes":["from [REDACTED:apiKey]"]})");
  const auto calls = ps_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env.at("KRM_INPUT_PLAIN"), "p");
  EXPECT_EQ(calls[0].env.at("KRM_CREDENTIAL_APIKEY"), kSecret);
}

TEST_F(OptionsScripts, EachReasonFailsTheCall) {
  const std::string opt = R"({"value":"x","label":"X"})";
  struct Case {
    std::string answer;  // the last line, or a script body when it starts with "#"
    std::string cause;
  };
  const std::vector<Case> single_cases = {
      {"#echo '{\"inputs\":{\"a\":{\"options\":[" + opt + "]}}}'; exit 1", "exited with code 1"},
      {"#exit 0", "printed nothing"},
      {"#printf '{}\\n\\377\\n\\n'", "its last line is not valid UTF-8"},
      {"not json", "its last line is not the expected JSON"},
      {R"({"inputs":{"a":{"options":[)" + opt + R"(],"options":[]}}})", "its last line is not the expected JSON"},
      {R"({"inputs":{"a":[[)" + opt + R"(]]}})", "its last line is not the expected JSON"},
      {R"({"inputs":{},"error":{"code":"c","message":"m"}})", "its answer has both 'inputs' and 'error'"},
      {R"({"note":"n","inputs":null})", "its answer has neither 'inputs' nor 'error'"},
      {R"({"error":{"code":" ","message":"m"}})", "its error has an empty code or message"},
      {R"({"error":{"code":")" + std::string(kSecret) + R"(","message":"m"}})",
       "its error code holds a value the redactor masks"},
      {R"({"inputs":{}})", "its answer lacks the input 'a'"},
      {R"({"inputs":{"a":{"default":"x"}}})", "the input 'a' has no options"},
      {R"({"inputs":{"a":{"options":[]}}})", "the input 'a' has an empty list"},
      {R"({"inputs":{"a":{"options":[{"value":"","label":"E"}]}}})", "the input 'a' has an option with an empty value"},
      {R"({"inputs":{"a":{"options":[)" + opt + "," + opt + R"(]}}})", "the input 'a' repeats a value"},
      {R"({"inputs":{"a":{"options":[{"value":"x\u0085","label":"X"}]}}})",
       "the input 'a' has a control character in a value"},
      {R"({"inputs":{"a":{"options":[{"value":")" + std::string(kSecret) + R"(","label":"X"}]}}})",
       "the input 'a' holds a value the redactor masks"},
      {R"({"inputs":{"a":{"options":[)" + opt + R"(],"default":"sk-ant-abc"}}})",
       "the input 'a' holds a value the redactor masks"},
  };
  for (const Case& c : single_cases) {
    if (c.answer.starts_with("#"))
      answer(c.answer.substr(1) + "\n");
    else
      answer_line(c.answer);
    EXPECT_EQ(cause_of(single(), {{"apiKey", std::string(kSecret)}}), c.cause) << c.answer;
  }
  const std::string a = R"("a":{"options":[{"value":"x","label":"X"},{"value":"y","label":"Y"}]})";
  const std::vector<Case> pair_cases = {
      {"{\"inputs\":{" + a + ",\"b\":{\"options\":[" + opt + "]}}}", "the input 'b' has no 'by' lists for 'a'"},
      {"{\"inputs\":{" + a + ",\"b\":{\"by\":{\"x\":{\"options\":[" + opt + "]}}}}}",
       "the input 'b' has no list for an option of 'a'"},
      {"{\"inputs\":{" + a + ",\"b\":{\"by\":{\"x\":{\"options\":[" + opt + "]},\"y\":{}}}}}",
       "its last line is not the expected JSON"},
  };
  for (const Case& c : pair_cases) {
    answer_line(c.answer);
    EXPECT_EQ(cause_of(pair()), c.cause) << c.answer;
  }
  // A dependent select declared before its parent finds no lists to follow.
  answer_line("{\"inputs\":{" + a + ",\"b\":{\"by\":{}}}}");
  EXPECT_EQ(cause_of(manifest(R"([{"type":"select","key":"b","label":"B","options_script":"scripts/opts.ps1","depends_on":"a"},
                                 {"type":"select","key":"a","label":"A","options_script":"scripts/opts.ps1"}])")),
            "the input 'b' depends on 'a', which has no lists");
}

TEST_F(OptionsScripts, TimeOutAndScriptFailures) {
  configurators::runner::TimeLimits limits;
  limits.options = std::chrono::seconds(1);
  configurators::runner::set_time_limits_for_tests(limits);
  answer("sleep 1000\n");
  EXPECT_EQ(cause_of(single()), "timed out after 1 seconds");
  configurators::runner::set_time_limits_for_tests(std::nullopt);

  answer_line(R"({"error":{"code":"quota","message":"key )" + std::string(kSecret) + R"( is over quota"}})");
  auto failed = run(single(), {{"apiKey", std::string(kSecret)}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<options::Failed>(*failed), (options::Failed{"quota", "key [REDACTED:apiKey] is over quota"}));
  EXPECT_EQ(options::outcome_json(*failed),
            R"({"status":"failed","code":"quota","message":"key [REDACTED:apiKey] is over quota"})");

  test::ScopedEnv no_path("PATH", (dir_ / "empty").c_str());
  const std::string cause = cause_of(single());
  EXPECT_TRUE(cause.starts_with("could not run: io at spawn options " + (dir_ / "scripts/opts.ps1").string()))
      << cause;
}

TEST_F(OptionsScripts, CredentialAndKindErrorsComeFirst) {
  answer_line(R"({"inputs":{"a":{"options":[{"value":"x","label":"X"}]}}})");
  EXPECT_EQ(cause_of(single(), {{"undeclared", "v"}}), "credentials_key_unknown");
  auto apply_kind = run(manifest("[]", "apply"));
  ASSERT_FALSE(apply_kind);
  EXPECT_EQ(apply_kind.error(), errors::CoreError(errors::ConfiguratorKindMismatch{
                                    .id = "g", .expected = "guided", .actual = "apply"}));
  auto required = configurators::parse_manifest(
      R"({"id":"g","kind":"guided","name":"G","version":"1","credentials":[{"type":"string","key":"apiKey","label":"K"}],"inputs":[]})");
  ASSERT_TRUE(required);
  auto missing = run(*required);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<errors::CredentialsIncomplete>());
  EXPECT_TRUE(ps_.calls().empty());
}

TEST(CheckList, KeepsOrderMasksLabelsAndAllowsAnyDefault) {
  const std::vector<redact::NamedSecret> needles = redact::secret_needles({{"k", "hidden-value"}});
  auto ok = options::check_list("m", {{"b", "B hidden-value"}, {"a", "A"}}, std::string("other"), needles);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (RawList{{{"b", "B [REDACTED:k]"}, {"a", "A"}}, "other"}));
  std::string json;
  ok->serialize(json);
  EXPECT_EQ(json, R"({"options":[{"value":"b","label":"B [REDACTED:k]"},{"value":"a","label":"A"}],"default":"other"})");
  EXPECT_EQ(options::check_list("m", {{"a\x1f", "A"}}, std::nullopt, needles).error(),
            "the input 'm' has a control character in a value");
}

}  // namespace
