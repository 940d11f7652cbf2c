/*
 * Runs additions and removals against real git clones in a temporary folder, with a fake Tralvex
 * that answers by rule. Flow builds the workflow; a test then adds rules, arranges the disk, calls
 * add() or drop(), and compares the returned manifest, workflow.json, git's own view, the events
 * and the requests sent. Rules must be in place before the call they serve. Neither call stores
 * its result in Flow, so Flow's manifest remains the state before the change.
 */
#include "core/workflows/repo_change.h"

#include <gtest/gtest.h>

#include "core/tralvex/pending_journal.h"
#include "tests/support/fake_tralvex.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/workflow_events.h"

namespace workflows::remove {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Rule = test::FakeTralvex::TargetRule;
using Lines = std::vector<std::string>;

// A rule's path_key takes the normalized form of a target path, so tests build it with the
// function the program itself uses.
std::string key(const fs::path& p) { return tralvex_release::normalize_target_path(p.string()); }

// A ready workflow "wf" under <root>/workflows whose repositories r0, r1, ... are clones with their
// origins; held() repositories already have a worktree in the workflow folder.
struct Flow {
  // Must stay the first member: the paths below are initialized from it in order, and as members
  // are destroyed in reverse, the folder outlives the clones and the fake that work in it.
  test::TempDir dir;
  fs::path root = dir.path();
  fs::path workflows = root / "workflows";
  fs::path folder = workflows / "wf";
  fs::path journal = root / "data" / "pending-unregisters.json";
  std::vector<std::unique_ptr<test::RemoteRepos>> repos;
  test::FakeTralvex fake{test::FakeTralvex::Rule::Release};
  // Tests reset this to run an operation without Tralvex, which also lowers the number of steps.
  std::optional<tralvex_release::TralvexConfig> config = fake.config();
  test::EventLog log;
  // What add() and drop() pass in. Changing it without save() gives the operation a manifest that
  // differs from workflow.json on disk.
  WorkflowManifest manifest;

  explicit Flow(int n) {
    for (int i = 0; i < n; ++i) repos.push_back(std::make_unique<test::RemoteRepos>(root / ("r" + std::to_string(i))));
    fs::create_directories(folder / "docs");
    // The flags start settled, with the root registered as "root-0" and the worktrees registered,
    // so a pending result in a test comes from the operation or from a flag the test itself
    // changed.
    manifest = {.name = "Flujo", .slug = "wf", .type_id = "t", .type_name = "Tipo", .context = "ctx",
                .created_at = "2026-01-01T00:00:00Z", .created_by = std::string(kCreatedBy),
                .status = WorkflowStatus::Ready, .docs_dir = "docs", .repos = {},
                .tralvex = {true, "root-0", false, true}};
    save();
  }
  fs::path repo(int i) const { return repos[static_cast<std::size_t>(i)]->clone(); }
  // ASSERT_TRUE returns from the function it stands in, which must return void, so it cannot stand
  // directly in the constructor. A failure ends save() but not its caller.
  void save() const { ASSERT_TRUE(write_workflow_manifest(folder, manifest).has_value()); }
  // Repository i with a worktree at dir on the branch "wf-<dir>".
  void hold(int i, const std::string& dir, bool created = true) {
    // The worktree is made by git directly rather than through add(), so the removal tests do not
    // depend on additions working.
    test::git(repo(i), {"worktree", "add", "-q", "-b", "wf-" + dir, (folder / dir).string()});
    // With `created` false the entry looks like one for an existing branch, with an empty
    // base_branch, although git has just made the branch. The flag is what decides whether a
    // removal may delete it.
    manifest.repos.push_back({.name = "r" + std::to_string(i), .main_repo_path = repo(i), .dir = dir,
                              .branch = "wf-" + dir, .base_branch = created ? "main" : "", .created = created,
                              .origin = WorkflowRepoOrigin::Created});
    save();
  }
  // `dir` is left empty, in which case the entry takes the repository's name: the tests expect
  // folder "r1" for repository 1.
  WorkflowRepoPlan create_new(int i, std::string branch = "feat") const {
    return {.repo_name = "r" + std::to_string(i), .main_repo_path = repo(i), .dir = "",
            .mode = RepoModeCreate{engine::BranchAction::create_new(std::move(branch), "main"), false, std::nullopt}};
  }
  errors::Result<WorkflowManifest> add(const WorkflowRepoPlan& plan) {
    return add_repo_to_workflow(folder, manifest, plan, config, log.sink());
  }
  errors::Result<WorkflowManifest> drop(std::string_view name, bool delete_branch = false, bool force = false) {
    return remove_repo_from_workflow(folder, manifest, name, delete_branch, force, config, journal, log.sink());
  }
  // The requests the fake has seen; with `at_least`, once it has seen that many (or after its wait).
  std::vector<json> sent(std::size_t at_least = 0) const {
    std::vector<json> out;
    for (const auto& r : fake.target_requests_once(at_least)) out.push_back(json::parse(r.bytes));
    return out;
  }
  std::vector<json> sent_of(std::string_view kind) const {
    std::vector<json> out;
    // The temporary vector from sent() lives for the whole loop, so binding to its elements and
    // moving them out is valid.
    for (json& r : sent())
      if (r["kind"] == kind) out.push_back(std::move(r));
    return out;
  }
  // The kinds in the order the steps started, so comparing the whole list checks both which steps
  // ran and their sequence.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const json& e : log.events())
      if (e["type"] == "step_started") out.push_back(e["kind"]);
    return out;
  }
  // git prints nothing and still succeeds when no branch matches, so blank output means the branch
  // does not exist.
  bool has_branch(int i, const std::string& b) const {
    return !test::trimmed(test::git(repo(i), {"branch", "--list", b})).empty();
  }
  std::string worktrees(int i) const { return test::git(repo(i), {"worktree", "list", "--porcelain"}); }
  std::string manifest_bytes() const { return test::read_file(folder / "workflow.json"); }
};

