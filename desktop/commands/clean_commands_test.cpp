/*
 * Runs the clean commands against real git repositories in temporary folders and checks three
 * things: the replies, the task events, and what is left on disk. A test builds a Repo first,
 * which redirects the data folder and writes the state file, and then sends commands through a
 * CommandHarness. A start command answers with a snapshot whose id leads to the finished task and
 * its event payloads. Fault hooks and a manual clock step into the deletions to produce
 * throttling, stalls and cancellations at a chosen moment. Raw text is compared where key order
 * matters, parsed JSON where it does not.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "core/state/storage.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/locks.h"
#include "tests/support/clean_hooks.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
namespace tf = platform::tree_fs;
using nlohmann::json;
using namespace std::chrono_literals;

using test::task_when_done;
using test::task_payloads;

// The task's snapshot as the window reads it: the raw text of get_task.
std::string task_text(test::CommandHarness& h, std::uint64_t id) {
  // The reply stays unparsed because nlohmann::json sorts object keys, so parsing and dumping it
  // again would hide the order that the callers check.
  return h.call("get_task", R"({"taskId":)" + std::to_string(id) + "}").json;
}

std::vector<std::string> types_of(const std::vector<json>& events) {
  // Keeps one type per event in the same order, so an index here is also an index into the events.
  // The events must be objects with a "type" key; the plain string events of
  // start_clean_worktree_task would throw.
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["type"]);
  return out;
}

// A repository "R" whose main worktree holds build output and local files, with a linked worktree,
// and a folder outside both that a link inside reaches: it must come through every clean unchanged.
struct Repo {
  // Declared first because the paths and the environment override below are built from it. Members
  // are destroyed in reverse order, so the folder outlives the override.
  test::TempDir d;
  fs::path main = d / "R";
  fs::path linked = d / "wt-feat";
  fs::path outside = d / "outside";
  test::ScopedEnv data{"XDG_DATA_HOME", (d / "data").c_str()};

  // The order of steps matters: .gitignore is committed before the linked worktree is added, so
  // the checkout of "feat" contains it and both worktrees ignore the same names.
  explicit Repo(state::CleanGuardMode mode = state::CleanGuardMode::KeepGoing) {
    fs::create_directories(main);
    test::git(main, {"init", "-q"});
    // In git a pattern ending in a slash matches only directories. With one, the node_modules
    // symlink made below would not be ignored and would not become a candidate.
    test::commit_file(main, ".gitignore", "dist/\n*.log\nnode_modules\nnotes/\n", "init");
    test::git(main, {"worktree", "add", "-q", "-b", "feat", linked.string()});
    // Linked worktrees share info/exclude with the main one, so mine* files count as local
    // excludes in either. They are kept apart from what .gitignore covers.
    test::write_file(main / ".git/info/exclude", "mine*\n");
    // Each worktree gets 5 bytes in dist and 4 in run.log, and the link adds 0. The byte totals in
    // the tests below are sums of these numbers.
    for (const fs::path& w : {main, linked}) {
      test::write_file(w / "dist/a.js", "12345");
      test::write_file(w / "run.log", "abcd");
      // The link's target does not exist yet; a symlink may dangle until the file "keep" is
      // written after the loop.
      fs::create_directory_symlink(outside, w / "node_modules");
    }
    test::write_file(outside / "keep", "precious");
    state::AppState s;
    s.repos = {test::repo_entry("R", main)};
    s.clean_guard_mode = mode;
    // The data folder override is a member, so it is already in force when state_path() is asked
    // here. EXPECT is used since ASSERT returns from the function, which a constructor does not
    // allow.
    EXPECT_TRUE(state::write_state_file(*state::state_path(), s).has_value());
  }
  // Runs before the members are destroyed, so the temporary folder still exists and each test that
  // builds a Repo ends with this check.
  ~Repo() { EXPECT_EQ(test::read_file(outside / "keep"), "precious"); }
};

TEST(CleanEstimateCommands, AnswersInKeyOrder) {
  Repo r;
  test::CommandHarness h;
  const json args = {{"repoPath", r.main.string()}, {"worktreePath", r.main.string()}};
  auto reply = h.call("estimate_worktree_clean_cmd", args);
  ASSERT_TRUE(reply.ok) << reply.json;
  // Compared as text to pin the key order. The symlink to outside counts as a known build
  // directory of 0 bytes, because its target is not measured: 5 + 0 + 4 gives 9.
  EXPECT_EQ(reply.json,
            R"({"candidates":[{"rel":"dist","bytes":5,"is_dir":true,"known_build":true,"local_exclude":false},)"
            R"({"rel":"node_modules","bytes":0,"is_dir":true,"known_build":true,"local_exclude":false},)"
            R"({"rel":"run.log","bytes":4,"is_dir":false,"known_build":false,"local_exclude":false}],"total_bytes":9})");
  // A valid repository that is not a worktree of R must be refused, even though the path exists
  // and git can read it.
  test::TempDir other;
  test::git(other.path(), {"init", "-q"});
  EXPECT_EQ(h.error("estimate_worktree_clean_cmd", {{"repoPath", r.main.string()}, {"worktreePath", other.path().string()}})["code"],
            "not_a_worktree_of_repo");

  // A third worktree that can no longer be read fails alone.
  const fs::path broken = r.d / "wt-broken";
  test::git(r.main, {"worktree", "add", "-q", "-b", "broken", broken.string()});
  // Removing the .git file cuts the folder off from its repository, while the main repository
  // still has the worktree registered. It is therefore listed but cannot be read.
  fs::remove(broken / ".git");
  auto repo_reply = h.call("estimate_repo_clean_cmd", json{{"repoName", "R"}, {"repoPath", r.main.string()}});
  ASSERT_TRUE(repo_reply.ok) << repo_reply.json;
  const std::string main_path = fs::canonical(r.main).string();
  // The main worktree offers known build output only, so run.log is missing from rels and the size
  // is 5 rather than 9.
  EXPECT_TRUE(repo_reply.json.starts_with(R"({"worktrees":[{"alias":"R","path":")" + main_path +
                                          R"(","is_main":true,"bytes":5,"failed":false,"rels":["dist","node_modules"]},)"))
      << repo_reply.json;
  const json parsed = json::parse(repo_reply.json);
  ASSERT_EQ(parsed["worktrees"].size(), 3u);
  // In a linked worktree the ignored run.log is selected too, giving 5 + 4 = 9 bytes.
  EXPECT_EQ(parsed["worktrees"][1]["rels"], (json{"dist", "node_modules", "run.log"}));
  EXPECT_EQ(parsed["worktrees"][1]["bytes"], 9);
  EXPECT_EQ(parsed["worktrees"][2]["failed"], true);
  EXPECT_EQ(parsed["worktrees"][2]["rels"], json::array());
  // 5 from the main worktree plus 9 from the linked one; the failed one adds nothing.
  EXPECT_EQ(parsed["total_bytes"], 14);
  // An unknown repository puts the requested name, not the folder, into "path".
  EXPECT_EQ(h.error("estimate_repo_clean_cmd", json{{"repoName", "X"}, {"repoPath", r.main.string()}}),
            (json{{"code", "repo_not_found"}, {"path", "X"}, {"cause", "repo not registered in state.yaml"}}));
}

TEST(CleanWorktreeTask, LinesAndOutcome) {
  Repo r;
  test::CommandHarness h;
  // The alias expected below is the folder name of the linked worktree, not its branch "feat".
  auto snap = h.ok("start_clean_worktree_task", {{"repoName", "R"},
                                                 {"repoPath", r.main.string()},
                                                 {"worktreePath", r.linked.string()},
                                                 {"only", {"dist", "node_modules", "run.log"}},
                                                 {"force", false}});
  EXPECT_EQ(snap["kind"], "clean_worktree");
  EXPECT_EQ(snap["alias"], "wt-feat");
  EXPECT_EQ(snap["repo_name"], "R");
  EXPECT_EQ(snap["cancellable"], true);
  auto done = task_when_done(h, snap["id"]);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  // dist/a.js is the one deleted file with its 5 bytes, and dist and the node_modules link make
  // the two dirs. run.log is moved to the trash instead, so its 4 bytes count as recycled and not
  // as freed.
  EXPECT_EQ(done["outcome"], (json{{"files", 1}, {"dirs", 2}, {"bytes_freed", 5}, {"skipped", 0}, {"recycled", 1},
                                   {"bytes_recycled", 4}}));
  // On the wire the outcome is a generic value: its keys in ascending byte order.
  EXPECT_NE(task_text(h, snap["id"])
                .find(R"("outcome":{"bytes_freed":5,"bytes_recycled":4,"dirs":2,"files":1,"recycled":1,"skipped":0})"),
            std::string::npos)
      << task_text(h, snap["id"]);
  // This task emits plain strings: the mode, the candidate count, the deletion probe, then one
  // line for each candidate in the order of "only". That makes 3 + 3 = 6.
  auto events = task_payloads(h, snap["id"]);
  ASSERT_EQ(events.size(), 6u) << json(events).dump();
  EXPECT_TRUE(events[0].get<std::string>().starts_with("limpieza: modo seguir igual"));
  EXPECT_EQ(events[1], "3 candidatos ignorados por git");
  EXPECT_TRUE(events[2].get<std::string>().starts_with("sonda de borrado: "));
  EXPECT_EQ(events[3], "borrando dist (5 bytes)");
  EXPECT_EQ(events[4], "borrando node_modules (0 bytes)");
  EXPECT_EQ(events[5], "enviando run.log a la Papelera (4 bytes)");
  // Cleaning the linked worktree must leave the same-named folder of the main one alone.
  EXPECT_TRUE(fs::exists(r.main / "dist/a.js"));
}

TEST(CleanWorktreeTask, CancelWhileTheLockIsHeldElsewhere) {
  Repo r;
  test::CommandHarness h;
  auto lock = h.app().state<app::RepoLocks>()->lock_for(r.main / ".");  // another spelling, the same lock
  // "held" tells the test that the mutex is taken, and "release" tells the coroutine to let it go.
  // Both are needed to fix the order of the steps below.
  std::promise<void> release;
  std::promise<void> held;
  // The lambda captures nothing and takes what it needs as parameters. Parameters live in the
  // coroutine frame, while captures would live in the closure object, which is gone once this
  // statement ends. "held" is passed by reference, so it has to outlive the coroutine's use of it.
  h.app().runtime().spawn([](app::App& app, std::shared_ptr<app::rt::AsyncMutex> m, std::promise<void>& held,
                             std::shared_future<void> go) -> app::rt::Task<void> {
    auto g = co_await m->lock();
    held.set_value();
    // The guard g keeps the mutex across this suspension, until "go" is ready. Waiting through
    // blocking() suspends the coroutine instead of stopping it on the thread that runs it.
    co_await app.runtime().blocking([&go] { go.wait(); });
  }(h.app(), lock, held, release.get_future().share()));
  // Without this wait the clean task could take the lock first and delete dist.
  held.get_future().wait();
  auto snap = h.ok("start_clean_worktree_task", {{"repoName", "R"},
                                                 {"repoPath", r.main.string()},
                                                 {"worktreePath", r.main.string()},
                                                 {"only", {"dist"}},
                                                 {"force", false}});
  // The cancellation is requested before the lock is released; the other way round the clean could
  // start in between.
  h.ok("cancel_task", {{"taskId", snap["id"]}});
  release.set_value();
  auto done = task_when_done(h, snap["id"]);
  EXPECT_EQ(done["status"], "cancelled");
  // No events at all shows that the task was cancelled while still waiting, before its first line.
  EXPECT_TRUE(task_payloads(h, snap["id"]).empty());
  EXPECT_TRUE(fs::exists(r.main / "dist/a.js"));
}

TEST(RepoCleanTask, EventsPerWorktreeAndTheOutcome) {
  Repo r;
  // A half-created worktree is skipped; a broken one fails alone; eleven local files are summed up.
  const fs::path half = r.d / "wt-half", broken = r.d / "wt-broken";
  test::git(r.main, {"worktree", "add", "-q", "-b", "half", half.string()});
  test::git(r.main, {"worktree", "add", "-q", "-b", "broken", broken.string()});
  // git worktree add keeps a "locked" file with the reason "initializing" while it works. Together
  // with the age of one hour set below, it stands for an add that was interrupted.
  test::write_file(r.main / ".git/worktrees/wt-half/locked", "initializing\n");
  fs::last_write_time(r.main / ".git/worktrees/wt-half/locked", fs::file_time_type::clock::now() - 1h);
  fs::remove(broken / ".git");
  // 'a' to 'k' makes 11 files, more than the eight names the summary line prints, so the "y 3 mas"
  // ending is reached.
  for (char c = 'a'; c <= 'k'; ++c) test::write_file(r.linked / (std::string("mine-") + c), "m");
  test::CommandHarness h;
  // Five paths are selected but four worktrees count: "elsewhere" is not a worktree and is
  // dropped, and the main path still matches despite its trailing slash. The main worktree also
  // runs first although it is listed fourth.
  auto snap = h.ok("start_repo_clean_task", {{"repoName", "R"},
                                             {"repoPath", r.main.string()},
                                             {"selected", {r.linked.string(), half.string(), broken.string(),
                                                           r.main.string() + "/", (r.d / "elsewhere").string()}},
                                             {"force", false}});
  EXPECT_EQ(snap["kind"], "clean_repo");
  auto done = task_when_done(h, snap["id"]);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  // Main and linked free 5 bytes each, which makes 10. Only the linked worktree recycles its
  // run.log, for 4. The half-created worktree is not counted as failed.
  EXPECT_EQ(done["outcome"], (json{{"total_bytes_freed", 10}, {"total_bytes_recycled", 4}, {"failed_worktrees", 1}}));
  auto events = task_payloads(h, snap["id"]);
  const auto types = types_of(events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], (json{{"type", "started"}, {"repo_name", "R"}, {"worktree_count", 4}}));
  EXPECT_EQ(events[1]["type"], "worktree_started");
  EXPECT_EQ(events[1]["alias"], "R");
  EXPECT_EQ(events[1]["is_main"], true);
  EXPECT_TRUE(events[2]["line"].get<std::string>().starts_with("limpieza: modo "));
  // The two entries are dist and node_modules.
  EXPECT_EQ(events[3]["line"], "2 entradas seleccionadas por la politica");
  EXPECT_EQ(std::count(types.begin(), types.end(), "worktree_started"), 4);
  // Main, linked and the skipped half-created worktree complete and the broken one fails, so each
  // of the 4 started worktrees has one closing event.
  EXPECT_EQ(std::count(types.begin(), types.end(), "worktree_completed"), 3);
  EXPECT_EQ(std::count(types.begin(), types.end(), "worktree_failed"), 1);
  EXPECT_EQ(types.back(), "completed");
  // value() with a default lets events without a "line" key pass through the search as empty text.
  auto line_of = [&](const std::string& text) {
    return std::find_if(events.begin(), events.end(), [&](const json& e) { return e.value("line", "") == text; }) !=
           events.end();
  };
  EXPECT_TRUE(line_of("worktree a medio crear (git worktree add interrumpido); se saltea"));
  EXPECT_TRUE(line_of("11 excluidos por reglas locales, se conservan: mine-a, mine-b, mine-c, mine-d, mine-e, mine-f, "
                      "mine-g, mine-h y 3 mas"));
  for (const auto& e : events) {
    if (e["type"] == "worktree_completed") {
      // The eight keys are type, path and the six counters: files, dirs, bytes_freed, skipped,
      // recycled and bytes_recycled.
      EXPECT_EQ(e.size(), 8u) << e.dump();
    }
  }
  EXPECT_FALSE(fs::exists(r.main / "dist"));
  EXPECT_TRUE(fs::exists(r.main / "run.log"));  // not build output in the main worktree
  EXPECT_FALSE(fs::exists(r.linked / "run.log"));
  EXPECT_TRUE(fs::exists(r.linked / "mine-a"));
}

TEST(RepoCleanTask, RefusalsAndTheGuardStop) {
  {
    // The inner scope destroys this Repo before the next one is built, so their data folder
    // overrides do not overlap.
    Repo r;
    test::CommandHarness h;
    EXPECT_EQ(h.error("start_repo_clean_task", {{"repoName", "R"}, {"repoPath", (r.d / "nope").string()},
                                                {"selected", json::array()}, {"force", false}})["cause"],
              "repo path is not a directory");
    EXPECT_EQ(h.error("start_repo_clean_task", {{"repoName", "Q"}, {"repoPath", r.main.string()},
                                                {"selected", json::array()}, {"force", false}})["cause"],
              "repo not registered in state.yaml");
  }
  Repo r(state::CleanGuardMode::StopIfThrottled);
  // None of the fixture's files end in .bin, so the delay does not hit the candidates themselves.
  // Returning 0 lets the operation go ahead. The hook is declared before the harness and so
  // outlives it.
  test::ScopedFaultHook slow([](tf::Op op, std::string_view name) {
    if (op == tf::Op::Unlink && name.ends_with(".bin")) std::this_thread::sleep_for(15ms);
    return 0;
  });
  test::CommandHarness h;
  auto snap = h.ok("start_repo_clean_task", {{"repoName", "R"},
                                             {"repoPath", r.main.string()},
                                             {"selected", {r.main.string(), r.linked.string()}},
                                             {"force", false}});
  auto done = task_when_done(h, snap["id"]);
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["error"]["code"], "clean_throttled");
  const std::string text = task_text(h, snap["id"]);
  EXPECT_NE(text.find(R"("error":{"code":"clean_throttled","path":)"), std::string::npos) << text;
  // Checks key order in the raw text: "ms_per_entry" sorts before "threshold_ms".
  EXPECT_LT(text.find(R"("ms_per_entry":)"), text.find(R"("threshold_ms":)")) << text;
  auto events = task_payloads(h, snap["id"]);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["line"],
            "borrado frenado en este equipo; se detiene la limpieza del repo (0 bytes liberados en 0 worktrees) (modo "
            "detener si esta frenado, tope 5 min)");
  const auto types = types_of(events);
  // The guard stops the whole run in the first worktree, before a candidate is removed, so the
  // linked worktree gets no event and both dist folders survive.
  EXPECT_EQ(std::count(types.begin(), types.end(), "worktree_started"), 1);
  EXPECT_TRUE(fs::exists(r.main / "dist/a.js"));
  EXPECT_TRUE(fs::exists(r.linked / "dist/a.js"));
}

// What the window receives: a command's error and every event and outcome with their keys in
// ascending byte order, through the store and every read back, although the run builds its events
// "type" first.
TEST(RepoCleanTask, WireTextHasItsKeysInByteOrder) {
  Repo r;
  test::CommandHarness h;
  // json(path).dump() adds the quotes and escapes, so the path fits into the handwritten request
  // text.
  EXPECT_EQ(h.call("start_repo_clean_task", R"({"repoName":"zz","repoPath":)" + json(r.main.string()).dump() +
                                                R"(,"selected":[],"force":false})")
                .json,
            R"({"cause":"repo not registered in state.yaml","code":"repo_not_found","path":"zz"})");

  auto snap = h.ok("start_repo_clean_task",
                   {{"repoName", "R"}, {"repoPath", r.main.string()}, {"selected", {r.linked.string()}}, {"force", false}});
  const std::uint64_t id = snap["id"];
  EXPECT_EQ(task_when_done(h, id)["status"], "completed");
  const std::vector<std::string> events = test::task_payload_texts(h, id);
  ASSERT_GE(events.size(), 4u);
  // The path is taken from an event because the task may spell it differently from the fixture,
  // for example with symlinks resolved. dump() escapes it again for the text comparisons.
  const std::string linked = json(json::parse(events[1])["path"]).dump();
  EXPECT_EQ(events.front(), R"({"repo_name":"R","type":"started","worktree_count":1})");
  EXPECT_EQ(events[1], R"({"alias":"wt-feat","is_main":false,"path":)" + linked + R"(,"type":"worktree_started"})");
  EXPECT_TRUE(events[2].starts_with(R"({"line":"limpieza: modo )")) << events[2];
  EXPECT_TRUE(events[2].ends_with(R"(,"path":)" + linked + R"(,"type":"worktree_log"})")) << events[2];
  EXPECT_EQ(events[events.size() - 2], R"({"bytes_freed":5,"bytes_recycled":4,"dirs":2,"files":1,"path":)" + linked +
                                           R"(,"recycled":1,"skipped":0,"type":"worktree_completed"})");
  EXPECT_EQ(events.back(), R"({"failed_worktrees":0,"total_bytes_freed":5,"total_bytes_recycled":4,"type":"completed"})");
  EXPECT_NE(task_text(h, id).find(R"("outcome":{"failed_worktrees":0,"total_bytes_freed":5,"total_bytes_recycled":4})"),
            std::string::npos)
      << task_text(h, id);

  // The "task-event" the window was sent carries the same text.
  std::vector<std::string> sent;
  // The comma after the id is part of the prefix; without it, task 1 would also match the events
  // of task 12.
  for (const auto& [name, payload] : h.events())
    if (name == "task-event" && payload.starts_with(R"({"task_id":)" + std::to_string(id) + ","))
      sent.push_back(payload);
  ASSERT_FALSE(sent.empty());
  // Only the payload has sorted keys. The envelope around it keeps task_id, seq, payload, and seq
  // starts at 1.
  EXPECT_EQ(sent.front(),
            R"({"task_id":)" + std::to_string(id) + R"(,"seq":1,"payload":{"repo_name":"R","type":"started","worktree_count":1}})");
}

// A stall in the second of three worktrees: the first is completed, the second ends with the stop
// line (its bytes not in the total), the third is never started.
TEST(RepoCleanTask, StallStopsTheRunInTheSecondWorktree) {
  Repo r;
  const fs::path third = r.d / "wt-third";
  test::git(r.main, {"worktree", "add", "-q", "-b", "third", third.string()});
  test::write_file(third / "dist/a.js", "12345");
  // slow.js becomes the one file in this dist, so the stall is certain to fall in the second
  // worktree.
  fs::remove(r.linked / "dist/a.js");
  test::write_file(r.linked / "dist/slow.js", "123");
  // The delete clock and the hook below both use this clock, so it is declared before them and
  // destroyed after them.
  test::ManualClock clock;
  test::ScopedDeleteClock delete_clock(clock);
  test::ScopedFaultHook slow([&](tf::Op op, std::string_view name) {
    // Six minutes pass on the manual clock during one unlink, above the limit of 5, without a real
    // wait. They come back as took_secs 360.
    if (op == tf::Op::Unlink && name == "slow.js") clock.advance(6min);
    return 0;
  });
  test::CommandHarness h;
  auto snap = h.ok("start_repo_clean_task", {{"repoName", "R"},
                                             {"repoPath", r.main.string()},
                                             {"selected", {r.main.string(), r.linked.string(), third.string()}},
                                             {"force", false}});
  auto done = task_when_done(h, snap["id"]);
  EXPECT_EQ(done["status"], "failed") << done.dump();
  EXPECT_EQ(done["error"]["code"], "clean_stalled");
  EXPECT_EQ(done["error"]["took_secs"], 360);
  EXPECT_EQ(done["error"]["stall_timeout_min"], 5);
  EXPECT_TRUE(done["error"]["path"].get<std::string>().ends_with("/wt-feat/dist")) << done["error"].dump();
  auto events = task_payloads(h, snap["id"]);
  ASSERT_GE(events.size(), 2u);
  const auto types = types_of(events);
  EXPECT_EQ(std::count(types.begin(), types.end(), "worktree_started"), 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), "worktree_completed"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "completed"), 0);
  // The last two lines differ in scope: this one belongs to the candidate and reports 0 bytes, the
  // final one belongs to the repository and reports the 5 bytes of the main worktree.
  EXPECT_EQ(events[events.size() - 2]["line"],
            "dist: una entrada tardo 360 s en borrarse (tope 5 min); se detiene la limpieza; dist puede haber quedado a "
            "medio borrar (0 bytes liberados)");
  EXPECT_EQ(events.back()["line"],
            "borrado estancado: un archivo supero el tope; el candidato en curso puede haber quedado a medio borrar; se "
            "detiene la limpieza del repo (5 bytes liberados en 1 worktrees) (modo seguir igual, tope 5 min)");
  EXPECT_FALSE(fs::exists(r.main / "dist"));
  // The run stops after the slow entry, before the folder that held it is removed.
  EXPECT_TRUE(fs::exists(r.linked / "dist"));
  EXPECT_EQ(test::read_file(third / "dist/a.js"), "12345");
}

// A cancellation that comes while the first worktree's last candidate is removed ends the run before
// the next worktree, with its line.
TEST(RepoCleanTask, CancelBetweenWorktrees) {
  Repo r;
  test::CommandHarness h;
  // The hook may fire on a task thread before the start command has returned the id. The shared
  // future makes it wait for set_value below.
  std::promise<std::uint64_t> id;
  std::shared_future<std::uint64_t> known = id.get_future().share();
  std::atomic<bool> asked{false};
  // Declared after the harness because it uses h, so it is removed before h is destroyed.
  test::ScopedFaultHook hook([&](tf::Op, std::string_view name) {
    // The hook accepts any operation and may see this name more than once; exchange() lets just
    // the first one request the cancellation.
    if (name == "node_modules" && !asked.exchange(true)) h.tasks()->request_cancel(known.get());
    return 0;
  });
  auto snap = h.ok("start_repo_clean_task", {{"repoName", "R"},
                                             {"repoPath", r.main.string()},
                                             {"selected", {r.main.string(), r.linked.string()}},
                                             {"force", false}});
  id.set_value(snap["id"]);
  auto done = task_when_done(h, snap["id"]);
  EXPECT_EQ(done["status"], "cancelled") << done.dump();
  auto events = task_payloads(h, snap["id"]);
  ASSERT_GE(events.size(), 2u);
  // The worktree in progress still completes, since the request arrived during its last candidate.
  EXPECT_EQ(events[events.size() - 2]["type"], "worktree_completed");
  // The closing line carries the canonical path of the worktree that was about to start, though
  // that worktree has no started event.
  EXPECT_EQ(events.back(), (json{{"type", "worktree_log"},
                                 {"path", fs::canonical(r.linked).string()},
                                 {"line", "cancelado por el usuario antes de limpiar wt-feat"}}));
  const auto types = types_of(events);
  EXPECT_EQ(std::count(types.begin(), types.end(), "worktree_started"), 1);
  // symlink_status looks at the link itself, while a plain exists() would follow it to the outside
  // folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(r.main / "node_modules")));
  EXPECT_TRUE(fs::exists(r.linked / "dist/a.js"));
}

// A worktree whose folder name is not valid UTF-8, selected through a link to it: its events are
// all written, the path with U+FFFD in place of the bad byte, and its alias is empty.
TEST(RepoCleanTask, PathThatIsNotUtf8IsWrittenWithReplacement) {
  Repo r;
  // The byte 0xFF cannot occur in valid UTF-8.
  const fs::path odd = r.d / "wt-\xff";
  test::git(r.main, {"worktree", "add", "-q", "-b", "odd", odd.string()});
  test::write_file(odd / "dist/a.js", "123");
  // The link has a plain ASCII name, so the request can carry it; nlohmann::json throws when it
  // dumps a string that is not UTF-8.
  fs::create_directory_symlink(odd, r.d / "wt-odd-link");
  test::CommandHarness h;
  auto snap = h.ok("start_repo_clean_task", {{"repoName", "R"},
                                             {"repoPath", r.main.string()},
                                             {"selected", {(r.d / "wt-odd-link").string()}},
                                             {"force", false}});
  auto done = task_when_done(h, snap["id"]);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  auto events = task_payloads(h, snap["id"]);
  const auto types = types_of(events);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[1]["type"], "worktree_started");
  EXPECT_EQ(events[1]["alias"], "");
  for (const auto& e : events) {
    // These two events describe the whole run and have no path.
    if (e["type"] == "started" || e["type"] == "completed") continue;
    // EF BF BD is the UTF-8 form of U+FFFD.
    EXPECT_TRUE(e["path"].get<std::string>().ends_with("/wt-\xEF\xBF\xBD")) << e.dump();
  }
  EXPECT_EQ(std::count(types.begin(), types.end(), "worktree_completed"), 1);
  EXPECT_EQ(types.back(), "completed");
  EXPECT_FALSE(fs::exists(odd / "dist"));
}

}  // namespace
