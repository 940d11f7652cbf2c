/*
 * Drives registration, retry and unregistration against a fake Tralvex that answers by rule, and
 * checks the returned value, the event lines, the requests sent and what is left on disk. Reg
 * bundles the fake, a temporary folder and the event log; Owed adds a saved manifest and Drop a
 * journal path. Rules go in before the call under test, because the fake answers from them. The
 * unresponsive flag lives in the fixture and is handed to each direct registration or drop, so a
 * silence in one call changes how the next one behaves.
 */
#include "core/workflows/registration.h"

#include <gtest/gtest.h>

#include "core/tralvex/pending_journal.h"
#include "core/workflows/manifest.h"
#include "tests/support/fake_tralvex.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/workflow_events.h"

namespace workflows {
namespace {

namespace fs = std::filesystem;
using Rule = test::FakeTralvex::TargetRule;
using json = nlohmann::json;

// Puts a rule's path in its normalized spelling, so a match does not hang on how the test happened
// to build the path.
std::string key(const fs::path& p) { return tralvex_release::normalize_target_path(p.string()); }

// Ties a reply to one path. Rules written below without a path_key are not bound to a folder and
// can serve several requests.
Rule answer(const fs::path& path, std::string status, std::optional<std::string> id = std::nullopt,
            std::optional<std::string> message = std::nullopt) {
  return {.path_key = key(path), .status = std::move(status), .target_id = std::move(id), .message = std::move(message)};
}
// The fake still records a request it leaves unanswered, so tests with a silent rule can count
// what was sent.
Rule silent(const fs::path& path) { return {.path_key = key(path), .answer = Rule::Answer::Silent}; }

// The requests the fake has seen; with `at_least`, once it has seen that many (or after its wait).
std::vector<json> sent(const test::FakeTralvex& fake, std::size_t at_least = 0) {
  // A request sent without waiting may reach the fake after the call under test has returned;
  // those tests pass the count they expect so that the check does not race the delivery.
  std::vector<json> out;
  for (const auto& r : fake.target_requests_once(at_least)) out.push_back(json::parse(r.bytes));
  return out;
}

// Member order matters: config is read from fake and folder is built from dir, so both sources
// have to be declared, and therefore constructed, first.
struct Reg {
  test::FakeTralvex fake;
  tralvex_release::TralvexConfig config = fake.config();
  test::TempDir dir;
  fs::path folder = dir / "wf";
  // Goes into each call and comes back changed: a silence sets it, and a test can set it by hand
  // to start as if Tralvex had already gone silent.
  bool unresponsive = false;
  test::EventLog log;
  Reg() { fs::create_directories(folder); }
  // The step index is fixed at 5 here and 6 for worktrees, so a test can tell that events carry
  // the index given by the caller.
  RootRegistration root(const std::vector<std::string>& dirs) {
    return register_workflow_root(config, "ctx", folder, "wf", dirs, 5, unresponsive, log.sink());
  }
  // True when nothing is left owed for the listed folders, which includes an empty list.
  bool worktrees(const std::vector<std::string>& dirs) {
    return register_workflow_worktrees(config, folder, "wf", dirs, 6, unresponsive, log.sink());
  }
};

TEST(WorkflowRegistration, RootOutcomes) {
  struct Case {
    std::string status;  // empty: silent
    bool registered;
    std::optional<std::string> id;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {"registered", true, "t-1", ""},
      {"already_registered", true, std::nullopt, ""},
      {"unknown_context", false, std::nullopt, "Tralvex no conoce el contexto 'ctx'; el registro del root queda pendiente"},
      {"unregistered", false, std::nullopt, "respuesta inesperada de Tralvex; el registro del root queda pendiente"},
      {"not_a_target", false, std::nullopt, "respuesta inesperada de Tralvex; el registro del root queda pendiente"},
      {"failed", false, std::nullopt, "Tralvex no pudo registrar el root: disco lleno"},
      {"", false, std::nullopt, "Tralvex no respondio; el registro del root queda pendiente de reintento"},
  };
  // A fresh fixture per case: a silence would leave the flag set and turn the next case into a
  // send without waiting, and old lines would stay in the log.
  for (const Case& c : cases) {
    Reg r;
    // The message goes with every answered status, though only "failed" may show it. The exact
    // warnings compared below would reveal it leaking into another outcome.
    r.fake.add_target_rule(c.status.empty() ? silent(r.folder)
                                            : answer(r.folder, c.status, c.id, std::string("disco lleno")));
    const RootRegistration got = r.root({"api", "web"});
    EXPECT_EQ(got.registered, c.registered) << c.status;
    EXPECT_EQ(got.target_id, c.id) << c.status;
    EXPECT_EQ(r.log.lines_of("step_warning"),
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.status;
    // Silence alone marks Tralvex as unresponsive; a refusal or an unexpected status is still an
    // answer.
    EXPECT_EQ(r.unresponsive, c.status.empty());
    EXPECT_GE(r.log.lines_of("step_log").size(), 1u);  // the exchange's own lines
    for (const json& e : r.log.events()) EXPECT_EQ(e["idx"], 5);
    const auto requests = sent(r.fake);
    // One request even in the silent case: a timeout does not trigger a second send.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["label"], "Workflow: wf");
    EXPECT_EQ(requests[0]["source"], "workflow_root");
    EXPECT_EQ(requests[0]["worktree_dirs"], json::array({"api", "web"}));
  }
  // A run that already found Tralvex silent sends without waiting.
  Reg r;
  r.unresponsive = true;
  EXPECT_FALSE(r.root({}).registered);
  // Compares the whole log, so the usual lines of an exchange must be absent as well.
  EXPECT_EQ(r.log.lines(), std::vector<std::string>{
                               "solicitud enviada sin espera (Tralvex sin responder); el registro del root queda pendiente"});
  const auto unwaited = sent(r.fake, 1);
  ASSERT_EQ(unwaited.size(), 1u);
  // With no worktrees the root still sends the field, as an empty array. Worktree requests leave
  // it out altogether.
  EXPECT_EQ(unwaited[0]["worktree_dirs"], json::array());
}

TEST(WorkflowRegistration, WorktreeOutcomesAndASilenceMidway) {
  Reg r;
  r.fake.add_target_rule(answer(r.folder / "a", "unknown_context"));
  // The id has nowhere to go, since the worktree call returns just a bool; the answer still counts
  // as a plain registration.
  r.fake.add_target_rule(answer(r.folder / "b", "registered", "ignored"));
  r.fake.add_target_rule(answer(r.folder / "c", "not_a_target"));
  r.fake.add_target_rule(answer(r.folder / "d", "failed", std::nullopt, std::string("sin permiso")));
  r.fake.add_target_rule(silent(r.folder / "e"));
  // Folder "f" has no rule. The silence at "e" sets the flag, so "f" is sent without waiting, and
  // the false result covers the whole list although "a" and "b" were settled.
  EXPECT_FALSE(r.worktrees({"a", "b", "c", "d", "e", "f"}));
  EXPECT_TRUE(r.unresponsive);
  const auto logs = r.log.lines_of("step_log");
  // For a worktree an unknown context is an ordinary log line that leaves nothing owed, whereas
  // for the root it is a warning and stays pending.
  EXPECT_NE(std::find(logs.begin(), logs.end(), "a: sin contexto en Tralvex (nada que sincronizar)"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "b: Tralvex registro el target"), logs.end());
  EXPECT_EQ(logs.back(), "f: solicitud enviada sin espera (Tralvex sin responder)");
  // "f" is missing here on purpose: its send without waiting is reported as step_log, so the
  // silence gives a single warning, the one for "e".
  EXPECT_EQ(r.log.lines_of("step_warning"),
            (std::vector<std::string>{"c: respuesta inesperada de Tralvex; queda pendiente",
                                      "d: Tralvex no pudo registrar el worktree: sin permiso",
                                      "e: Tralvex no respondio; el registro queda pendiente"}));
  // Asks for six because the request for "f" was not waited for. Requests are kept in sending
  // order, which makes index 5 that of "f".
  const auto requests = sent(r.fake, 6);
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[5]["label"], "Workflow: wf/f");
  EXPECT_EQ(requests[5]["context"], "auto");
  EXPECT_EQ(requests[5]["source"], "workflow_worktree");
  EXPECT_FALSE(requests[5].contains("worktree_dirs"));

  // The settled side: an unknown context and an existing registration both give true. The empty
  // list adds no request, so the total stays at two.
  Reg ok;
  ok.fake.add_target_rule(answer(ok.folder / "a", "unknown_context"));
  ok.fake.add_target_rule(answer(ok.folder / "b", "already_registered"));
  EXPECT_TRUE(ok.worktrees({"a", "b"}));
  EXPECT_TRUE(ok.worktrees({}));
  EXPECT_EQ(sent(ok.fake).size(), 2u);
}

// A ready workflow on disk whose registrations are still owed.
struct Owed : Reg {
  WorkflowManifest manifest;
  // Two folders by default, so a pass that asks for everything sends three requests: the root,
  // "api" and "web".
  explicit Owed(std::vector<std::string> dirs = {"api", "web"}) {
    manifest.name = "wf";
    manifest.slug = "wf";
    manifest.context = "ctx";
    manifest.status = WorkflowStatus::Ready;
    manifest.docs_dir = "docs";
    for (const auto& d : dirs)
      manifest.repos.push_back({.name = d, .main_repo_path = dir / d, .dir = d, .branch = "b", .base_branch = "main"});
    // The retry works from the file, not from this object. A test that edits manifest afterwards
    // must call save() again or its change has no effect.
    save();
  }
  // ASSERT_TRUE returns from this function alone; after a failed write the caller carries on with
  // the failure recorded.
  void save() { ASSERT_TRUE(write_workflow_manifest(folder, manifest).has_value()); }
  // Read back from disk because the retry records its results there, while the manifest member
  // keeps its old values.
  WorkflowTralvexFlags flags() const { return read_workflow_manifest(folder).value().tralvex; }
  // Comparing the raw contents catches a change to any part of the file, not just to the Tralvex
  // flags.
  std::string bytes() const { return test::read_file(folder / "workflow.json"); }
};

TEST(WorkflowRegistrationRetry, RecordsWhatTralvexConfirms) {
  {  // the root is registered with an id; only the worktrees are asked when the root is settled
    Owed w;
    w.fake.add_target_rule(answer(w.folder, "registered", "t-9"));
    // Without a path this rule serves both worktrees, while the root keeps its own answer with the
    // id. The total is three requests, one root and two worktrees.
    w.fake.add_target_rule({.status = "registered"});
    EXPECT_EQ(retry_workflow_registration(w.folder, w.config), true);
    EXPECT_EQ(w.flags(), (WorkflowTralvexFlags{true, "t-9", false, true}));
    EXPECT_EQ(sent(w.fake).size(), 3u);
  }
  {
    Owed w;
    // Must be on disk before the retry, which then skips the root and sends just the two worktree
    // requests.
    w.manifest.tralvex.root_registered = true;
    w.save();
    w.fake.add_target_rule({.status = "registered"});
    EXPECT_EQ(retry_workflow_registration(w.folder, w.config), true);
    const auto requests = sent(w.fake);
    ASSERT_EQ(requests.size(), 2u);
    for (const json& q : requests) EXPECT_EQ(q["source"], "workflow_worktree");
  }
  {  // an unknown context settles the root once the worktrees are in; until then it is asked again
    Owed w;
    w.fake.add_target_rule(answer(w.folder, "unknown_context"));
    // Failing worktrees keep the pass unresolved. The missing context is recorded after the first
    // pass, yet the second asks the root again: two passes of three requests make the six below.
    w.fake.add_target_rule({.status = "failed"});
    EXPECT_EQ(retry_workflow_registration(w.folder, w.config), false);
    EXPECT_TRUE(w.flags().root_context_missing);
    EXPECT_EQ(retry_workflow_registration(w.folder, w.config), false);
    EXPECT_EQ(sent(w.fake).size(), 6u);  // the root asked again with the worktrees
  }
  {  // no repositories: one request settles both flags
    Owed w(std::vector<std::string>{});
    w.fake.add_target_rule({.status = "registered"});
    EXPECT_EQ(retry_workflow_registration(w.folder, w.config), true);
    // The worktree flag turns true with no worktree to ask about, and the id stays empty because
    // the rule gives none.
    EXPECT_EQ(w.flags(), (WorkflowTralvexFlags{true, std::nullopt, false, true}));
  }
}

TEST(WorkflowRegistrationRetry, LeavesFilesAloneWhenNothingChanged) {
  {  // creating: no request and no write; the result tells whether it is resolved
    Owed w;
    w.manifest.status = WorkflowStatus::Creating;
    w.save();
    // Taken after save(), otherwise the change of status made by the test itself would look like a
    // write by the retry.
    const std::string before = w.bytes();
    EXPECT_EQ(retry_workflow_registration(w.folder, w.config), false);
    EXPECT_TRUE(sent(w.fake).empty());
    EXPECT_EQ(w.bytes(), before);
  }
  {  // silent for the root: one wait, the worktrees sent without waiting, nothing written
    Owed w;
    w.fake.add_target_rule(silent(w.folder));
    w.fake.add_target_rule({.status = "registered"});  // had the worktrees waited, they would be registered
    const std::string before = w.bytes();
    EXPECT_EQ(retry_workflow_registration(w.folder, w.config), false);
    EXPECT_EQ(w.bytes(), before);
    // The root's request was waited for and the two worktree requests were not, hence the wait for
    // all three.
    EXPECT_EQ(sent(w.fake, 3).size(), 3u);
  }
  {  // the folder deleted by hand: the root's context counts as missing and nothing is written into it
    test::LogCapture capture;
    // Remove the folder while the exchange waits: the fake answers only after a delay.
    Owed late;
    // The 200 ms delay outlasts the remover's 50 ms sleep, so the folder is there when the retry
    // starts and should be gone when the "failed" answer arrives.
    late.fake.add_target_rule({.path_key = key(late.folder), .status = "failed", .message = "no existe",
                               .delay = std::chrono::milliseconds(200)});
    std::thread remover([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      fs::remove_all(late.folder);
    });
    EXPECT_EQ(retry_workflow_registration(late.folder, late.config), false);
    // Joined before the checks, so that the deletion has finished; a std::thread destroyed while
    // still joinable would also end the process.
    remover.join();
    // Saving the outcome must not bring the deleted folder back.
    EXPECT_FALSE(fs::exists(late.folder));
    EXPECT_NE(capture.text().find("retry register root wf: folder does not exist (no existe); terminal"),
              std::string::npos);
  }
  {  // an unreadable manifest is the error
    // A broken manifest gives an error, which is different from the false returned when
    // registrations are merely unresolved.
    Owed w;
    test::write_file(w.folder / "workflow.json", "{");
    EXPECT_FALSE(retry_workflow_registration(w.folder, w.config).has_value());
  }
}

TEST(WorkflowRegistrationRetry, TheLoopRunsAtOnceThenEveryIntervalOnItsClock) {
  test::LogCapture capture;
  // The fields run flushed, remaining, retried, resolved, skipped. The third pass has retried=2
  // and is logged; the fourth has just resolved=5 and is not.
  std::vector<RegistrationRetryCounters> passes = {{}, {}, {0, 0, 2, 1, 0}, {0, 0, 0, 5, 0}};
  std::size_t n = 0;
  std::vector<std::chrono::seconds> waits;
  // at() throws if the loop asks for a fifth pass, so an overrun shows up instead of reading past
  // the vector.
  run_registration_retry_loop([&] { return passes.at(n++); },
                              [&](std::chrono::seconds d) {
                                // Records the interval instead of sleeping. Returning false at the
                                // fourth wait ends the loop, which gives four passes and four
                                // waits: each pass comes before its wait.
                                waits.push_back(d);
                                return waits.size() < passes.size();
                              });
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>(4, std::chrono::seconds(300))));
  // The first pass is logged even when it did nothing; later, only a pass that retried something
  // (resolved alone is not).
  EXPECT_EQ(capture.text(),
            "info korvane_core::workflows: Tralvex registration retry: flushed=0 remaining=0 retried=0 resolved=0 "
            "skipped=0\n"
            "info korvane_core::workflows: Tralvex registration retry: flushed=0 remaining=0 retried=2 resolved=1 "
            "skipped=0\n");
  // Five different numbers expose any swapped field. The keys come out alphabetically, so
  // "resolved" with 4 stands before "retried" with 3.
  EXPECT_EQ(to_value(RegistrationRetryCounters{1, 2, 3, 4, 5}).dump(),
            R"({"flushed":1,"remaining":2,"resolved":4,"retried":3,"skipped":5})");
}