// ---- adding ----

TEST(WorkflowAddRepo, ModesWithAndWithoutTralvex) {
  enum class Mode { CreateNew, UseExisting, Move };
  struct Case {
    Mode mode;
    bool tralvex;
    WorkflowRepoEntry want;  // main_repo_path filled in below
    std::string kind;
  };
  // A newly created branch records its base "main" and created = true. An existing or moved one
  // has an empty base and created = false, which later keeps a removal from deleting it.
  const std::vector<Case> cases = {
      {Mode::CreateNew, true, {"r1", {}, "r1", "feat", "main", true, WorkflowRepoOrigin::Created}, "create_worktree"},
      {Mode::CreateNew, false, {"r1", {}, "r1", "feat", "main", true, WorkflowRepoOrigin::Created}, "create_worktree"},
      {Mode::UseExisting, true, {"r1", {}, "web", "old", "", false, WorkflowRepoOrigin::Created}, "create_worktree"},
      {Mode::Move, true, {"r1", {}, "web", "mv", "", false, WorkflowRepoOrigin::Moved}, "move_worktree"},
      {Mode::Move, false, {"r1", {}, "web", "mv", "", false, WorkflowRepoOrigin::Moved}, "move_worktree"},
  };
  for (const Case& c : cases) {
    // Labels the failure messages: the mode's number and a suffix, so a move with Tralvex reads
    // "2+tralvex".
    const std::string name = std::to_string(static_cast<int>(c.mode)) + (c.tralvex ? "+tralvex" : "");
    Flow f(2);
    f.hold(0, "api");
    if (!c.tralvex) f.config.reset();
    // This rule answers for the workflow folder alone and brings a new id. The next has no path
    // and serves the worktree's own request.
    f.fake.add_target_rule({.path_key = key(f.folder), .status = "registered", .target_id = "root-2"});
    f.fake.add_target_rule({.status = "registered"});
    const fs::path away = f.root / "away";
    WorkflowRepoPlan plan = f.create_new(1);
    if (c.mode == Mode::UseExisting) {
      test::git(f.repo(1), {"branch", "old"});
      plan.dir = "web";
      plan.mode = RepoModeCreate{engine::BranchAction::use_existing("old"), false, std::nullopt};
    } else if (c.mode == Mode::Move) {
      test::git(f.repo(1), {"worktree", "add", "-q", "-b", "mv", away.string()});
      // The fake lists the old place as a target, so the move has something to release before the
      // folder goes; the log line checked at the end of the case depends on it.
      f.fake.list_targets({away.string()});
      plan.dir = "web";
      // The branch is given as "origin/mv", yet the entry must end up with plain "mv", the branch
      // checked out in the moved worktree.
      plan.mode = RepoModeMoveExisting{away, "origin/mv"};
    }
    auto m = f.add(plan);
    ASSERT_TRUE(m.has_value()) << name << ": " << errors::fmt_core_error(m.error());
    EXPECT_EQ(test::check_event_stream(f.log.events()), "") << name;
    // The count is announced before the first step, so it must already allow for the registration
    // step that exists just with Tralvex.
    EXPECT_EQ(f.log.events().front()["step_count"], c.tralvex ? 4 : 3) << name;
    const Lines kinds = c.tralvex ? Lines{"validate", c.kind, "register_worktrees", "finalize_manifest"}
                                  : Lines{"validate", c.kind, "finalize_manifest"};
    EXPECT_EQ(f.kinds(), kinds) << name;
    EXPECT_EQ(f.log.events().back(), (json{{"type", "completed"}, {"tralvex_pending", false}})) << name;

    WorkflowRepoEntry want = c.want;
    want.main_repo_path = f.repo(1);
    ASSERT_EQ(m->repos.size(), 2u) << name;
    EXPECT_EQ(m->repos[1], want) << name;
    // The returned manifest and the file must agree, since a caller goes on with the returned one
    // without reading the file again.
    EXPECT_EQ(read_workflow_manifest(f.folder).value(), *m) << name;
    EXPECT_EQ(test::trimmed(test::git(f.folder / want.dir, {"branch", "--show-current"})), want.branch) << name;
    if (c.mode == Mode::Move) { EXPECT_FALSE(fs::exists(away)) << name; }

    // Without a configuration nothing may reach the fake, neither target requests nor releases,
    // and the stored flags stay as they were rather than being cleared.
    if (!c.tralvex) {
      EXPECT_FALSE(fs::exists(f.fake.target_requests_dir())) << name;
      EXPECT_TRUE(f.fake.requests().empty()) << name;
      EXPECT_EQ(m->tralvex, f.manifest.tralvex) << name;
      continue;
    }
    // The boundary is declared with the new folder before the worktree exists.
    const auto roots = f.sent_of("register_target");
    // Two requests in this order: the root with both folders, then the new worktree alone. The
    // worktree already held is not registered again.
    ASSERT_EQ(roots.size(), 2u) << name;
    EXPECT_EQ(roots[0]["path"], f.folder.string()) << name;
    EXPECT_EQ(roots[0]["worktree_dirs"], json::array({"api", want.dir})) << name;
    EXPECT_EQ(roots[1]["path"], (f.folder / want.dir).string()) << name;
    EXPECT_EQ(roots[1]["label"], "Workflow: wf/" + want.dir) << name;
    EXPECT_EQ(m->tralvex, (WorkflowTralvexFlags{true, "root-2", false, true})) << name;
    // rfind with position 0 can match just at the start, so this is a prefix test: the lines of
    // the registration step must begin with the folder, as in "web: ".
    for (const json& e : f.log.events())
      if (e["type"] == "step_log" && e["idx"] == 2) { EXPECT_EQ(e["line"].get<std::string>().rfind(want.dir + ": ", 0), 0u); }
    if (c.mode == Mode::Move) { EXPECT_TRUE(test::any_line_has(f.log.lines(), "Tralvex libero el target")) << name; }
  }
}

