// The workflow clean task through the real command table, over worktrees of real repositories: its
// exact lines, the trash, refusals, cancellation and the guard's stops. Deletions run on a clock that
// moves only when a fault hook says so, so every timing in the lines is exact.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

#include "core/platform/tree_fs.h"
#include "core/state/storage.h"
#include "core/workflows/manifest.h"
#include "desktop/host/locks.h"
#include "desktop/workflows/task_test_bench.h"
#include "tests/support/clean_hooks.h"
#include "tests/support/git_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace tf = platform::tree_fs;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The guard's line for the bench's own settings, a stall limit of 1 minute and 1 parallel delete.
// It is logged once per run, under the first repository.
constexpr std::string_view kGuardKeepGoing =
    "limpieza: modo seguir igual (la sonda solo informa); tope de estancamiento 1 min; 1 borrados en paralelo. Si el "
    "borrado esta frenado puede tardar horas y las operaciones sobre este repo esperan";

// A workflow "wf" of r0 and r1 whose worktrees ignore build output, with a trash folder of its own.
struct CleanBench {
  // The order of the members matters: b must exist before the paths built from b.dir, and clock
  // before the scope that installs it. XDG_DATA_HOME moves the trash into the bench's folder, so
  // the tests can read it and the user's own stays untouched.
  test::WorkflowTaskBench b{2};
  test::ScopedEnv data{"XDG_DATA_HOME", (b.dir / "data").c_str()};
  test::ManualClock clock;
  test::ScopedDeleteClock scoped_clock{clock};
  fs::path w0 = b.folder("wf") / "r0", w1 = b.folder("wf") / "r1";
  fs::path outside = b.dir / "outside";

  CleanBench() {
    b.make_workflow("wf", {0, 1});
    for (const fs::path& w : {w0, w1}) {
      // node_modules has no trailing slash on purpose: git applies a pattern ending in a slash to
      // directories only, and one test makes node_modules a link.
      test::commit_file(w, ".gitignore", "dist/\n*.log\nnode_modules\n", "ignore build output");
      // Each worktree's dist holds 5 + 3 = 8 bytes in 2 files and 2 folders, the base of the
      // counts expected below.
      test::write_file(w / "dist/a.js", "12345");
      test::write_file(w / "dist/sub/b.js", "678");
    }
    // One delete at a time keeps the order of the log lines fixed, and the 1 minute limit is what
    // the stall test goes past with 90 seconds.
    settings([](state::AppState& s) {
      s.clean_stall_timeout_min = 1;
      s.clean_parallel_deletes = 1;
    });
  }
  void settings(const std::function<void(state::AppState&)>& edit) {
    auto s = state::read_state_file(b.state_file).value();
    edit(s);
    ASSERT_TRUE(state::write_state_file(b.state_file, s).has_value());
  }
  // repoNames does not narrow the clean: CleanRequest carries only the slug and force, and the
  // test with a third entry sees it visited without being named here.
  json run(bool force = false) {
    return b.run("start_workflow_clean_task", {{"slug", "wf"}, {"repoNames", {"r0", "r1"}}, {"force", force}});
  }
  // "type repo: line" per event; repo_completed with its six counts.
  std::vector<std::string> lines(const json& task) {
    std::vector<std::string> out;
    for (const json& e : b.events(task)) {
      const std::string type = e["type"];
      std::string l = type;
      if (e.contains("repo")) l += " " + e["repo"].get<std::string>();
      if (type == "repo_log") l += ": " + e["line"].get<std::string>();
      if (type == "repo_failed") l += ": " + e["error"].get<std::string>();
      // For example "repo_completed r0 2 3 8 1 1 4": 2 files, 3 folders, 8 bytes freed, 1 skipped,
      // 1 recycled, 4 bytes recycled.
      if (type == "repo_completed")
        for (const char* k : {"files", "dirs", "bytes_freed", "skipped", "recycled", "bytes_recycled"})
          l += " " + std::to_string(e[k].get<std::uint64_t>());
      if (type == "completed")
        l += " " + std::to_string(e["total_bytes_freed"].get<std::uint64_t>()) + " " +
             std::to_string(e["total_bytes_recycled"].get<std::uint64_t>());
      out.push_back(l);
    }
    return out;
  }
};