struct Drop : Reg {
  // Nothing here creates the "data" folder, so a recorded drop also shows that the journal's
  // missing parent gets made.
  fs::path journal = dir / "data" / "pending-unregisters.json";
  // True means the release is still owed. The prefix serves both as the end of the label and as
  // the start of the event lines.
  bool drop(const fs::path& target, bool registered, std::string prefix) {
    return remove::unregister_workflow_target(config, "auto", target, "Workflow: wf/" + prefix, registered,
                                              unresponsive, journal, 0, prefix, log.sink());
  }
  std::vector<std::string> noted() const {
    std::vector<std::string> out;
    for (const auto& e : tralvex_targets::read_pending_journal(journal)) out.push_back(e.path);
    return out;
  }
};

TEST(WorkflowUnregistration, OutcomesWithTheirLinesAndJournal) {
  struct Case {
    std::string status;  // empty: silent
    bool owed;
    std::string warning;
  };
  // Settled means the target is not there any more or was not there to begin with.
  // "already_registered" makes no sense as a reply to a release, so it stays owed like a failure
  // or a silence.
  const std::vector<Case> cases = {
      {"unregistered", false, ""},
      {"not_a_target", false, ""},
      {"unknown_context", false, ""},
      {"failed", true, "api: Tralvex no pudo dar de baja el target (ocupado); queda anotado para reintento"},
      {"already_registered", true, "api: respuesta inesperada de Tralvex; la baja queda anotada para reintento"},
      {"", true, "api: Tralvex no respondio; la baja queda anotada para reintento"},
  };
  for (const Case& c : cases) {
    Drop d;
    const fs::path target = d.folder / "api";
    d.fake.add_target_rule(c.status.empty() ? silent(target) : answer(target, c.status, std::nullopt, "ocupado"));
    EXPECT_EQ(d.drop(target, true, "api"), c.owed) << c.status;
    EXPECT_EQ(d.log.lines_of("step_warning"),
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.status;
    for (const auto& l : d.log.lines()) EXPECT_TRUE(l.starts_with("api: ")) << l;
    if (c.status == "unknown_context") {
      EXPECT_EQ(d.log.lines_of("step_log").back(), "api: sin contexto en Tralvex; nada que soltar");
    }
    // The journal must agree with the returned value: one entry when the release is owed, none
    // otherwise.
    EXPECT_EQ(d.noted().size(), c.owed ? 1u : 0u) << c.status;
    EXPECT_EQ(d.unresponsive, c.status.empty());
  }
}

TEST(WorkflowUnregistration, SkipsUnlistedFoldersAndSendsWithoutWaitingAfterASilence) {
  {
    Drop d;
    // The manifest says unregistered and Tralvex's own list does not hold the folder either, so
    // nothing is sent and nothing is owed.
    EXPECT_FALSE(d.drop(d.folder / "api", false, "api"));
    EXPECT_EQ(d.log.lines(), std::vector<std::string>{"api: no estaba registrado en Tralvex; se saltea"});
    EXPECT_TRUE(sent(d.fake).empty());
  }
  {  // a target list that cannot be parsed does not stop the request
    Drop d;
    // With an unreadable list the folder cannot be ruled out as a target, so the request goes out
    // even though registered is false.
    test::write_file(d.fake.dir() / "sync-targets.json", "{not json");
    d.fake.add_target_rule({.status = "unregistered"});
    EXPECT_FALSE(d.drop(d.folder / "api", false, "api"));
    EXPECT_EQ(sent(d.fake).size(), 1u);
  }
  {  // silent: three worktrees and the root, one wait, four entries
    Drop d;
    d.fake.add_target_rule({.answer = Rule::Answer::Silent});
    for (const char* dir : {"a", "b", "c"}) EXPECT_TRUE(d.drop(d.folder / dir, true, dir));
    // Called directly because the root differs from what drop() builds: its own context, a label
    // without a folder and the prefix "root". It shares d.unresponsive, so it does not wait again.
    EXPECT_TRUE(remove::unregister_workflow_target(d.config, "ctx", d.folder, "Workflow: wf", true, d.unresponsive,
                                                   d.journal, 2, "root", d.log.sink()));
    EXPECT_EQ(d.log.lines_of("step_warning"),
              (std::vector<std::string>{
                  "a: Tralvex no respondio; la baja queda anotada para reintento",
                  "b: solicitud enviada sin espera (Tralvex sin responder); la baja queda anotada para reintento",
                  "c: solicitud enviada sin espera (Tralvex sin responder); la baja queda anotada para reintento",
                  "root: solicitud enviada sin espera (Tralvex sin responder); la baja queda anotada para reintento"}));
    // Entries keep the order of the calls, with the root last.
    EXPECT_EQ(d.noted(), (std::vector<std::string>{(d.folder / "a").string(), (d.folder / "b").string(),
                                                   (d.folder / "c").string(), d.folder.string()}));
  }
  {  // a journal that cannot be written: the drop stays owed and the warning says it was not recorded
    Drop d;
    // A regular file in the place of the journal's parent folder makes the write fail.
    test::write_file(d.dir / "data", "a file where the data folder must be");
    // Set by hand so that the release is owed at once, without spending a wait on the fake.
    d.unresponsive = true;
    EXPECT_TRUE(d.drop(d.folder / "api", true, "api"));
    EXPECT_EQ(d.log.lines_of("step_warning"),
              std::vector<std::string>{"api: solicitud enviada sin espera (Tralvex sin responder); la baja no pudo "
                                       "anotarse para reintento"});
  }
}

}  // namespace
}  // namespace workflows