TEST(WorkflowAddRepo, RegistrationFlagsFollowWhatWasOwed) {
  struct Case {
    bool owed_before;       // worktrees_registered false in the manifest
    std::string answer;     // the new worktree's answer
    std::optional<std::string> root_id;  // the root's answer id
    WorkflowTralvexFlags want;
  };
  // In the first row the new worktree registers, but false && true stays false. The second shows
  // an empty id leaving "root-0" in place. In the third an unknown context counts as registered,
  // and in the fourth a refusal turns the flag false.
  const std::vector<Case> cases = {
      {true, "registered", "new-id", {true, "new-id", false, false}},
      {true, "unknown_context", "", {true, "root-0", false, false}},
      {false, "unknown_context", std::nullopt, {true, "root-0", false, true}},
      {false, "failed", std::nullopt, {true, "root-0", false, false}},
  };
  for (const Case& c : cases) {
    Flow f(1);
    // Starts as false so that the true expected in the four rows can come from nothing but the
    // root's answer.
    f.manifest.tralvex.root_registered = false;
    f.manifest.tralvex.worktrees_registered = !c.owed_before;
    f.fake.add_target_rule({.path_key = key(f.folder), .status = "registered", .target_id = c.root_id});
    f.fake.add_target_rule({.status = c.answer, .message = "no"});
    auto m = f.add(f.create_new(0));
    ASSERT_TRUE(m.has_value()) << c.answer;
    EXPECT_EQ(m->tralvex, c.want) << c.answer;
    // The root is registered in each row, so whether something is pending depends on the worktree
    // flag alone.
    EXPECT_EQ(f.log.events().back()["tralvex_pending"], !c.want.worktrees_registered) << c.answer;
    if (c.answer == "unknown_context") {
      EXPECT_TRUE(test::any_line_has(f.log.lines(), "r0: sin contexto en Tralvex (nada que sincronizar)"));
    }
  }
}

