/*
 * Runs whole plans against a git worktree in a temporary folder and compares events, files and
 * results. The fixture parses a manifest written inline in the test and keeps each event as dumped
 * JSON text, so the comparisons cover key order as well as values. A hook that sees every event
 * lets a test set the cancel flag at an exact point of the run. Configurator scripts have shell
 * bodies and go through a stub that records the arguments and environment of its calls. The last
 * test uses the environment and slash helpers directly, without a run.
 */
#include "core/configurators/apply.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/configurators/runner.h"
#include "core/platform/child_cell.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/script_stubs.h"

namespace {

namespace fs = std::filesystem;
namespace apply = configurators::apply;
using apply::ApplyOutcome;

class ApplyRun : public ::testing::Test {
 protected:
  test::PowerShellStub ps_;
  test::TempDir root_;
  // cfg_ and wt_ are built from root_, so root_ has to stay declared above them.
  fs::path cfg_ = root_ / "cfg";
  fs::path wt_ = root_ / "wt";
  std::atomic<bool> cancel_{false};
  platform::ChildCell slot_;
  std::vector<std::string> events_;
  // Stays set across runs of the same test, so a test with several runs has to replace it when the
  // trigger changes.
  std::function<void(const nlohmann::ordered_json&)> on_event_;

  void SetUp() override {
    fs::create_directories(wt_);
    test::git(wt_, {"init", "-q", "-b", "main"});
    // app.json is committed, so a test that edits it afterwards creates a local change git can
    // report.
    test::commit_file(wt_, "app.json", "{\"old\":true}\n", "init");
    fs::create_directories(cfg_);
  }

  void file(const std::string& rel, const std::string& content) { test::write_file(cfg_ / rel, content); }
  void script(const std::string& rel, const std::string& body) { test::write_script(cfg_ / rel, body); }

  // Wraps the body in a manifest with the single target "a", which maps to wt_. A helper that
  // returns a value cannot use ASSERT, so a parse error is recorded with EXPECT and an empty
  // manifest stands in for the rest.
  apply::ApplyRunPlan plan(const std::string& body) {
    // The fixed part ends in a comma, so body must hold at least one member, such as an empty
    // "steps" array.
    const std::string text = R"({"id":"c","name":"C","version":"1","targets":["a"],)" + body + "}";
    auto m = configurators::parse_manifest(text);
    EXPECT_TRUE(m) << (m ? "" : m.error().with_position()) << "\n" << text;
    apply::ApplyRunPlan p;
    p.manifest = m ? *m : configurators::ConfiguratorManifest{};
    p.folder = cfg_;
    p.log_folder = root_ / "logs";
    p.target_worktrees = {{"a", wt_}};
    return p;
  }

  errors::Result<apply::ApplyEnd> run(const apply::ApplyRunPlan& p) {
    // A test may run several plans, and each comparison has to see only the events of the last
    // one.
    events_.clear();
    return apply::run_apply_plan(p, cancel_, slot_, [this](nlohmann::ordered_json payload) {
      // Stored before the hook runs, so the event that triggers a cancel is itself part of the
      // recorded list.
      events_.push_back(payload.dump());
      if (on_event_) on_event_(payload);
    });
  }

  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const std::string& e : events_) out.push_back(nlohmann::json::parse(e)["type"]);
    return out;
  }
};

// The checks every run goes through before its own.
const std::vector<std::string> kPreamble = {
    R"({"type":"check_started","name":"Preparar scripts del configurador"})",
    R"({"type":"check_ok","name":"Preparar scripts del configurador"})",
    R"({"type":"check_started","name":"Worktree de 'a' disponible"})",
    R"({"type":"check_ok","name":"Worktree de 'a' disponible"})",
    R"({"type":"check_started","name":"Inputs completos"})",
    R"({"type":"check_ok","name":"Inputs completos"})",
};