TEST(WorkflowCleanTask, LinesTrashLinksAndWhatResolvesOutside) {
  CleanBench f;
  // r0: build output, a log for the trash, a link named like a build folder, a build folder whose
  // parent turns into a link once it is listed, and 12 files excluded by a local rule.
  test::write_file(f.w0 / "run.log", "abcd");
  test::write_file(f.outside / "nm/keep", "precious");
  // Only the link may go. The file behind it is checked at the end.
  fs::create_directory_symlink(f.outside / "nm", f.w0 / "node_modules");
  test::commit_file(f.w0, "pkg/keep.txt", "k", "pkg");
  test::write_file(f.w0 / "pkg/dist/x", "xx");
  test::write_file(f.outside / "pkg/dist/x", "outside");
  // The worktrees share the main repository's info/exclude, so this local rule applies in r0
  // although the file is not inside it.
  test::write_file(f.b.repo(0) / ".git/info/exclude", "*.tmp\n");
  // Starting at 10 keeps the names at two digits, m10 to m21, so they sort in number order. The
  // log names the first 8 and counts the other 4.
  for (int i = 0; i < 12; ++i) test::write_file(f.w0 / ("m" + std::to_string(10 + i) + ".tmp"), "local");
  // r1: a log the trash refuses.
  test::write_file(f.w1 / "notes.log", "nn");
  std::atomic<bool> swapped{false};
  test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) {
    // The first time pkg is opened, the real folder is moved away and a link to the outside takes
    // its place, after git has already listed pkg/dist. exchange makes the swap happen once, and
    // swapped is atomic because the hook runs on the thread that deletes.
    if (op == tf::Op::Open && name == "pkg" && !swapped.exchange(true)) {
      fs::rename(f.w0 / "pkg", f.b.dir / "pkg-moved");
      fs::create_directory_symlink(f.outside / "pkg", f.w0 / "pkg");
    }
    // EXDEV makes the move of notes.log into the trash fail; 0 lets an operation go through as
    // usual.
    return op == tf::Op::Rename && name == "notes.log" ? EXDEV : 0;
  });

  const json done = f.run();
  ASSERT_EQ(done["status"], "completed") << done.dump();
  // 8 bytes from each dist. The 4 bytes of run.log went to the trash and are counted apart.
  EXPECT_EQ(done["outcome"], 16);
  EXPECT_EQ(done["cleaned_estimate"], true);
  // The log shows the resolved path, so the expected text is made canonical too.
  const std::string out = fs::canonical(f.outside / "pkg/dist").string();
  // The 4 candidates of r0 are dist, node_modules, pkg/dist and run.log; pkg/dist is the one
  // skipped. Its 3 folders against r1's 2 come from the removed link. In r1 the refused notes.log
  // counts as skipped, with nothing recycled.
  EXPECT_EQ(f.lines(done),
            (std::vector<std::string>{
                "started",
                "repo_started r0",
                "repo_log r0: " + std::string(kGuardKeepGoing),
                "repo_log r0: 12 candidatos excluidos por reglas locales, se conservan: m10.tmp, m11.tmp, m12.tmp, "
                "m13.tmp, m14.tmp, m15.tmp, m16.tmp, m17.tmp y 4 mas",
                "repo_log r0: 4 candidatos ignorados por git",
                "repo_log r0: sonda de borrado: 0.0 ms/entrada",
                "repo_log r0: borrando dist (8 bytes)",
                "repo_log r0: borrando node_modules (0 bytes)",
                "repo_log r0: pkg/dist: fuera del worktree (" + out + "); se conserva",
                "repo_log r0: enviando run.log a la Papelera (4 bytes)",
                "repo_completed r0 2 3 8 1 1 4",
                "repo_started r1",
                "repo_log r1: 2 candidatos ignorados por git",
                "repo_log r1: sonda de borrado: 0.0 ms/entrada",
                "repo_log r1: borrando dist (8 bytes)",
                "repo_log r1: enviando notes.log a la Papelera (2 bytes)",
                "repo_log r1: notes.log: no se pudo mover a la Papelera (la Papelera no lo acepto (deshabilitada o sin "
                "lugar en esta unidad)); se conserva",
                "repo_completed r1 2 2 8 1 0 0",
                "completed 16 4",
            }));
  EXPECT_FALSE(fs::exists(f.w0 / "dist"));
  // symlink_status looks at the link itself; a plain exists would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.w0 / "node_modules")));
  EXPECT_EQ(test::read_file(f.outside / "nm/keep"), "precious");
  EXPECT_EQ(test::read_file(f.outside / "pkg/dist/x"), "outside");
  EXPECT_EQ(test::read_file(f.b.dir / "data/Trash/files/run.log"), "abcd");
  // The last of the twelve locally excluded files, 10 + 11.
  EXPECT_EQ(test::read_file(f.w0 / "m21.tmp"), "local");
  EXPECT_EQ(test::read_file(f.w1 / "notes.log"), "nn");
}

