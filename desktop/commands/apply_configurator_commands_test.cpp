/*
 * Drives start_apply_configurator_task through the command harness, over real git repositories, a
 * settings file on disk and small shell scripts as the configurators' steps. The fixture builds
 * the folders and the settings; a test then starts a task, keeps the queued snapshot, waits for
 * the end by its id and looks at the final task, its event payloads and the settings. The later
 * tests turn to locking: shared folders, opposite target orders, a cancel during the wait and
 * settings writers in parallel.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/state/storage.h"
#include "desktop/commands/configurator_fixtures.h"
#include "desktop/configurators/remembered.h"
#include "desktop/host/locks.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Members are initialised in the order they are declared, and that order matters: local_ gives
// localappdata_ its path, the variable is set before the app in c is built, and a_ and b_ need
// c.dir.
class ApplyConfiguratorTask : public ::testing::Test {
 protected:
  // Keeps the script calls it sees, so an empty calls() shows that no step was run.
  test::PowerShellStub ps_;
  test::TempDir local_;
  test::ScopedEnv localappdata_{"LOCALAPPDATA", local_.path().c_str()};
  test::ConfiguratorsApp c;
  fs::path a_ = c.dir / "repos" / "a";
  fs::path b_ = c.dir / "repos" / "b";
  fs::path state_file_;

  void SetUp() override {
    c.publish();
    for (const fs::path& repo : {a_, b_}) {
      fs::create_directories(repo);
      test::git(repo, {"init", "-q", "-b", "main"});
      test::commit_file(repo, "README.md", "x\n", "init");
    }
    state_file_ = test::write_state({test::repo_entry("a", a_), test::repo_entry("b", b_)});
    // "cfg": one script step over a, with one input.
    c.apply_configurator("cfg", "Configurar A", R"(["a"])", R"(,"inputs":[{"type":"text","key":"name","label":"N"}])");
    script("cfg", "echo \"ran $KRM_INPUT_NAME in $KRM_TARGET_A\"\n");
  }

  void script(const std::string& id, const std::string& body) { test::write_script(c.root / id / "run.ps1", body); }

  // Wraps the plan under "plan", the argument name the command reads. Keys in extra are merged
  // last, so they can add to the record or replace one of its three fields.
  static json plan(const std::string& id, json targets, json values = json::object(), json extra = json::object()) {
    json p = {{"configurator_id", id}, {"values", std::move(values)}, {"target_worktrees", std::move(targets)}};
    p.update(extra);
    return {{"plan", std::move(p)}};
  }
  // Starts the task; answers its queued snapshot.
  json start(const json& args) { return c.h.ok("start_apply_configurator_task", args); }
  // The snapshot from start() is not updated, so only its id is used to wait for the final state.
  json finished(const json& snapshot) { return test::task_when_done(c.h, snapshot["id"].get<std::uint64_t>()); }
  std::vector<std::string> event_types(const json& snapshot) {
    std::vector<std::string> out;
    for (const json& p : test::task_payloads(c.h, snapshot["id"].get<std::uint64_t>())) out.push_back(p["type"]);
    return out;
  }
  // EXPECT_TRUE does not stop the test, so an unreadable file gives a default state here and not a
  // dereferenced error.
  state::AppState settings() {
    auto st = state::read_state_file(state_file_);
    EXPECT_TRUE(st);
    return st ? *st : state::AppState{};
  }
};

// These plans fail while they are read or in check_plan, both of which come before start_task.
// That is why the task list stays empty and no script is called.
TEST_F(ApplyConfiguratorTask, RefusalsCreateNoTask) {
  c.apply_configurator("pair", "Pair", R"(["a","Other"])");
  c.guided_configurator("guide");
  test::TempDir stray;
  test::git(stray.path(), {"init", "-q"});
  // Registered names are matched without regard to case, but the plan's map is looked up by exact
  // spelling: the key "A" does not serve the manifest's target "a". In "pair" the target "a"
  // passes and "Other" is refused because no repository has that name, even though its worktree
  // belongs to b.
  const std::vector<std::pair<json, json>> cases = {
      {plan("cfg", json::object()), {{"code", "target_repo_missing"}, {"target", "a"}}},
      {plan("cfg", {{"A", a_.string()}}), {{"code", "target_repo_missing"}, {"target", "a"}}},
      {plan("pair", {{"a", a_.string()}, {"Other", b_.string()}}),
       {{"code", "target_repo_missing"}, {"target", "Other"}}},
      // Worktrees outside their target's repository: another repository, a plain folder, a sub-folder.
      {plan("cfg", {{"a", b_.string()}}), {{"code", "target_repo_missing"}, {"target", "a"}}},
      {plan("cfg", {{"a", stray.path().string()}}), {{"code", "target_repo_missing"}, {"target", "a"}}},
      {plan("cfg", {{"a", (a_ / "sub").string()}}), {{"code", "target_repo_missing"}, {"target", "a"}}},
      // A further worktree of the plan is checked the same way.
      {plan("cfg", {{"a", a_.string()}, {"zz", stray.path().string()}}),
       {{"code", "target_repo_missing"}, {"target", "zz"}}},
      {plan("guide", json::object()),
       {{"code", "configurator_kind_mismatch"}, {"id", "guide"}, {"expected", "apply"}, {"actual", "guided"}}},
      {plan("nope", json::object()), {{"code", "configurator_not_found"}, {"id", "nope"}}},
  };
  for (const auto& [args, want] : cases)
    EXPECT_EQ(c.h.error("start_apply_configurator_task", args), want) << args.dump();
  // target_worktrees is a required field, so this plan fails in the reader, before check_plan.
  EXPECT_FALSE(c.h.call("start_apply_configurator_task", R"({"plan":{"configurator_id":"cfg","values":{}}})").ok);
  EXPECT_EQ(c.h.ok("list_tasks"), nlohmann::ordered_json::array());
  EXPECT_TRUE(ps_.calls().empty());

  // Unreadable settings: every target counts as unregistered.
  test::write_file(state_file_, "{{{ not yaml");
  // The backup goes too, so that the broken file is the only copy of the settings left.
  fs::remove(fs::path(state_file_.string() + ".bak"));
  EXPECT_EQ(c.h.error("start_apply_configurator_task", plan("cfg", {{"a", a_.string()}}, {{"name", "n"}})),
            json({{"code", "target_repo_missing"}, {"target", "a"}}));
}

TEST_F(ApplyConfiguratorTask, AFullRunCompletesAndIsRemembered) {
  test::write_file(c.dir / "creds.yaml", "unused: x\n");
  // Two tolerances in one plan: "a/." is accepted as the worktree a, since paths are compared with
  // same_path and not as text, and the unknown key "ignored" does not fail the reader.
  const json args = plan("cfg", {{"a", (a_ / ".").string()}}, {{"name", "Ana"}},
                         {{"credentials_file", (c.dir / "creds.yaml").string()}, {"ignored", 1}});
  const json queued = start(args);
  // The command answers once the task is queued, without waiting for the engine, so no event has
  // been numbered yet.
  EXPECT_EQ(queued["status"], "queued");
  EXPECT_EQ(queued["last_seq"], 0);
  EXPECT_EQ(queued["kind"], "apply_configurator");
  EXPECT_EQ(queued["configurator_name"], "Configurar A");
  EXPECT_EQ(queued["target_repo_names"], json::array({"a"}));
  EXPECT_EQ(queued["cancellable"], true);

  const json done = finished(queued);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  EXPECT_FALSE(done.contains("error"));
  const auto types = event_types(queued);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "started");
  EXPECT_EQ(types.back(), "completed");
  bool logged = false;
  // Payloads without a "line" fall back to an empty string. The expected text ends in "/.", which
  // shows that the script gets the worktree as the plan spelled it, not its canonical form.
  for (const json& p : test::task_payloads(c.h, queued["id"]))
    logged = logged || p.value("line", "") == "ran Ana in " + (a_ / ".").string();
  EXPECT_TRUE(logged);

  const state::AppState st = settings();
  // The values and the credentials file are stored by one write: the revision goes from 0 to 1,
  // not to 2.
  EXPECT_EQ(st.revision, 1u);  // raised once, by the run
  EXPECT_EQ(*st.configurators.remembered_inputs.find("cfg"), (state::OrderedMap<std::string>{{"name", "Ana"}}));
  EXPECT_EQ(*st.configurators.credentials_files.find("cfg"), c.dir / "creds.yaml");
}

// Covers two ways to stop: a check that fails before any step, and a script that fails and is
// rolled back. Remembered values are written only when the outcome is Applied, so neither run may
// touch the settings.
TEST_F(ApplyConfiguratorTask, StoppedRunsEndFailedAndRememberNothing) {
  c.apply_configurator("checked", "Checked", R"(["a"])",
                       R"(,"checks":[{"type":"exe_on_path","exe":"no-such-tool-xyz","label":"Tool"}])");
  const json check_error = {
      {"code", "check_failed"}, {"label", "Tool"}, {"detail", "no se encontro 'no-such-tool-xyz' en el PATH"}};
  const json first = finished(start(plan("checked", {{"a", a_.string()}})));
  EXPECT_EQ(first["status"], "failed");
  EXPECT_EQ(first["error"], check_error);
  const auto payloads = test::task_payloads(c.h, first["id"]);
  ASSERT_GE(payloads.size(), 2u);
  // The engine's own check_failed event comes first, and the task's failed event closes the stream
  // with the same error.
  EXPECT_EQ(payloads[payloads.size() - 2]["type"], "check_failed");
  EXPECT_EQ(payloads.back(), json({{"type", "failed"}, {"error", check_error}}));
  EXPECT_TRUE(ps_.calls().empty());
  {
    // On the wire every object has its keys in ascending byte order, the error inside the events
    // too; the task's own error keeps "code" first.
    const std::vector<std::string> events = test::task_payload_texts(c.h, first["id"]);
    ASSERT_GE(events.size(), 3u);
    const std::string error_text =
        R"({"code":"check_failed","detail":"no se encontro 'no-such-tool-xyz' en el PATH","label":"Tool"})";
    EXPECT_EQ(events.front(), R"({"step_count":1,"type":"started"})");
    EXPECT_EQ(events[events.size() - 2], R"({"error":)" + error_text + R"(,"name":"Tool","type":"check_failed"})");
    EXPECT_EQ(events.back(), R"({"error":)" + error_text + R"(,"type":"failed"})");
    // Compared as raw text, because parsing into json sorts the keys and would hide their order.
    const std::string task = c.h.call("get_task", R"({"taskId":)" + first["id"].dump() + "}").json;
    EXPECT_TRUE(task.ends_with(
        R"("error":{"code":"check_failed","label":"Tool","detail":"no se encontro 'no-such-tool-xyz' en el PATH"}})"))
        << task;
  }

  c.apply_configurator("breaks", "Breaks");
  script("breaks", "echo failing\nexit 4\n");
  // The script's exit status 4 has to come back as exit_code in the task's error.
  const json second = finished(start(plan("breaks", {{"a", a_.string()}})));
  EXPECT_EQ(second["status"], "failed");
  EXPECT_EQ(second["error"], json({{"code", "script_failed"},
                                   {"path", "run.ps1"},
                                   {"exit_code", 4},
                                   {"stderr", "el script salio con codigo 4"}}));
  const auto types = event_types(second);
  EXPECT_NE(std::find(types.begin(), types.end(), "step_failed"), types.end());
  // Here the rollback's event is the last one, unlike the failed check above, whose stream ends
  // with "failed".
  EXPECT_EQ(types.back(), "rollback_completed");

  const state::AppState st = settings();
  // Still 0, so the settings were not saved at all, not merely saved without values.
  EXPECT_EQ(st.revision, 0u);
  EXPECT_TRUE(st.configurators.remembered_inputs.empty());
}

// lock_order turns both registered paths into one canonical path and drops the duplicate. If the
// same lock were taken twice, the task would wait on itself and never finish.
TEST_F(ApplyConfiguratorTask, TwoTargetsInOneFolderTakeItsLockOnce) {
  state_file_ = test::write_state({test::repo_entry("a", a_), test::repo_entry("b", a_ / ".")});
  // A target spelled "A" names the repository "a"; the plan's key is spelled as the manifest spells it.
  c.apply_configurator("both", "Both", R"(["A","b"])");
  script("both", "exit 0\n");
  // The names are reported in the byte order of the plan's map, so "A" comes before "b" although
  // "b" is written first here.
  const json queued = start(plan("both", {{"b", a_.string()}, {"A", a_.string()}}));
  EXPECT_EQ(queued["target_repo_names"], json::array({"A", "b"}));
  EXPECT_EQ(finished(queued)["status"], "completed");
}

// Locks are taken in path order, whatever order the manifest gives, so both configurators lock a
// before b. In manifest order, "ab" could hold a and wait for b while "ba" holds b and waits for
// a.
TEST_F(ApplyConfiguratorTask, OppositeTargetOrdersBothFinish) {
  c.apply_configurator("ab", "AB", R"(["a","b"])");
  c.apply_configurator("ba", "BA", R"(["b","a"])");
  // The pause keeps the locks held long enough for the tasks to overlap. All six runs share both
  // locks and so go one after another: at least 6 x 0.2 = 1.2 seconds, well under the limit of 10.
  script("ab", "sleep 0.2\n");
  script("ba", "sleep 0.2\n");
  const auto begun = std::chrono::steady_clock::now();
  std::vector<json> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(start(plan("ab", {{"a", a_.string()}, {"b", b_.string()}})));
    tasks.push_back(start(plan("ba", {{"b", b_.string()}, {"a", a_.string()}})));
  }
  for (const json& t : tasks) EXPECT_EQ(finished(t)["status"], "completed");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
}

TEST_F(ApplyConfiguratorTask, ACancelWhileQueuedNeverStartsTheEngine) {
  // The test itself holds a's lock, which keeps the task waiting before mark_running.
  auto held = c.h.app().state<app::RepoLocks>()->lock_for(a_)->try_lock();
  ASSERT_TRUE(held.owns());
  const json queued = start(plan("cfg", {{"a", a_.string()}}, {{"name", "n"}}));
  // Gives the task time to reach the lock; it must still read as queued there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.h.ok("get_task", json{{"taskId", queued["id"]}})["status"], "queued");
  // The cancel has to come before the unlock: the task looks at the request once, right after it
  // has its locks and before it starts the engine.
  c.h.ok("cancel_task", json{{"taskId", queued["id"]}});
  held.unlock();
  const json done = finished(queued);
  EXPECT_EQ(done["status"], "cancelled");
  // No start time, because the cancelled path returns before mark_running.
  EXPECT_EQ(done["started_at_ms"], nullptr);
  EXPECT_TRUE(event_types(queued).empty());
  EXPECT_TRUE(ps_.calls().empty());
  EXPECT_TRUE(settings().configurators.remembered_inputs.empty());
}

// The settings writers of this feature and of the settings screen, all at once.
TEST_F(ApplyConfiguratorTask, ConcurrentSettingsWritersLoseNoEntry) {
  const std::uint64_t start_revision = settings().revision;
  struct Persist {
    std::string id;
    std::map<std::string, std::string> values;
  };
  // Filled completely before the first thread starts, since the writers keep pointers to its
  // elements and a growing vector could move them.
  std::vector<Persist> persists;
  for (int i = 0; i < 10; ++i) persists.push_back({"p" + std::to_string(i), {{"k", std::to_string(i)}}});
  // Must be the app's own lock and not a fresh one, or these writers would not exclude the app's
  // other holders of it.
  auto lock = c.h.app().state<app::StateLock>();
  const std::optional<fs::path> no_file;
  std::vector<std::thread> writers;
  for (Persist& p : persists) {
    writers.emplace_back([&, p = &p] {
      c.h.run(app::persist_remembered_values(c.h.app().runtime(), *lock, state_file_, p->id, no_file, p->values));
    });
  }
  for (int i = 0; i < 10; ++i) {
    // i is captured by value because the loop changes it while the threads run; the other captures
    // are references, which hold until the joins below.
    writers.emplace_back([&, i] {
      // As the settings screen does: read, change, save; a save over a stale revision is read again.
      for (int attempt = 0; attempt < 200; ++attempt) {
        json st = c.h.ok("get_app_state");
        st["configurators"]["remembered_inputs"]["s" + std::to_string(i)] = {{"k", "v"}};
        const app::Reply r = c.h.call("save_app_state", json{{"newState", st}});
        if (r.ok) return;
        // Any other error is a real failure. ASSERT returns from the lambda only, so it ends this
        // writer and the rest go on.
        ASSERT_EQ(json::parse(r.json)["code"], "state_conflict") << r.json;
      }
      ADD_FAILURE() << "saver " << i << " never saved";
    });
  }
  for (std::thread& t : writers) t.join();
  const state::AppState st = settings();
  // Ten persists and ten saves raise the revision by one each. The entry count is checked as well,
  // because a save over stale data could raise the revision and still drop another writer's entry.
  EXPECT_EQ(st.revision, start_revision + 20);
  EXPECT_EQ(st.configurators.remembered_inputs.size(), 20u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(st.configurators.remembered_inputs.contains("p" + std::to_string(i))) << i;
    EXPECT_TRUE(st.configurators.remembered_inputs.contains("s" + std::to_string(i))) << i;
  }
}

}  // namespace