// "started" precedes the checks and carries a step count that differs per test, so it is passed
// separately and placed before the common part.
std::vector<std::string> with_preamble(std::string started, std::vector<std::string> rest) {
  std::vector<std::string> out{std::move(started)};
  out.insert(out.end(), kPreamble.begin(), kPreamble.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST_F(ApplyRun, SuccessWritesEscapedFilesAndPassesTheVariables) {
  // The same input goes into a .json and a .yaml destination, to show that only the first is
  // escaped.
  file("t/conf.json", "{\"name\":\"{{name}}\",\"cert\":\"{{credentials.cert}}\"}\n");
  file("t/conf.yaml", "name: {{name}}\n");
  file("seed/a.txt", "A");
  file("seed/b.txt", "B");
  // The script prints its token on purpose: the event must show the masked form although the
  // script received the real one.
  script("s/show.ps1", "echo \"input=$KRM_INPUT_NAME target=$KRM_TARGET_A arg=$1\"\necho \"token=$KRM_CREDENTIAL_TOKEN\"\n");
  // The credentials file and dev.pfx share a folder, and the file credential is expected to
  // resolve to the path beside secrets.yaml.
  test::write_file(root_ / "creds" / "secrets.yaml", "token: s3cr3t-Value-1\n");
  test::write_file(root_ / "creds" / "dev.pfx", "pfx");
  auto p = plan(R"("inputs":[{"type":"text","key":"name","label":"Nombre"}],
    "credentials":[{"type":"string","key":"token","label":"T"},{"type":"file","key":"cert","label":"C","name":"dev.pfx"}],
    "steps":[
      {"type":"template","name":"json","target":"a","source":"t/conf.json","dest":"out/conf.json"},
      {"type":"template","name":"yaml","target":"a","source":"t/conf.yaml","dest":"out/conf.yaml"},
      {"type":"copy","name":"seed","target":"a","source":"seed","dest":"data/"},
      {"type":"script","name":"show","script":"s/show.ps1","args":["{{name}}"]}])");
  // The quotes in the value are what makes a missing JSON escape visible in conf.json.
  p.values = {{"name", "a \"quoted\" name"}};
  p.credentials_file = root_ / "creds" / "secrets.yaml";
  auto r = run(p);
  ASSERT_TRUE(r) << errors::debug_core_error(r.error());
  EXPECT_EQ(r->outcome, ApplyOutcome::Applied);
  EXPECT_FALSE(r->error);
  const std::string cert = (root_ / "creds" / "dev.pfx").string();
  EXPECT_EQ(test::read_file(wt_ / "out/conf.json"), "{\"name\":\"a \\\"quoted\\\" name\",\"cert\":\"" + cert + "\"}\n");
  EXPECT_EQ(test::read_file(wt_ / "out/conf.yaml"), "name: a \"quoted\" name\n");
  EXPECT_EQ(test::read_file(wt_ / "data/b.txt"), "B");
  // The complete event stream in order. The destination "data/" must give "data/a.txt" with a
  // single slash, and the two files of the folder must come out sorted.
  const std::vector<std::string> want = with_preamble(
      R"({"type":"started","step_count":4})",
      {R"({"type":"check_started","name":"Credenciales completas"})",
       R"({"type":"check_ok","name":"Credenciales completas"})",
       R"({"type":"check_started","name":"Preparar archivos y detectar cambios locales"})",
       R"({"type":"check_ok","name":"Preparar archivos y detectar cambios locales"})",
       R"({"type":"step_started","idx":0,"kind":"template","name":"json"})",
       R"({"type":"step_log","idx":0,"line":"out/conf.json"})",
       R"({"type":"step_completed","idx":0})",
       R"({"type":"step_started","idx":1,"kind":"template","name":"yaml"})",
       R"({"type":"step_log","idx":1,"line":"out/conf.yaml"})",
       R"({"type":"step_completed","idx":1})",
       R"({"type":"step_started","idx":2,"kind":"copy","name":"seed"})",
       R"({"type":"step_log","idx":2,"line":"data/a.txt"})",
       R"({"type":"step_log","idx":2,"line":"data/b.txt"})",
       R"({"type":"step_completed","idx":2})",
       R"({"type":"step_started","idx":3,"kind":"script","name":"show"})",
       R"({"type":"step_log","idx":3,"line":"input=a \"quoted\" name target=)" + wt_.string() +
           R"( arg=a \"quoted\" name"})",
       R"({"type":"step_log","idx":3,"line":"token=[REDACTED:token]"})",
       R"({"type":"step_completed","idx":3})",
       R"({"type":"completed","applied":4})"});
  EXPECT_EQ(events_, want);
  const auto calls = ps_.calls();
  // Four steps but one script, so file steps must not start a process.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env.at("KRM_INPUT_NAME"), "a \"quoted\" name");
  EXPECT_EQ(calls[0].env.at("KRM_TARGET_A"), wt_.string());
  // Counterpart of the masked log line: the environment carries the real text, because masking
  // applies to what is reported and not to what the script gets.
  EXPECT_EQ(calls[0].env.at("KRM_CREDENTIAL_TOKEN"), "s3cr3t-Value-1");
  EXPECT_EQ(calls[0].env.at("KRM_CREDENTIAL_CERT"), cert);
  // No secret on the command line: the argument map holds no text credential.
  for (const std::string& a : calls[0].args) EXPECT_EQ(a.find("s3cr3t"), std::string::npos);
}