TEST(WorkflowCleanTask, MissingWorktreesAFailingOneAndALinkAreReportedAndTheRunGoesOn) {
  CleanBench f;
  fs::remove_all(f.w0);
  auto m = workflows::read_workflow_manifest(f.b.folder("wf")).value();
  // A third entry whose folder is a link to r1's worktree: never cleaned through the link.
  m.repos.push_back(m.repos[1]);
  m.repos[2].name = "r1-link";
  m.repos[2].dir = "r1-link";
  ASSERT_TRUE(workflows::write_workflow_manifest(f.b.folder("wf"), m).has_value());
  fs::create_directory_symlink(f.w1, f.b.folder("wf") / "r1-link");
  // r1 cannot be listed by git.
  test::write_file(f.w1 / ".git", "gitdir: /nowhere\n");
  const json done = f.run();
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["outcome"], 0);
  const auto lines = f.lines(done);
  // Ten lines: started, four for r0, two for r1, two for r1-link and completed. The size is
  // asserted first because the checks below use fixed indexes.
  ASSERT_EQ(lines.size(), 10u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[2], "repo_log r0: " + std::string(kGuardKeepGoing));
  EXPECT_EQ(lines[3], "repo_log r0: el worktree no existe; nada que limpiar");
  EXPECT_EQ(lines[4], "repo_completed r0 0 0 0 0 0 0");
  EXPECT_EQ(lines[5], "repo_started r1");
  EXPECT_TRUE(lines[6].starts_with("repo_failed r1: ")) << lines[6];
  EXPECT_EQ(lines[7], "repo_started r1-link");
  // The name and the reason are checked apart, so the rest of the message stays free.
  EXPECT_EQ(lines[8].substr(0, lines[8].find(':')), "repo_failed r1-link");
  EXPECT_NE(lines[8].find("el worktree r1-link es un enlace"), std::string::npos) << lines[8];
  EXPECT_EQ(f.b.events(done).back(), (json{{"type", "completed"}, {"total_bytes_freed", 0}, {"total_bytes_recycled", 0}}));
  // Neither the failed r1 nor the link to it led to a deletion.
  EXPECT_TRUE(fs::exists(f.w1 / "dist/a.js"));
  // On the wire each event has its keys in ascending byte order.
  const std::vector<std::string> texts = test::task_payload_texts(f.b.h, done["id"]);
  ASSERT_EQ(texts.size(), lines.size());
  EXPECT_EQ(texts[0], R"({"repo_count":3,"slug":"wf","type":"started"})");
  EXPECT_EQ(texts[1], R"({"dir":"r0","repo":"r0","type":"repo_started"})");
  EXPECT_EQ(texts[3], R"({"line":"el worktree no existe; nada que limpiar","repo":"r0","type":"repo_log"})");
  EXPECT_EQ(texts[4], R"({"bytes_freed":0,"bytes_recycled":0,"dirs":0,"files":0,"recycled":0,"repo":"r0",)"
                      R"("skipped":0,"type":"repo_completed"})");
  // The middle is an error text that may vary, so only both ends are fixed.
  EXPECT_TRUE(texts[6].starts_with(R"({"error":")")) << texts[6];
  EXPECT_TRUE(texts[6].ends_with(R"(","repo":"r1","type":"repo_failed"})")) << texts[6];
  EXPECT_EQ(texts.back(), R"({"total_bytes_freed":0,"total_bytes_recycled":0,"type":"completed"})");
}

