/*
 * Tests run_detect from manifest to result on temporary configurator folders, with a stub in
 * PowerShell's place, so the script bodies are shell commands. The fixture prepares a configurator
 * "d" whose manifest names a detect script but leaves the script file to the tests. They then
 * compare the candidates or the exact error with what is expected, and look at the calls the stub
 * recorded.
 */
#include "core/configurators/detect.h"

#include <gtest/gtest.h>

#include "core/configurators/runner.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/script_stubs.h"

namespace {

namespace fs = std::filesystem;
namespace detect = configurators::detect;
using detect::DetectCandidate;

class DetectRun : public ::testing::Test {
 protected:
  test::PowerShellStub ps_;
  test::TempDir tmp_;
  fs::path root_ = tmp_ / "configurators";

  // Writes setup.json and an empty step script. The manifest text is kept without its closing
  // brace until the write, so that the optional "detect" member can be appended.
  void configurator(const std::string& id, bool with_detect) {
    const fs::path dir = root_ / id;
    std::string manifest = R"({"id":")" + id + R"(","name":"D","version":"1","targets":["t"],)" +
                           R"("steps":[{"type":"script","name":"s","script":"s.ps1"}])";
    if (with_detect)
      manifest += R"(,"detect":{"script":"detect/find.ps1","label":"Found",)"
                  R"("fallback":[{"type":"text","key":"host","label":"Host"}]})";
    test::write_file(dir / "setup.json", manifest + "}");
    test::write_file(dir / "s.ps1", "");
  }
  void script(const std::string& body) { test::write_script(root_ / "d" / "detect/find.ps1", body); }
  errors::Result<std::vector<DetectCandidate>> run() { return detect::run_detect(root_, "d"); }
  void SetUp() override { configurator("d", true); }
};

TEST_F(DetectRun, WithoutDetectOrScriptFile) {
  configurator("plain", false);
  auto none = detect::run_detect(root_, "plain");
  ASSERT_TRUE(none) << errors::debug_core_error(none.error());
  EXPECT_TRUE(none->empty());
  // SetUp wrote the manifest of "d" but no find.ps1, so this run stops at the file check.
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), errors::CoreError(errors::DetectScriptInvalid{.script = "detect/find.ps1",
                                                                           .cause = "the script does not exist"}));
  // Neither run so far may have reached the runner.
  EXPECT_TRUE(ps_.calls().empty());
  auto unknown = detect::run_detect(root_, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<errors::ConfiguratorNotFound>()) << errors::debug_core_error(unknown.error());
}

TEST_F(DetectRun, OutputForms) {
  struct Case {
    std::string body;
    std::optional<std::vector<DetectCandidate>> candidates;  // none: detect_script_invalid
  };
  // The first three cases yield an empty list. The fourth mixes noise on standard error, a
  // repeated key in "values" where the last one wins (h2), an unknown member that is ignored, and
  // the array form. The others must fail: an object outside an array, text before the JSON, a
  // repeated "label" and a missing "values".
  const std::vector<Case> cases = {
      {"exit 0", std::vector<DetectCandidate>{}},
      {"printf '  \\n\\t\\n'", std::vector<DetectCandidate>{}},
      {"echo '[]'", std::vector<DetectCandidate>{}},
      {"echo 'scanning...' >&2; echo '[{\"label\":\"Local\",\"values\":{\"host\":\"h\",\"other\":\"o\",\"host\":\"h2\"},"
       "\"extra\":1},[\"Second\",{}]]'",
       std::vector<DetectCandidate>{{"Local", {{"host", "h2"}, {"other", "o"}}}, {"Second", {}}}},
      {"echo '{\"label\":\"Local\",\"values\":{}}'", std::nullopt},
      {"echo 'scanning...'; echo '[]'", std::nullopt},
      {"echo '[{\"label\":\"L\",\"label\":\"M\",\"values\":{}}]'", std::nullopt},
      {"echo '[{\"label\":\"L\"}]'", std::nullopt},
  };
  for (const Case& c : cases) {
    script(c.body + "\n");
    auto r = run();
    if (c.candidates) {
      ASSERT_TRUE(r) << c.body << ": " << errors::debug_core_error(r.error());
      EXPECT_EQ(*r, *c.candidates) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      const auto* e = r.error().get<errors::DetectScriptInvalid>();
      ASSERT_NE(e, nullptr) << c.body;
      EXPECT_EQ(e->script, "detect/find.ps1");
      EXPECT_FALSE(e->cause.empty());
    }
  }
  script("echo '[{\"label\":\"L\",\"values\":{\"k\":\"v\"}}]'\n");
  EXPECT_EQ(detect::candidates_json(*run()), R"([{"label":"L","values":{"k":"v"}}])");
  // Detect scripts inherit the environment as it is, and run in the configurator's folder.
  const auto calls = ps_.calls();
  // The stub has recorded the runs of the loop as well, so the last call is the one looked at.
  EXPECT_EQ(calls.back().cwd, root_ / "d");
  EXPECT_EQ(calls.back().args.back(), (root_ / "d" / "detect/find.ps1").string());
}

TEST_F(DetectRun, NonZeroExitAndTimeOut) {
  // Standard output is ignored on a non-zero exit, and the spaces around the message on standard
  // error are trimmed.
  script("echo partial; echo '  no database here  ' >&2; exit 2\n");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), errors::CoreError(errors::ScriptFailed{
                                .path = "detect/find.ps1", .exit_code = 2, .stderr_ = "no database here"}));
  configurators::runner::TimeLimits limits;
  limits.detect = std::chrono::seconds(1);
  configurators::runner::set_time_limits_for_tests(limits);
  // The script prints a valid answer before it hangs, which shows that a time-out wins over
  // complete output.
  script("echo '[]'; sleep 1000\n");
  auto hung = run();
  // The limits are restored before the assertions, because a failing ASSERT leaves the test at
  // once and would pass the one-second limit on to later tests.
  configurators::runner::set_time_limits_for_tests(std::nullopt);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), errors::CoreError(errors::ScriptFailed{
                              .path = "detect/find.ps1", .exit_code = -1, .stderr_ = "timed out after 1 seconds"}));
}

}  // namespace