// Every case ends with the same template step, which would write x.txt, so the file's absence
// proves that the run stopped before its steps.
TEST_F(ApplyRun, EachFailedCheckWritesNothing) {
  file("t/x.txt", "x");
  const std::string steps =
      R"("steps":[{"type":"template","name":"x","target":"a","source":"t/x.txt","dest":"x.txt"}])";
  struct Case {
    std::string body;
    std::string check;
    std::string error;  // the "error" member of check_failed and failed
    // Changes the plan after parsing; nullptr where the manifest alone is enough to make the check
    // fail.
    std::function<void(apply::ApplyRunPlan&)> edit;
  };
  // No case fills in values, which is why the inputs case fails, and of its two missing keys only
  // the first is expected in the error. One expected text contains a parenthesis followed by a
  // quote, which would end a plain raw string, hence the j delimiter there.
  const std::vector<Case> cases = {
      {steps, "Worktree de 'a' disponible", R"({"code":"target_repo_missing","target":"a"})",
       [&](apply::ApplyRunPlan& p) { p.target_worktrees["a"] = root_ / "gone"; }},
      {R"("inputs":[{"type":"text","key":"one","label":"1"},{"type":"text","key":"two","label":"2"}],)" + steps,
       "Inputs completos", R"({"code":"placeholder_unresolved","file":"inputs","keys":["one"]})", nullptr},
      {R"("credentials":[{"type":"string","key":"k","label":"K"}],)" + steps, "Credenciales completas",
       R"({"code":"credentials_file_invalid","path":"","reason":"not_selected","line":null,"column":null,"key":null})",
       nullptr},
      {R"("checks":[{"type":"exe_on_path","exe":"no-such-tool-xyz","label":"Tool"}],)" + steps, "Tool",
       R"({"code":"check_failed","label":"Tool","detail":"no se encontro 'no-such-tool-xyz' en el PATH"})", nullptr},
      {R"("checks":[{"type":"command_ok","command":"sh","args":["-c","exit 7"],"label":"Runs"}],)" + steps, "Runs",
       R"({"code":"check_failed","label":"Runs","detail":"'sh' termino con codigo 7"})", nullptr},
      {R"("checks":[{"type":"command_ok","command":"no-such-tool-xyz","label":"Runs"}],)" + steps, "Runs",
       R"j({"code":"check_failed","label":"Runs","detail":"no se pudo ejecutar 'no-such-tool-xyz': No such file or directory (os error 2)"})j",
       nullptr},
      {R"("checks":[{"type":"command_ok","command":"sh","args":["{{nope}}"],"label":"Args"}],)" + steps, "Args",
       R"({"code":"placeholder_unresolved","file":"check args","keys":["nope"]})", nullptr},
  };
  for (const Case& c : cases) {
    auto p = plan(c.body);
    if (c.edit) c.edit(p);
    auto r = run(p);
    // A failed check is a regular end of the run, so the Result holds a value and the failure
    // shows in its outcome.
    ASSERT_TRUE(r) << c.check;
    EXPECT_EQ(r->outcome, ApplyOutcome::ChecksFailed) << c.check;
    ASSERT_GE(events_.size(), 3u);
    // check_failed and failed must be the last two events and carry the same error, with nothing
    // sent after them.
    EXPECT_EQ(events_[events_.size() - 2],
              R"({"type":"check_failed","name":")" + c.check + R"(","error":)" + c.error + "}")
        << c.check;
    EXPECT_EQ(events_.back(), R"({"type":"failed","error":)" + c.error + "}") << c.check;
    // The outcome carries the error of the "failed" event.
    ASSERT_TRUE(r->error) << c.check;
    // Serialised again so that the carried error can be compared with the same expected text as
    // the events.
    std::string carried;
    ASSERT_TRUE(errors::serialize_core_error(*r->error, carried));
    EXPECT_EQ(carried, c.error) << c.check;
    EXPECT_FALSE(fs::exists(wt_ / "x.txt")) << c.check;
  }
}