TEST(WorkflowAddRepo, ValidationRefusalsChangeNothing) {
  Flow f(3);
  f.hold(0, "api");
  const fs::path away = f.root / "away";
  test::git(f.repo(1), {"worktree", "add", "-q", "-b", "mv", away.string()});
  // Lies under the workflows folder but in another workflow, so a move from it has to be refused
  // although it is a perfectly good worktree.
  const fs::path inside = f.workflows / "other" / "web";
  test::git(f.repo(1), {"worktree", "add", "-q", "-b", "in", inside.string()});
  test::git(f.repo(1), {"branch", "taken"});
  test::write_file(f.folder / "leftover", "x");
  // Repository 2 keeps its folder but loses .git, which tells a main folder that is no longer a
  // clone from one that is missing altogether.
  fs::remove_all(f.repo(2) / ".git");
  struct Case {
    std::string what;
    std::function<void(WorkflowRepoPlan&)> change;
    std::string code;
    std::string cause;  // io only
  };
  // The path is captured by value because the returned function runs long after the parameter is
  // gone.
  const auto move_from = [](fs::path p) {
    return [p](WorkflowRepoPlan& plan) { plan.mode = RepoModeMoveExisting{p, "mv"}; };
  };
  // Each change is applied to a fresh plan that would otherwise pass, so the refusal comes from
  // the one thing changed. The rows follow the order of the checks in validate_addition.
  const std::vector<Case> cases = {
      {"a reserved dir", [](auto& p) { p.dir = "docs"; }, "io", ""},
      {"a dir with a separator", [](auto& p) { p.dir = "a/b"; }, "io", ""},
      {"a folder differing in case", [](auto& p) { p.dir = "API"; }, "io", "el workflow ya tiene un repo en esa carpeta"},
      {"a name differing in case", [](auto& p) { p.repo_name = "R0"; p.dir = "web"; }, "io",
       "el workflow ya incluye un repo con ese nombre"},
      {"a leftover file", [](auto& p) { p.dir = "leftover"; }, "io", "la carpeta ya existe dentro del workflow"},
      {"a main folder without .git", [&](auto& p) { p.main_repo_path = f.repo(2); }, "workflow_repo_missing", ""},
      {"a move from no folder", move_from(f.root / "nothing"), "workflow_repo_missing", ""},
      {"a move from another workflow", move_from(inside), "io",
       "el worktree ya pertenece a un workflow (esta dentro de la carpeta de workflows)"},
      {"a move from the workflows root", move_from(f.workflows), "io",
       "el worktree ya pertenece a un workflow (esta dentro de la carpeta de workflows)"},
      {"an existing branch", [](auto& p) { p.mode = RepoModeCreate{engine::BranchAction::create_new("taken", "main"), false, std::nullopt}; },
       "branch_already_exists", ""},
  };
  // Taken once before the loop. The cases share one Flow because none of them may change it, and
  // the comparisons after the loop cover them all together.
  const std::string bytes = f.manifest_bytes();
  const std::string before = f.worktrees(1);
  for (const Case& c : cases) {
    // The log gathers events across calls, so without clearing it the checks below would see the
    // steps of earlier cases.
    f.log.clear();
    WorkflowRepoPlan plan = f.create_new(1);
    c.change(plan);
    auto m = f.add(plan);
    ASSERT_FALSE(m.has_value()) << c.what;
    const json value = errors::core_error_to_value(m.error()).value();
    EXPECT_EQ(value["code"], c.code) << c.what << ": " << value.dump();
    if (!c.cause.empty()) { EXPECT_EQ(value["cause"], c.cause) << c.what; }
    EXPECT_EQ(test::check_event_stream(f.log.events()), "") << c.what;
    EXPECT_EQ(f.kinds(), Lines{"validate"}) << c.what;
    // Event 0 is the opening one and event 1 the start of validation, which names the repository
    // as the changed plan has it, "R0" included.
    EXPECT_EQ(f.log.events()[1]["repo"], plan.repo_name) << c.what;
  }
  EXPECT_EQ(f.manifest_bytes(), bytes);
  EXPECT_EQ(f.worktrees(1), before);
  // A refusal must come before git is asked to create anything, so the branch of the unchanged
  // plan cannot exist either.
  EXPECT_FALSE(f.has_branch(1, "feat"));
  EXPECT_TRUE(fs::exists(away));
  EXPECT_TRUE(f.sent().empty());
}

TEST(WorkflowAddRepo, ASilentTralvexStillGetsTheWorktreeInPlace) {
  Flow f(1);
  // A rule without a kind or path, so the boundary and the worktree registration both go
  // unanswered.
  f.fake.add_target_rule({.answer = Rule::Answer::Silent});
  const fs::path away = f.root / "away";
  test::git(f.repo(0), {"worktree", "add", "-q", "-b", "mv", away.string()});
  // The old place is listed as a target, so the absence of a release request below is due to the
  // earlier silence and not to there being nothing to release.
  f.fake.list_targets({away.string()});
  auto m = f.add({.repo_name = "r0", .main_repo_path = f.repo(0), .dir = "api",
                  .mode = RepoModeMoveExisting{away, "mv"}});
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_EQ(test::check_event_stream(f.log.events()), "");
  EXPECT_TRUE(fs::is_directory(f.folder / "api"));
  EXPECT_FALSE(fs::exists(away));
  const Lines warnings = f.log.lines_of("step_warning");
  EXPECT_TRUE(test::any_line_has(warnings, "Tralvex no respondio; el registro del root queda pendiente de reintento"));
  const Lines logs = f.log.lines_of("step_log");
  // The boundary request is the one that waits and times out. These two lines show the later steps
  // acting on that: one skips its request, the other sends without waiting.
  EXPECT_TRUE(test::any_line_has(logs, "Tralvex sin responder; se omite la liberacion del path viejo"));
  EXPECT_TRUE(test::any_line_has(logs, "api: solicitud enviada sin espera (Tralvex sin responder)"));
  EXPECT_TRUE(f.fake.requests().empty());  // no release was sent
  EXPECT_EQ(f.log.events().back(), (json{{"type", "completed"}, {"tralvex_pending", true}}));
  EXPECT_FALSE(m->tralvex.worktrees_registered);
  // The worktree's request is sent without waiting, so it may reach the fake after add() has
  // returned. Asking for 2 makes the helper wait for it.
  EXPECT_EQ(f.sent(2).size(), 2u);
}