TEST(WorkflowCleanTask, TheSettingsClampsInTheGuardLine) {
  struct Case {
    std::uint32_t stall, parallel;
    state::CleanGuardMode mode;
    bool force;
    std::string line;
  };
  // Both ends of the clamps and a case between them: 0 and 0 become 1 and 1, 45 and 64 become 20
  // minutes and 16 deletes, 5 and 3 stay. In the last case force replaces the configured mode in
  // the line.
  const Case cases[] = {
      {0, 0, state::CleanGuardMode::KeepGoing, false,
       "limpieza: modo seguir igual (la sonda solo informa); tope de estancamiento 1 min; 1 borrados en paralelo."},
      {45, 64, state::CleanGuardMode::StopIfThrottled, false,
       "limpieza: modo detener si esta frenado (umbral 10 ms/entrada); tope de estancamiento 20 min; 16 borrados en "
       "paralelo."},
      {5, 3, state::CleanGuardMode::StopIfThrottled, true,
       "limpieza: modo 'Limpiar igual' a pedido del usuario; tope de estancamiento 5 min; 3 borrados en paralelo."},
  };
  CleanBench f;
  // Without worktrees there is nothing to delete, so one bench serves all the cases.
  fs::remove_all(f.w0);
  fs::remove_all(f.w1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    f.settings([&](state::AppState& s) {
      s.clean_stall_timeout_min = c.stall;
      s.clean_parallel_deletes = c.parallel;
      s.clean_guard_mode = c.mode;
    });
    const json done = f.run(c.force);
    ASSERT_EQ(done["status"], "completed");
    const auto lines = f.lines(done);
    ASSERT_GE(lines.size(), 3u);
    // Cuts off the closing sentence, which is the same whatever the settings, and compares only
    // the part that depends on them.
    EXPECT_EQ(lines[2].substr(0, lines[2].find(" Si el")), "repo_log r0: " + c.line);
  }
}

TEST(WorkflowCleanTask, ACancelWhileQueuedTouchesNothing) {
  CleanBench f;
  // Holding the workflow's lock keeps the task waiting at its first step.
  auto held = f.b.h.app().state<app::WorkflowLocks>()->lock_for("wf")->try_lock();
  ASSERT_TRUE(held.owns());
  const json snap = f.b.h.ok("start_workflow_clean_task", {{"slug", "wf"}, {"repoNames", json::array()}, {"force", false}});
  EXPECT_EQ(snap["cancellable"], true);
  f.b.h.ok("cancel_task", {{"taskId", snap["id"]}});
  // Released only after the cancel was asked for, so the body cannot get the lock and start
  // cleaning before it.
  held.unlock();
  const json done = test::task_when_done(f.b.h, snap["id"]);
  EXPECT_EQ(done["status"], "cancelled");
  // Null because the task ended without ever being marked as running.
  EXPECT_EQ(done["started_at_ms"], nullptr);
  EXPECT_FALSE(done.contains("error") && !done["error"].is_null());
  // Not even "started" is told, since that comes from the clean itself.
  EXPECT_TRUE(f.b.events(done).empty());
  EXPECT_TRUE(fs::exists(f.w0 / "dist/a.js"));
}