// The command would sleep far beyond the one-second limit, so the test only ends quickly if the
// time limit really stops it.
TEST_F(ApplyRun, CommandCheckTimeOutEndsItsTree) {
  configurators::runner::TimeLimits limits;
  limits.check = std::chrono::seconds(1);
  // The limits are shared by the whole process. They are reset right after the run and before the
  // first ASSERT, which could leave the test early and pass the short limit on to others.
  configurators::runner::set_time_limits_for_tests(limits);
  auto p = plan(R"("checks":[{"type":"command_ok","command":"sh","args":["-c","sleep 1000"],"label":"Slow"}],"steps":[])");
  auto r = run(p);
  configurators::runner::set_time_limits_for_tests(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome, ApplyOutcome::ChecksFailed);
  // The last event is "failed", which repeats the error of check_failed including the time-out
  // text.
  EXPECT_NE(events_.back().find("'sh' no respondio en 1s (timeout)"), std::string::npos) << events_.back();
}

// Mixes file and script steps, then fails in the last one, so one run shows the order of the undo:
// files newest first, then the cleanups.
TEST_F(ApplyRun, ScriptFailureAfterFileStepsRestoresBytesAndRunsCleanupsNewestFirst) {
  test::write_file(wt_ / "app.json", "{\"local\":1}\n");  // a local change that the run overwrites
  file("t/app.json", "{\"new\":true}\n");
  file("seed/a.txt", "A");
  file("seed/b.txt", "B");
  script("s/prep.ps1", "echo prepared\n");
  script("s/undo.ps1", "echo undone\n");
  // This step has no cleanup, so the rollback must end with ok false and name "fail" as the
  // incomplete step, even though everything else was undone.
  script("s/fail.ps1", "echo failing; exit 3\n");
  auto p = plan(R"("steps":[
      {"type":"template","name":"app","target":"a","source":"t/app.json","dest":"app.json"},
      {"type":"script","name":"prep","script":"s/prep.ps1","cleanup":"s/undo.ps1"},
      {"type":"copy","name":"seed","target":"a","source":"seed","dest":"gen"},
      {"type":"script","name":"fail","script":"s/fail.ps1"}])");
  auto r = run(p);
  ASSERT_TRUE(r) << errors::debug_core_error(r.error());
  EXPECT_EQ(r->outcome, ApplyOutcome::RolledBack);
  // The outcome keeps the original script error with its exit code, not something the rollback
  // reported.
  EXPECT_EQ(r->error, std::optional<errors::CoreError>(errors::ScriptFailed{
                          .path = "s/fail.ps1", .exit_code = 3, .stderr_ = "el script salio con codigo 3"}));
  // The local bytes must come back, not the committed {"old":true}: the backup comes from the file
  // on disk and not from git.
  EXPECT_EQ(test::read_file(wt_ / "app.json"), "{\"local\":1}\n");
  EXPECT_FALSE(fs::exists(wt_ / "gen/a.txt"));
  EXPECT_FALSE(fs::exists(wt_ / "gen/b.txt"));
  const std::string reason = "script 's/fail.ps1' exited with code 3: el script salio con codigo 3";
  // The warning for app.json arrives between check_started and check_ok, as local changes are
  // looked for while files are being prepared. In the rollback gen/b.txt goes before gen/a.txt,
  // and the cleanup's own output appears as a rollback_log.
  const std::vector<std::string> want = with_preamble(
      R"({"type":"started","step_count":4})",
      {R"({"type":"check_started","name":"Preparar archivos y detectar cambios locales"})",
       R"({"type":"step_warning","idx":0,"name":"app","files":["app.json"]})",
       R"({"type":"check_ok","name":"Preparar archivos y detectar cambios locales"})",
       R"({"type":"step_started","idx":0,"kind":"template","name":"app"})",
       R"({"type":"step_log","idx":0,"line":"app.json"})",
       R"({"type":"step_completed","idx":0})",
       R"({"type":"step_started","idx":1,"kind":"script","name":"prep"})",
       R"({"type":"step_log","idx":1,"line":"prepared"})",
       R"({"type":"step_completed","idx":1})",
       R"({"type":"step_started","idx":2,"kind":"copy","name":"seed"})",
       R"({"type":"step_log","idx":2,"line":"gen/a.txt"})",
       R"({"type":"step_log","idx":2,"line":"gen/b.txt"})",
       R"({"type":"step_completed","idx":2})",
       R"({"type":"step_started","idx":3,"kind":"script","name":"fail"})",
       R"({"type":"step_log","idx":3,"line":"failing"})",
       R"({"type":"step_failed","idx":3,"name":"fail","error":")" + reason + R"("})",
       R"({"type":"rollback_started","reason":")" + reason + R"("})",
       R"({"type":"rollback_log","line":"borrar gen/b.txt"})",
       R"({"type":"rollback_log","line":"borrar gen/a.txt"})",
       R"({"type":"rollback_log","line":"restaurar app.json"})",
       R"({"type":"rollback_log","line":"undone"})",
       R"({"type":"rollback_completed","ok":false,"incomplete_step":"fail"})"});
  EXPECT_EQ(events_, want);
}