TEST(WorkflowAddRepo, AFailedFinalWriteUndoesTheNewWorktree) {
  struct Case {
    bool move;
    bool blocked_undo;  // the moved worktree's old place is taken meanwhile
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    const std::string name = std::string(c.move ? "move" : "create") + (c.blocked_undo ? " blocked" : "");
    Flow f(1);
    const fs::path away = f.root / "away";
    test::TempDir tralvex_dir;
    // Built here instead of using Flow's fake because the callback has to be given at
    // construction. It runs when a request arrives.
    test::FakeTralvex fake(tralvex_dir.path(), test::FakeTralvex::Rule::Release,
                           [&](const std::string&, const std::string& bytes) {
                             // The worktree's registration request comes after the move and before
                             // the final write. A file put at the old place at that moment lets
                             // the move succeed but blocks the way back.
                             if (c.blocked_undo && bytes.find("workflow_worktree") != std::string::npos)
                               test::write_file(away, "taken");
                           });
    f.config = fake.config();
    fake.add_target_rule({.kind = "register_target", .status = "registered"});
    fake.add_target_rule({.kind = "unregister_target", .status = "registered"});  // not confirmed: noted
    // The undo looks up the journal path by itself, so the variable is pointed into the test's
    // folder; the check below reads the journal through the same lookup.
    test::ScopedEnv data("LOCALAPPDATA", (f.root / "local").c_str());
    WorkflowRepoPlan plan = f.create_new(0);
    if (c.move) {
      test::git(f.repo(0), {"worktree", "add", "-q", "-b", "mv", away.string()});
      plan.mode = RepoModeMoveExisting{away, "mv"};
    }
    fs::remove(f.folder / "workflow.json");
    // A folder with something in it cannot be replaced by a file, so the final write fails. The
    // earlier steps still run, because the manifest is passed in memory.
    fs::create_directories(f.folder / "workflow.json" / "blocker");
    auto m = f.add(plan);
    ASSERT_FALSE(m.has_value()) << name;
    EXPECT_EQ(test::check_event_stream(f.log.events()), "") << name;
    const auto events = f.log.events();
    // The failing step is the event before the last one, after the lines of the undo, which belong
    // to that same step.
    const json& failed = events[events.size() - 2];
    EXPECT_EQ(failed["type"], "step_failed") << name;
    EXPECT_EQ(failed["kind"], "finalize_manifest") << name;
    const auto journal = tralvex_targets::read_pending_journal(*tralvex_targets::pending_unregisters_path());
    // The fake answers the drop with "registered", which does not confirm it, so the undo must
    // leave one note for a later retry.
    ASSERT_EQ(journal.size(), 1u) << name;
    EXPECT_EQ(journal[0].label, "Workflow: wf/r0") << name;
    const Lines warnings = f.log.lines_of("step_warning");
    // Compared with the flag rather than just expected, so the two cases whose undo works also
    // prove that no orphan is reported.
    EXPECT_EQ(test::any_line_has(warnings, "el worktree " + (f.folder / "r0").string() + " queda huerfano"), c.blocked_undo) << name;
    if (c.blocked_undo) {
      EXPECT_TRUE(fs::is_directory(f.folder / "r0")) << name;
    } else {
      EXPECT_FALSE(fs::exists(f.folder / "r0")) << name;
      // In the create case the undo has to delete the branch it made. In the move case "feat" was
      // never created, so the check holds there as well.
      EXPECT_EQ(f.has_branch(0, "feat"), false) << name;
      if (c.move) { EXPECT_EQ(test::trimmed(test::git(away, {"branch", "--show-current"})), "mv") << name; }
    }
  }
}

// ---- removing ----