TEST(WorkflowCleanTask, ACancelMidDeletionNamesWhatIsHalfDeleted) {
  CleanBench f;
  // The held lock gives time to learn the task's id, install the hook and add files before the
  // clean begins.
  auto held = f.b.h.app().state<app::WorkflowLocks>()->lock_for("wf")->try_lock();
  const json snap = f.b.h.ok("start_workflow_clean_task", {{"slug", "wf"}, {"repoNames", json::array()}, {"force", false}});
  const std::uint64_t id = snap["id"];
  auto manager = f.b.h.tasks();
  test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) {
    // The probe's own files end in .bin and are left out, so the cancel comes with the first real
    // file of dist. Returning 0 still lets that file be deleted.
    if (op == tf::Op::Unlink && !name.ends_with(".bin")) manager->request_cancel(id);
    return 0;
  });
  // Fifty more files make sure entries are left when the cancel is noticed.
  for (int i = 0; i < 50; ++i) test::write_file(f.w0 / "dist/more" / ("f" + std::to_string(i)), "m");
  held.unlock();
  const json done = test::task_when_done(f.b.h, id);
  EXPECT_EQ(done["status"], "cancelled");
  const auto lines = f.lines(done);
  // The deletion stops between entries: what it had removed of dist is named.
  EXPECT_TRUE(lines.back().starts_with("repo_log r0: cancelado por el usuario: ")) << lines.back();
  // No candidate was finished, hence 0 in the trash, with dist named as half done. The number of
  // files already removed is left open.
  EXPECT_NE(lines.back().find(" bytes en la Papelera en 0 candidatos (dist a medias: "), std::string::npos) << lines.back();
  EXPECT_TRUE(lines.back().ends_with(" archivos), 0 candidatos conservados")) << lines.back();
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("completed")) << l;
  // The cancel ended the run in r0, so r1 keeps its dist.
  EXPECT_TRUE(fs::exists(f.w1 / "dist/a.js"));
}

// A stalled entry stops the run even when the user asked to clean anyway.
TEST(WorkflowCleanTask, AStalledEntryStopsTheRun) {
  {
    CleanBench f;
    test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) {
      // Deleting b.js appears to take 90 seconds against the limit of 1 minute.
      if (op == tf::Op::Unlink && name == "b.js") f.clock.advance(90s);
      return 0;
    });
    // Run with force, which lifts the stop for slow deletion but not the one for a stall.
    const json done = f.run(true);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["error"]["code"], "clean_stalled");
    EXPECT_EQ(done["error"]["took_secs"], 90);
    const auto lines = f.lines(done);
    ASSERT_GE(lines.size(), 2u);
    // The 5 bytes are those of a.js, deleted before b.js; the 3 of the stalled file are not
    // counted.
    EXPECT_EQ(lines[lines.size() - 2],
              "repo_log r0: dist: una entrada tardo 90 s en borrarse (tope 1 min); se detiene la limpieza; dist puede "
              "haber quedado a medio borrar (5 bytes liberados)");
    // The total counts finished repositories only, so it says 0 bytes in 0 repos although dist
    // lost 5.
    EXPECT_EQ(lines.back(),
              "repo_log r0: borrado estancado: un archivo supero el tope; el candidato en curso puede haber quedado a "
              "medio borrar; se detiene la limpieza del workflow (0 bytes liberados en 0 repos) (modo seguir igual, "
              "tope 1 min)");
    EXPECT_TRUE(fs::exists(f.w1 / "dist/a.js"));
  }
}