TEST_F(ApplyRun, FailingCleanupIsReportedAndTheOthersStillRun) {
  script("s/one.ps1", "exit 0\n");
  script("s/undo-one.ps1", "echo undo-one\n");
  script("s/two.ps1", "exit 2\n");
  // Prints a line and then fails, which separates the two things reported: the output, and after
  // it the note that the cleanup failed.
  script("s/undo-two.ps1", "echo undo-two; exit 1\n");
  auto p = plan(R"("steps":[
      {"type":"script","name":"one","script":"s/one.ps1","cleanup":"s/undo-one.ps1"},
      {"type":"script","name":"two","script":"s/two.ps1","cleanup":"s/undo-two.ps1"}])");
  auto r = run(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome, ApplyOutcome::RolledBack);
  // Five events cover the whole rollback. incomplete_step is null although ok is false, because
  // both scripts have a cleanup and one of them merely failed.
  const std::vector<std::string> tail(events_.end() - 5, events_.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      R"({"type":"rollback_started","reason":"script 's/two.ps1' exited with code 2: el script salio con codigo 2"})",
                      R"({"type":"rollback_log","line":"undo-two"})",
                      R"({"type":"rollback_log","line":"cleanup de 'two' fallo"})",
                      R"({"type":"rollback_log","line":"undo-one"})",
                      R"({"type":"rollback_completed","ok":false,"incomplete_step":null})"}));
}