TEST(WorkflowRemoveRepo, ByWhatIsOnDisk) {
  enum class Disk { Present, PresentDirty, MainGone, FolderGone };
  struct Case {
    std::string what;
    Disk disk;
    bool created;
    bool delete_branch;
    bool force;
    bool ok;
    bool branch_left;
    Lines warnings;
    std::string log_part;  // a step_log that must appear; empty: none checked
  };
  // Forcing a removal with the main clone gone leaves the branch, as there is no clone to delete
  // it in, and gives two warnings. A folder that is gone needs no force, since nothing in it can
  // be lost.
  const std::vector<Case> cases = {
      {"present, branch deleted", Disk::Present, true, true, false, true, false, {}, "api: "},
      {"present, a branch the workflow did not create", Disk::Present, false, true, false, true, true, {}, ""},
      {"present, branch kept", Disk::Present, true, false, false, true, true, {}, ""},
      {"dirty without force", Disk::PresentDirty, true, false, false, false, true, {}, ""},
      {"dirty with force", Disk::PresentDirty, true, false, true, true, true, {}, ""},
      {"main clone gone without force", Disk::MainGone, true, true, false, false, true, {}, ""},
      {"main clone gone with force", Disk::MainGone, true, true, true, true, true,
       {"api: el clon principal ya no existe; se borra la carpeta directamente",
        "api: no se pudo borrar la rama wf-api (el clon principal no existe)"},
       ""},
      {"folder gone", Disk::FolderGone, true, true, false, true, false, {},
       "api: el worktree no existe; se sanea el registro (git worktree prune)"},
      {"folder gone, branch kept", Disk::FolderGone, true, false, false, true, true, {},
       "api: el worktree no existe; se sanea el registro (git worktree prune)"},
  };
  for (const Case& c : cases) {
    Flow f(2);
    // Without Tralvex the removal is the single step, so the warnings and lines compared below
    // come from the disk work alone.
    f.config.reset();
    f.hold(0, "api", c.created);
    // A second repository that must come through each case untouched, both on disk and in the
    // manifest.
    f.hold(1, "web");
    const fs::path wt = f.folder / "api";
    const fs::path git_dir = f.repo(0) / ".git";
    const fs::path hidden_git = f.repo(0) / ".git-away";
    if (c.disk == Disk::PresentDirty) test::write_file(wt / "work.txt", "unsaved\n");
    // Renaming .git away makes the main clone count as gone while keeping its data, so it can be
    // put back afterwards.
    if (c.disk == Disk::MainGone) fs::rename(git_dir, hidden_git);
    // Deleted without telling git, so the clone still has a record of the worktree that the prune
    // has to clear.
    if (c.disk == Disk::FolderGone) fs::remove_all(wt);
    const std::string bytes = f.manifest_bytes();

    auto m = f.drop("r0", c.delete_branch, c.force);
    // Put back before the checks, because has_branch runs git in this clone.
    if (c.disk == Disk::MainGone) fs::rename(hidden_git, git_dir);
    EXPECT_EQ(m.has_value(), c.ok) << c.what << (m ? "" : ": " + errors::fmt_core_error(m.error()));
    EXPECT_EQ(test::check_event_stream(f.log.events()), "") << c.what;
    EXPECT_EQ(f.log.events().front()["step_count"], 1) << c.what;
    EXPECT_EQ(f.kinds(), Lines{"remove_worktree"}) << c.what;
    // Compares the full list, so an unexpected warning fails the case just as a missing one does.
    EXPECT_EQ(f.log.lines_of("step_warning"), c.warnings) << c.what;
    if (!c.log_part.empty()) { EXPECT_TRUE(test::any_line_has(f.log.lines_of("step_log"), c.log_part)) << c.what; }
    EXPECT_EQ(f.has_branch(0, "wf-api"), c.branch_left) << c.what;
    EXPECT_TRUE(fs::is_directory(f.folder / "web")) << c.what;
    if (!c.ok) {
      // Without Tralvex a refused removal has no flag to correct, so the file must be the same
      // byte for byte.
      EXPECT_EQ(f.manifest_bytes(), bytes) << c.what;
      EXPECT_TRUE(fs::is_directory(wt)) << c.what;
      if (c.disk == Disk::MainGone) {
        EXPECT_EQ(errors::core_error_to_value(m.error()).value()["cause"],
                  "el clon principal " + f.repo(0).string() +
                      " ya no existe; usar la opcion de forzar para borrar la carpeta de todos modos");
      }
      continue;
    }
    EXPECT_FALSE(fs::exists(wt)) << c.what;
    EXPECT_TRUE(test::any_line_has(f.log.lines_of("step_log"), "workflow.json actualizado")) << c.what;
    ASSERT_EQ(m->repos.size(), 1u) << c.what;
    EXPECT_EQ(m->repos[0].name, "r1") << c.what;
    EXPECT_EQ(read_workflow_manifest(f.folder).value(), *m) << c.what;
    EXPECT_EQ(f.log.events().back(), (json{{"type", "completed"}, {"tralvex_pending", false}})) << c.what;
    // Left out when the main clone was gone: no prune could run there, so the restored clone still
    // has its record of the deleted worktree.
    if (c.disk != Disk::MainGone) { EXPECT_EQ(f.worktrees(0).find(wt.string()), std::string::npos) << c.what; }
  }
}