// A deletion that turns slow after a fast probe stops once the deleter has judged enough entries.
TEST(WorkflowCleanTask, ADeletionTurnedSlowStopsTheRun) {
  {
    CleanBench f;
    f.settings([](state::AppState& s) { s.clean_guard_mode = state::CleanGuardMode::StopIfThrottled; });
    // Enough entries for the deleter to reach a verdict while it is still inside dist.
    for (int i = 0; i < 150; ++i) test::write_file(f.w0 / "dist/many" / ("f" + std::to_string(i)), "x");
    test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) {
      // 20 ms per file is twice the threshold of 10 ms, yet far from the 1 minute stall limit. The
      // probe's files start with p, so the probe itself stays fast and lets the deletion begin.
      if (op == tf::Op::Unlink && name.starts_with("f")) f.clock.advance(20ms);
      return 0;
    });
    const json done = f.run();
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["error"]["code"], "clean_throttled");
    const auto lines = f.lines(done);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("repo_log r0: dist: borrado frenado (")) << lines[lines.size() - 2];
    // The measured mean and the number of entries are not fixed, because they depend on the order
    // in which the files are deleted.
    EXPECT_NE(lines[lines.size() - 2].find(" ms/entrada, umbral 10 ms) tras "), std::string::npos);
    EXPECT_EQ(lines.back(),
              "repo_log r0: borrado frenado en este equipo; se detiene la limpieza del workflow (0 bytes liberados en 0 "
              "repos) (modo detener si esta frenado, tope 1 min)");
    EXPECT_TRUE(fs::exists(f.w1 / "dist/a.js"));
  }
}

// A slow probe: with "Limpiar igual" the run goes on, without it the run stops before deleting.
TEST(WorkflowCleanTask, ASlowProbeWarnsOrStops) {
  {
    for (const bool force : {true, false}) {
      SCOPED_TRACE(force);
      // A new bench for each pass, since the forced one deletes both dist folders.
      CleanBench f;
      f.settings([](state::AppState& s) { s.clean_guard_mode = state::CleanGuardMode::StopIfThrottled; });
      test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) {
        // Only the probe's files cost time, 15 ms each, which gives exactly the 15.0 ms per entry
        // in the line. Deleting real files takes none.
        if (op == tf::Op::Unlink && name.starts_with("p") && name.ends_with(".bin")) f.clock.advance(15ms);
        return 0;
      });
      const json done = f.run(force);
      const auto lines = f.lines(done);
      const std::string probe = "repo_log r0: sonda de borrado en dist: 15.0 ms/entrada (umbral 10 ms)";
      if (force) {
        EXPECT_EQ(done["status"], "completed");
        EXPECT_NE(std::ranges::find(lines, probe + "; el borrado esta frenado en este equipo (antivirus): la limpieza "
                                                   "sigue igual y puede tardar horas"),
                  lines.end())
            << testing::PrintToString(lines);
        // r1 is cleaned as well, so the warning did not end the run.
        EXPECT_FALSE(fs::exists(f.w1 / "dist"));
        continue;
      }
      EXPECT_EQ(done["status"], "failed");
      // The whole error is compared, including the path of the candidate that was probed, so an
      // added or renamed field breaks this test.
      EXPECT_EQ(done["error"], (json{{"code", "clean_throttled"}, {"path", (f.w0 / "dist").string()}, {"ms_per_entry", 15},
                                     {"threshold_ms", 10}}));
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2],
                probe + "; el borrado esta frenado en este equipo, se detiene la limpieza sin borrar nada de dist (0 "
                        "bytes liberados)");
      EXPECT_EQ(lines.back(),
                "repo_log r0: borrado frenado en este equipo; se detiene la limpieza del workflow (0 bytes liberados en "
                "0 repos) (modo detener si esta frenado, tope 1 min)");
      // Stopped at the probe: unlike a stop in mid-deletion, dist is still whole.
      EXPECT_TRUE(fs::exists(f.w0 / "dist/a.js"));
    }
  }
}

}  // namespace