// Sets the flag at three different moments. Each run must return user_aborted and leave no trace
// of x.txt in its rollback report beyond the deletion, if the file was written at all.
TEST_F(ApplyRun, CancelBeforeDuringAndAfterAStep) {
  file("t/x.txt", "x");
  script("s/wait.ps1", "echo waiting\nsleep 1000\n");
  const std::string body = R"("steps":[
      {"type":"template","name":"x","target":"a","source":"t/x.txt","dest":"x.txt"},
      {"type":"script","name":"wait","script":"s/wait.ps1"}])";
  // With nothing written and no script started the rollback still sends its start and end, and it
  // counts as successful.
  const std::vector<std::string> undo_nothing = {
      R"({"type":"rollback_started","reason":"cancelado por el usuario"})",
      R"({"type":"rollback_completed","ok":true,"incomplete_step":null})"};

  // Before: the checks run, then the undo has nothing to do.
  cancel_ = true;
  auto before = run(plan(body));
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().is<errors::UserAborted>());
  EXPECT_EQ(std::vector<std::string>(events_.end() - 2, events_.end()), undo_nothing);
  // The comparison above covers just the last two events; this makes sure that no step was
  // announced before them.
  const auto seen = types();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "step_started"), 0);
  // A manifest without steps never looks at the flag.
  auto none = run(plan(R"("steps":[])"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->outcome, ApplyOutcome::Applied);
  cancel_ = false;

  // During: the script's first line asks for the cancel; its tree ends and the file comes off.
  on_event_ = [&](const nlohmann::ordered_json& e) {
    // The flag is set from inside the event callback while the script is still sleeping, so the
    // run can only end soon if the cancel reaches the running process.
    if (e["type"] == "step_log" && e["line"] == "waiting") cancel_ = true;
  };
  auto during = run(plan(body));
  ASSERT_FALSE(during);
  EXPECT_TRUE(during.error().is<errors::UserAborted>());
  // ok is false because "wait" was started and has no cleanup, although x.txt was removed.
  EXPECT_EQ(std::vector<std::string>(events_.end() - 4, events_.end()),
            (std::vector<std::string>{R"({"type":"step_failed","idx":1,"name":"wait","error":"cancelado por el usuario"})",
                                      R"({"type":"rollback_started","reason":"cancelado por el usuario"})",
                                      R"({"type":"rollback_log","line":"borrar x.txt"})",
                                      R"({"type":"rollback_completed","ok":false,"incomplete_step":"wait"})"}));
  EXPECT_FALSE(fs::exists(wt_ / "x.txt"));
  // A zero slot shows that no child is still registered once the run has returned.
  EXPECT_EQ(slot_.load(), 0u);

  // After: a file step that ends well while the flag is set still fails as cancelled.
  cancel_ = false;
  on_event_ = [&](const nlohmann::ordered_json& e) {
    // The log line for x.txt is sent after the write, so the file already exists when the flag is
    // set and the step itself would have succeeded.
    if (e["type"] == "step_log" && e["line"] == "x.txt") cancel_ = true;
  };
  auto after = run(plan(body));
  ASSERT_FALSE(after);
  // Unlike the cancel during the script, no script had started here, so deleting the file is a
  // complete undo and ok is true.
  EXPECT_EQ(std::vector<std::string>(events_.end() - 5, events_.end()),
            (std::vector<std::string>{R"({"type":"step_log","idx":0,"line":"x.txt"})",
                                      R"({"type":"step_failed","idx":0,"name":"x","error":"cancelado por el usuario"})",
                                      R"({"type":"rollback_started","reason":"cancelado por el usuario"})",
                                      R"({"type":"rollback_log","line":"borrar x.txt"})",
                                      R"({"type":"rollback_completed","ok":true,"incomplete_step":null})"}));
}

TEST_F(ApplyRun, CancelDuringAnElevatedStepWaitsForItsEnd) {
  // The stub launcher writes straight into this folder, so it has to exist before the run.
  fs::create_directories(root_ / "logs");
  const fs::path log = root_ / "logs" / "step-0.log";
  // Stands in for the program that starts elevated scripts. It ignores its arguments and only
  // writes the log, so s/admin.ps1 need not exist. The file name must match the one the run
  // expects for step index 0.
  test::write_script(ps_.bin() / "elevate", "printf 'elevated line\\n' > '" + log.string() + "'\nexit 0\n");
  test::ScopedEnv launcher("KORVANE_ELEVATE", (ps_.bin() / "elevate").c_str());
  auto p = plan(R"("steps":[{"type":"script","name":"admin","script":"s/admin.ps1","elevated":true,"cleanup":"s/undo.ps1"}])");
  script("s/undo.ps1", "echo undone\n");
  on_event_ = [&](const nlohmann::ordered_json& e) {
    // Cancels at the first note, before the step can be over, so the remaining events show that
    // the run still waits for the elevated step to end.
    if (e["type"] == "step_log" && e["line"] == "Esperando confirmacion de UAC...") cancel_ = true;
  };
  auto r = run(p);
  // The launcher exits with 0, yet the result is a cancel, because the flag is looked at again
  // after a successful step.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<errors::UserAborted>());
  std::vector<std::string> tail(events_.end() - 8, events_.end());
  // The log may be read before or after the cancel note.
  std::sort(tail.begin() + 2, tail.begin() + 4);
  EXPECT_EQ(tail, (std::vector<std::string>{
                      R"({"type":"step_started","idx":0,"kind":"script_elevated","name":"admin"})",
                      R"({"type":"step_log","idx":0,"line":"Esperando confirmacion de UAC..."})",
                      R"({"type":"step_log","idx":0,"line":"Cancelacion solicitada: el paso elevado no puede interrumpirse; se cancela al terminar."})",
                      R"({"type":"step_log","idx":0,"line":"elevated line"})",
                      R"({"type":"step_failed","idx":0,"name":"admin","error":"cancelado por el usuario"})",
                      R"({"type":"rollback_started","reason":"cancelado por el usuario"})",
                      R"({"type":"rollback_log","line":"undone"})",
                      R"({"type":"rollback_completed","ok":true,"incomplete_step":null})",
                  }));
}