TEST(WorkflowRemoveRepo, AnUnknownOrUnsafeEntryIsRefusedWithoutEvents) {
  Flow f(1);
  f.hold(0, "api");
  const std::string bytes = f.manifest_bytes();
  // The entry is named "r0", and a removal matches the exact name, so a difference in case alone
  // finds nothing.
  auto m = f.drop("R0");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(errors::core_error_to_value(m.error()).value()["cause"], "el repo no figura en el manifest del workflow");
  EXPECT_EQ(errors::core_error_to_value(m.error()).value()["context"], "quitando el repo 'R0' del workflow wf");

  // Three entries as a hand edit might leave them: the parent folder, the workflow's own docs
  // folder, and a branch name git would read as an option. Each changes the manifest in memory,
  // not the worktree on disk.
  for (auto change : std::vector<std::function<void(WorkflowRepoEntry&)>>{
           [](WorkflowRepoEntry& e) { e.dir = ".."; }, [](WorkflowRepoEntry& e) { e.dir = "docs"; },
           [](WorkflowRepoEntry& e) { e.branch = "-D"; }}) {
    Flow g(1);
    g.hold(0, "api");
    change(g.manifest.repos[0]);
    // Branch deletion and force are both on, so the refusal cannot be put down to a missing
    // permission. It comes before the opening event is sent.
    EXPECT_FALSE(g.drop("r0", true, true).has_value());
    EXPECT_EQ(test::check_event_stream(g.log.events(), false), "");
    EXPECT_TRUE(fs::is_directory(g.folder / "api"));
    EXPECT_TRUE(fs::is_directory(g.folder / "docs"));
  }
  EXPECT_EQ(test::check_event_stream(f.log.events(), false), "");
  EXPECT_EQ(f.manifest_bytes(), bytes);
  EXPECT_TRUE(f.sent().empty());
}

TEST(WorkflowRemoveRepo, TheTargetDropOfStepZero) {
  struct Case {
    std::string what;
    bool registered;                  // the manifest's worktrees_registered
    std::optional<std::string> answer;  // none: silent
    bool pending;
    std::string line;  // the step-0 line (log or warning) after "api: "
  };
  // Just the skipped row sends no request. Confirmed, not a target and unknown context settle the
  // drop; an unexpected answer, a refusal and a silence each leave the removal pending with one
  // note in the journal.
  const std::vector<Case> cases = {
      {"skipped", false, "unregistered", false, "no estaba registrado en Tralvex; se saltea"},
      {"confirmed", true, "unregistered", false, ""},
      {"not a target", true, "not_a_target", false, ""},
      {"unknown context", true, "unknown_context", false, "sin contexto en Tralvex; nada que soltar"},
      {"registered", true, "registered", true, "respuesta inesperada de Tralvex; la baja queda anotada para reintento"},
      {"refused", true, "failed", true,
       "Tralvex no pudo dar de baja el target (sin permiso); queda anotado para reintento"},
      {"silent", true, std::nullopt, true, "Tralvex no respondio; la baja queda anotada para reintento"},
  };
  for (const Case& c : cases) {
    Flow f(2);
    f.hold(0, "api");
    f.hold(1, "web");
    f.manifest.tralvex.worktrees_registered = c.registered;
    const fs::path wt = f.folder / "api";
    // Limited to one kind and one path, so it cannot answer the boundary request that follows the
    // removal.
    Rule rule{.kind = "unregister_target", .path_key = key(wt)};
    if (c.answer) {
      rule.status = *c.answer;
      // Appears inside the line expected for the refused row; in the other rows the line does not
      // quote it.
      rule.message = "sin permiso";
    } else {
      rule.answer = Rule::Answer::Silent;
    }
    f.fake.add_target_rule(rule);
    f.fake.add_target_rule({.kind = "register_target", .status = "registered"});
    auto m = f.drop("r0", true);
    // Holds for the silent and refused rows too: a target that cannot be dropped does not keep the
    // worktree from being removed.
    ASSERT_TRUE(m.has_value()) << c.what << ": " << errors::fmt_core_error(m.error());
    EXPECT_EQ(test::check_event_stream(f.log.events()), "") << c.what;
    EXPECT_EQ(f.log.events().front()["step_count"], 2) << c.what;
    EXPECT_EQ(f.kinds(), (Lines{"unregister_worktrees", "remove_worktree"})) << c.what;
    EXPECT_EQ(f.log.events()[1]["message"], "Liberando el target de api en Tralvex") << c.what;
    EXPECT_EQ(f.log.events().back(), (json{{"type", "completed"}, {"tralvex_pending", c.pending}})) << c.what;
    if (!c.line.empty()) { EXPECT_TRUE(test::any_line_has(f.log.lines(), "api: " + c.line)) << c.what; }
    EXPECT_EQ(f.sent_of("unregister_target").size(), c.what == "skipped" ? 0u : 1u) << c.what;
    const auto journal = tralvex_targets::read_pending_journal(f.journal);
    EXPECT_EQ(journal.size(), c.pending ? 1u : 0u) << c.what;
    if (c.pending) { EXPECT_EQ(journal[0].label, "Workflow: wf/api") << c.what; }
    // The flags are not this operation's to change.
    EXPECT_EQ(m->tralvex, f.manifest.tralvex) << c.what;
    EXPECT_FALSE(fs::exists(wt)) << c.what;
    // The boundary is re-declared without the folder; its lines stay out of the task.
    const auto roots = f.sent_of("register_target");
    // Sent in the silent row as well, since the boundary is declared again without regard to
    // whether Tralvex answered in step 0.
    ASSERT_EQ(roots.size(), 1u) << c.what;
    EXPECT_EQ(roots[0]["worktree_dirs"], json::array({"web"})) << c.what;
    EXPECT_EQ(roots[0]["label"], "Workflow: wf") << c.what;
    EXPECT_EQ(roots[0]["source"], "workflow_root") << c.what;
    // The boundary's lines go to the debug log, so the word they carry must not turn up among the
    // lines of the events.
    EXPECT_FALSE(test::any_line_has(f.log.lines(), "frontera")) << c.what;
  }
}