TEST_F(ApplyRun, LocalChangeWarnings) {
  test::commit_file(wt_, "src/app.json", "{}", "src");
  test::commit_file(wt_, "old.txt", "old", "old");
  // Tracked and then edited, the plain case of a modified file.
  test::write_file(wt_ / "src/app.json", "{\"changed\":1}");
  // Neither tools/a.txt nor tools/b.txt exists in the worktree, but the untracked folder holds
  // this file, so both planned files are expected in the warning.
  test::write_file(wt_ / "tools/mine.txt", "untracked");
  // A staged rename, listed by git with both names; the warning has to name the new one.
  test::git(wt_, {"mv", "old.txt", "new.txt"});
  file("t/f", "f");
  file("tools/a.txt", "a");
  file("tools/b.txt", "b");
  // Declares two targets, which plan() cannot do since it fixes them to "a", so this manifest is
  // put together by hand.
  const std::string body = R"("targets":["a","b"],"steps":[
      {"type":"template","name":"one","target":"a","source":"t/f","dest":"src/app.json"},
      {"type":"copy","name":"two","target":"a","source":"tools","dest":"tools"},
      {"type":"template","name":"three","target":"a","source":"t/f","dest":"new.txt"},
      {"type":"template","name":"four","target":"a","source":"t/f","dest":"clean.txt"},
      {"type":"template","name":"five","target":"b","source":"t/f","dest":"exists.txt"},
      {"type":"template","name":"six","target":"b","source":"t/f","dest":"fresh.txt"}])";
  const std::string text = R"({"id":"c","name":"C","version":"1",)" + body + "}";
  auto m = configurators::parse_manifest(text);
  ASSERT_TRUE(m) << m.error().with_position();
  // The second target is no git worktree: git status fails there and every existing file warns.
  const fs::path plain = root_ / "plain";
  test::write_file(plain / "exists.txt", "e");
  apply::ApplyRunPlan p;
  p.manifest = *m;
  p.folder = cfg_;
  p.target_worktrees = {{"a", wt_}, {"b", plain}};
  // Keeps git from looking for a repository above the temporary folder, so "plain" stays outside
  // any worktree wherever that folder is placed.
  test::ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", root_.path().c_str());
  auto r = run(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome, ApplyOutcome::Applied);
  std::vector<std::string> notes;
  for (const std::string& e : events_)
    if (e.find("step_warning") != std::string::npos || e.find("check_log") != std::string::npos) notes.push_back(e);
  // One log line and four warnings. "four" and "six" write files that do not exist yet and must
  // stay silent.
  ASSERT_EQ(notes.size(), 5u);
  // The log line comes first although target "b" is used last, because the status of every
  // worktree is read before the first warning is sent.
  EXPECT_NE(notes[0].find(R"("line":"no se pudieron detectar cambios locales en )" + plain.string() + ": "),
            std::string::npos)
      << notes[0];
  EXPECT_EQ(notes[1], R"({"type":"step_warning","idx":0,"name":"one","files":["src/app.json"]})");
  EXPECT_EQ(notes[2], R"({"type":"step_warning","idx":1,"name":"two","files":["tools/a.txt","tools/b.txt"]})");
  EXPECT_EQ(notes[3], R"({"type":"step_warning","idx":2,"name":"three","files":["new.txt"]})");
  // Without an answer from git mere existence decides, so exists.txt is reported although nobody
  // changed it.
  EXPECT_EQ(notes[4], R"({"type":"step_warning","idx":4,"name":"five","files":["exists.txt"]})");
}

// Covers three places where a link can sit: as the parent folder, as the destination itself, and
// above a folder that would first have to be created.
TEST_F(ApplyRun, DestinationsThroughLinksAreRefused) {
  const fs::path outside = root_ / "outside";
  test::write_file(outside / "victim.txt", "keep");
  fs::create_directory_symlink(outside, wt_ / "linked");
  fs::create_symlink(outside / "victim.txt", wt_ / "conf.txt");
  file("t/f", "evil");
  for (const std::string dest : {"linked/new.txt", "conf.txt", "linked/deeper/new.txt"}) {
    auto r = run(plan(R"("steps":[{"type":"template","name":"f","target":"a","source":"t/f","dest":")" + dest +
                      R"("}])"));
    ASSERT_TRUE(r) << dest;
    EXPECT_EQ(r->outcome, ApplyOutcome::RolledBack) << dest;
    const auto seen = types();
    // Third from the end means that only rollback_started and rollback_completed follow. With no
    // rollback_log between them, the refusal came before any backup was recorded.
    EXPECT_EQ(seen[seen.size() - 3], "step_failed") << dest;
  }
  EXPECT_EQ(test::read_file(outside / "victim.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "deeper"));
  // The link itself must survive too: it is neither replaced by a regular file nor removed by the
  // rollback.
  EXPECT_TRUE(fs::is_symlink(wt_ / "conf.txt"));
}

// A FIFO among a configurator's files, or where a file is to be written, is refused at once: neither
// the read of the source nor that of the previous content waits for a writer.
TEST_F(ApplyRun, FifosAsSourcesOrDestinationsAreRefused) {
  fs::create_directories(cfg_ / "seed");
  file("seed/users.json", "[]");
  ASSERT_EQ(::mkfifo((cfg_ / "seed" / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((cfg_ / "t.fifo").c_str(), 0600), 0);
  file("t/ok", "ok");
  ASSERT_EQ(::mkfifo((wt_ / "busy.txt").c_str(), 0600), 0);
  // Each case pairs a step with the context its error must name: a FIFO inside a source folder, a
  // FIFO as the source, and a FIFO at the destination.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"copy","name":"f","target":"a","source":"seed","dest":"data"})", "leer template " + (cfg_ / "seed" / "pipe").string()},
      {R"({"type":"template","name":"f","target":"a","source":"t.fifo","dest":"x.txt"})", "leer template " + (cfg_ / "t.fifo").string()},
      {R"({"type":"template","name":"f","target":"a","source":"t/ok","dest":"busy.txt"})", "leer contenido previo de " + (wt_ / "busy.txt").string()},
  };
  for (const auto& [step, context] : cases) {
    auto r = run(plan(R"("steps":[)" + step + "]"));
    // The two source cases fail while files are being prepared and return the error directly; the
    // destination case fails inside its step and shows the text in the events. Joining both lets
    // one check serve all three.
    std::string seen = r ? "" : errors::fmt_core_error(r.error());
    for (const std::string& e : events_) seen += e;
    EXPECT_NE(seen.find(context), std::string::npos) << step << "\n" << seen;
    EXPECT_NE(seen.find("not a regular file"), std::string::npos) << step << "\n" << seen;
  }
  // The folder also holds a regular file, but files are all read before the first write, so the
  // refusal keeps even data/ from being created.
  EXPECT_FALSE(fs::exists(wt_ / "data"));
  EXPECT_FALSE(fs::exists(wt_ / "x.txt"));
  EXPECT_FALSE(fs::is_regular_file(wt_ / "busy.txt"));
}

TEST(ScriptEnv, UpperCasedNamesLaterEntriesWin) {
  configurators::credentials::ResolvedCredentials creds;
  creds.strings = {{"apiKey", "k"}};
  creds.files = {{"cert", "/c/cert.pfx"}};
  // The ß shows that upper-casing follows Unicode and may lengthen a name: "straße" becomes
  // STRASSE, not a name with the letter left as it was.
  const auto env = apply::script_env({{"envRoot", "/e"}, {"straße", "s"}}, {{"web", "/w"}}, creds);
  EXPECT_EQ(env, (apply::EnvMap{{"KRM_CREDENTIAL_APIKEY", "k"},
                                {"KRM_CREDENTIAL_CERT", "/c/cert.pfx"},
                                {"KRM_INPUT_ENVROOT", "/e"},
                                {"KRM_INPUT_STRASSE", "s"},
                                {"KRM_TARGET_WEB", "/w"}}));
  // Mixed separators all become "/", and a trailing one is kept, which matters because
  // parse_status tells folders from files by it.
  EXPECT_EQ(apply::to_forward_slashes("a\\b/c\\"), "a/b/c/");
}

}  // namespace