TEST(WorkflowRemoveRepo, TheLastRepositoryAndASilentBoundary) {
  Flow f(1);
  f.hold(0, "api");
  f.fake.add_target_rule({.kind = "unregister_target", .status = "unregistered"});
  // The drop is confirmed but the boundary request gets no answer, which separates the effects of
  // the two.
  f.fake.add_target_rule({.kind = "register_target", .answer = Rule::Answer::Silent});
  auto m = f.drop("r0");
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_TRUE(m->repos.empty());
  EXPECT_EQ(test::check_event_stream(f.log.events()), "");
  // It is the last line because the boundary is declared after workflow.json is written. The
  // completed event still says nothing is pending, as a timeout here is not retried.
  EXPECT_EQ(f.log.lines_of("step_log").back(), "Tralvex no respondio al achicar la frontera; queda pendiente (benigno)");
  EXPECT_EQ(f.log.events().back(), (json{{"type", "completed"}, {"tralvex_pending", false}}));
  const auto roots = f.sent_of("register_target");
  ASSERT_EQ(roots.size(), 1u);
  // An empty list is sent rather than no request, so the boundary shrinks to no folders once the
  // last repository is gone.
  EXPECT_EQ(roots[0]["worktree_dirs"], json::array());
  EXPECT_TRUE(read_workflow_manifest(f.folder).value().repos.empty());
}

TEST(WorkflowRemoveRepo, ALinkAtTheWorktreePathGoesAndItsTargetStays) {
  Flow f(1);
  f.config.reset();
  f.hold(0, "api");
  // The real worktree lies outside; the workflow holds only a link to it.
  const fs::path outside = f.root / "outside";
  fs::rename(f.folder / "api", outside);
  // Makes git's record point at the new place. Without it the prune would drop the record as
  // stale, and the branch could then be deleted.
  test::git(f.repo(0), {"worktree", "repair", outside.string()});
  test::write_file(outside / "precious.txt", "keep me\n");
  fs::create_directory_symlink(outside, f.folder / "api");
  // Even with force and branch deletion both asked, the files behind the link must survive.
  auto m = f.drop("r0", true, true);
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_EQ(test::check_event_stream(f.log.events()), "");
  // symlink_status looks at the link itself. A plain exists() would follow it and could not tell a
  // removed link from one whose target is missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.folder / "api")));
  EXPECT_EQ(test::read_file(outside / "precious.txt"), "keep me\n");
  EXPECT_TRUE(fs::exists(outside / ".git"));
  EXPECT_TRUE(test::any_line_has(f.log.lines_of("step_log"), "api: la ruta del worktree es un enlace"));
  // The worktree outside is still one of the repository's, so its branch could not go.
  EXPECT_TRUE(f.has_branch(0, "wf-api"));
}

TEST(WorkflowRemoveRepo, AFailedRemovalAfterTheDropAsksForRegistrationAgain) {
  Flow f(1);
  f.hold(0, "api");
  f.fake.add_target_rule({.kind = "unregister_target", .status = "unregistered"});
  test::write_file(f.folder / "api" / "work.txt", "unsaved\n");  // git refuses without force
  auto m = f.drop("r0");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(test::check_event_stream(f.log.events()), "");
  // Read from disk because a failed call returns an error and no manifest; the changed flag can be
  // seen nowhere else.
  const WorkflowManifest on_disk = read_workflow_manifest(f.folder).value();
  EXPECT_FALSE(on_disk.tralvex.worktrees_registered);
  // The entry stays, so the same removal can be tried again, for instance with force.
  EXPECT_EQ(on_disk.repos, f.manifest.repos);
  EXPECT_TRUE(f.sent_of("register_target").empty());  // no boundary change for a failed removal
}

}  // namespace
}  // namespace workflows::remove
