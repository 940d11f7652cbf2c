/*
 * Drives creation, retry and recreation against real git repositories in a temporary folder and a
 * fake Tralvex, then compares the returned manifest, the files on disk, git's own listings and the
 * recorded progress events. Bench owns all of that state and builds the plans; Made extends it
 * with a workflow that is already complete, which the retry and recreation tests then damage. The
 * order inside a test matters: replies, hooks and configuration are set before the call, snapshots
 * are taken just before it, and the shared event log is cleared between calls because it
 * accumulates. Step positions count from zero, so a creation with N repositories has steps 0 to N
 * + 5 and its first repository is step 3.
 */
#include "core/workflows/create.h"

#include <gtest/gtest.h>

#include "core/files/whole_file.h"
#include "core/workflows/folders.h"
#include "core/worktrees/step_events.h"
#include "tests/support/fake_tralvex.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/file_age.h"
#include "tests/support/test_env.h"
#include "tests/support/workflow_events.h"

namespace workflows::create {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Rule = test::FakeTralvex::TargetRule;

// Matches a substring, so a test can name the stable part of a line that may also carry a prefix
// or a path. An empty list gives false, which makes a missing log fail the expectation.
bool has(const std::vector<std::string>& lines, std::string_view part) {
  return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A work root with repositories r0, r1, ... (each a clone with its origin) and a workflows folder.
struct Bench {
  // Members are initialised in this order and each path is built from the one before, with config
  // taken from fake, so the declarations cannot be reordered freely. Being first, dir is also
  // destroyed last, after the objects that use files below it.
  test::TempDir dir;
  fs::path root = dir.path();
  fs::path workflows = root / "workflows";
  std::vector<std::unique_ptr<test::RemoteRepos>> repos;
  test::FakeTralvex fake;
  tralvex_release::TralvexConfig config = fake.config();
  test::EventLog log;

  // With n = 0 there are no repositories, which suits plans without any; repo(i) must then not be
  // called, since its index is not checked.
  explicit Bench(int n) {
    for (int i = 0; i < n; ++i) repos.push_back(std::make_unique<test::RemoteRepos>(root / ("r" + std::to_string(i))));
  }
  fs::path repo(int i) const { return repos[static_cast<std::size_t>(i)]->clone(); }
  fs::path folder() const { return workflows / "wf"; }
  // Leaves dir empty, so the worktree folder takes the repository's name: entry 1 lands in wf/r1.
  // The default branch can be the same for every i because each repository is a separate clone;
  // two entries of one clone need different branches, as git would refuse to create the second.
  WorkflowRepoPlan create_plan(int i, std::string branch = "feat") const {
    return {.repo_name = "r" + std::to_string(i), .main_repo_path = repo(i), .dir = std::nullopt,
            .mode = RepoModeCreate{engine::BranchAction::create_new(std::move(branch), "main"), false, std::nullopt}};
  }
  // The spaces around the name are deliberate: the manifest is expected to hold it trimmed. The
  // slug has to agree with folder(), so a test that changes the slug can no longer use folder() to
  // find the result.
  WorkflowCreatePlan plan(std::vector<WorkflowRepoPlan> rs) const {
    return {.name = "  Mi flujo  ", .slug = "wf", .type_id = "t", .type_name = "Tipo", .context = "ctx",
            .workflows_root = workflows, .work_root = root, .repos = std::move(rs)};
  }
  // Reads config at the moment of the call, so a test can point it at another fake after the Bench
  // is built.
  errors::Result<WorkflowManifest> create(const WorkflowCreatePlan& p) {
    return create_workflow(p, kCreatedBy, config, log.sink());
  }
  // Git runs this hook at the end of `git worktree add`, with the new worktree as its current
  // folder. That gives a test a moment inside a repository's step: `..` is the workflow folder,
  // and a non-zero exit makes git report failure after the worktree and branch already exist.
  void hook(int i, const std::string& body) const { test::write_script(repo(i) / ".git" / "hooks" / "post-checkout", body); }
  // Git's own list is compared rather than the folders, because a registration can outlive a
  // deleted folder and would still show up here.
  std::string worktrees(int i) const { return test::git(repo(i), {"worktree", "list", "--porcelain"}); }
  // `git branch --list` succeeds with no output when nothing matches, so the answer is in the text
  // and not in the exit code.
  bool has_branch(int i, const std::string& b) const {
    return !test::trimmed(test::git(repo(i), {"branch", "--list", b})).empty();
  }
  // Collects steps that started, in order. A step that failed is therefore included, and one that
  // was never reached is absent, which lets the size tell where a run stopped.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const json& e : log.events())
      if (e["type"] == "step_started") out.push_back(e["kind"]);
    return out;
  }
};

TEST(WorkflowCreation, CreateModeEndsReadyAndRegistered) {
  Bench b(2);
  // The rule with a path key answers for the workflow folder and is the only one carrying an id;
  // the general rule answers the worktrees. Finding root-1 in the manifest shows the id was taken
  // from the root's own reply.
  b.fake.add_target_rule({.path_key = tralvex_release::normalize_target_path(b.folder().string()),
                          .status = "registered", .target_id = "root-1"});
  b.fake.add_target_rule({.status = "registered"});
  auto m = b.create(b.plan({b.create_plan(0), b.create_plan(1)}));
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_EQ(test::check_event_stream(b.log.events()), "");
  // Three opening steps, one per repository and three closing ones: 3 + 2 + 3 = 8.
  EXPECT_EQ(b.log.events().front()["step_count"], 8);
  EXPECT_EQ(b.kinds(), (std::vector<std::string>{"validate", "create_folders", "write_manifest_draft", "create_worktree",
                                                 "create_worktree", "register_root", "register_worktrees",
                                                 "finalize_manifest"}));
  EXPECT_EQ(b.log.events().back(), (json{{"type", "completed"}, {"tralvex_pending", false}}));
  EXPECT_EQ(m->status, WorkflowStatus::Ready);
  EXPECT_EQ(m->name, "Mi flujo");
  EXPECT_EQ(m->tralvex, (WorkflowTralvexFlags{true, "root-1", false, true}));
  // The returned manifest must equal the one read back from disk, so a caller can use it without
  // reading the file again.
  EXPECT_EQ(read_workflow_manifest(b.folder()).value(), *m);
  ASSERT_EQ(m->repos.size(), 2u);
  EXPECT_TRUE(m->repos[0].created);
  EXPECT_EQ(test::trimmed(test::git(b.folder() / "r1", {"branch", "--show-current"})), "feat");
  EXPECT_TRUE(fs::is_directory(b.folder() / "docs" / "scripts"));
  // The lines of git's worktree creation are lines of the repository's step.
  for (const json& e : b.log.events())
    if (e["type"] == "step_log" && e["idx"] == 3) return;
  ADD_FAILURE() << "no step_log of the first repository's step";
}

TEST(WorkflowCreation, MoveModeReleasesAndMovesIn) {
  Bench b(1);
  test::FakeTralvex releases(test::FakeTralvex::Rule::Release);
  // The call must talk to the fake that handles releases, so the configuration is replaced before
  // the plan runs; the Bench's own fake takes no part in this test.
  b.config = releases.config();
  releases.add_target_rule({.status = "registered"});
  const fs::path away = b.root / "away";
  // The worktree starts outside the workflows folder. It is also listed as a target under this old
  // path below, so there is something to release before git moves it.
  test::git(b.repo(0), {"worktree", "add", "-q", "-b", "mv", away.string()});
  releases.list_targets({away.string()});
  // Two values differ on purpose from what ends up in place: dir sends the worktree to wf/api
  // instead of wf/r0, and the branch is given as origin/mv while the manifest must record the
  // local name mv.
  WorkflowRepoPlan move{.repo_name = "r0", .main_repo_path = b.repo(0), .dir = "api",
                        .mode = RepoModeMoveExisting{away, "origin/mv"}};
  auto m = b.create(b.plan({move}));
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_EQ(test::check_event_stream(b.log.events()), "");
  EXPECT_EQ(b.kinds()[3], "move_worktree");
  EXPECT_EQ(m->repos[0].origin, WorkflowRepoOrigin::Moved);
  EXPECT_EQ(m->repos[0].branch, "mv");
  // In create mode this flag is true; here the worktree and its branch were there before the
  // workflow, so it has to be false.
  EXPECT_FALSE(m->repos[0].created);
  const auto lines = b.log.lines();
  EXPECT_TRUE(has(lines, "Tralvex libero el target"));
  EXPECT_TRUE(has(lines, "git worktree move " + away.string() + " " + (b.folder() / "api").string()));
  EXPECT_FALSE(fs::exists(away));
  EXPECT_FALSE(tralvex_pending(m->tralvex));
}

// Each case makes one kind of change to a valid plan and must stop in step 0. The checks after it
// prove that nothing was written: the workflows folder still holds its single entry and git's
// worktree lists are unchanged at the end.
TEST(WorkflowCreation, ValidationRefusalsLeaveTheDiskAlone) {
  Bench b(2);
  const fs::path away = b.root / "away";
  test::git(b.repo(0), {"worktree", "add", "-q", "-b", "mv", away.string()});
  test::git(b.repo(1), {"branch", "taken"});
  // Used as the folder that already exists for a slug, as the place of a worktree owned by another
  // workflow, and as the one entry expected after every refusal.
  fs::create_directories(b.workflows / "inside");
  // An empty context means that only the error code is compared. That is so for the codes other
  // than io, and also for the reserved dir, which is io.
  struct Case {
    std::string what;
    std::function<void(WorkflowCreatePlan&)> change;
    std::string code;
    std::string context;  // io only
  };
  // The branch is the right one for the worktree prepared above, so the path alone is the reason
  // for a refusal.
  auto moved = [&](fs::path p) {
    return WorkflowRepoPlan{.repo_name = "r0", .main_repo_path = b.repo(0), .dir = std::nullopt,
                            .mode = RepoModeMoveExisting{std::move(p), "mv"}};
  };
  // Each ñ takes two bytes in UTF-8, so this is 50 characters in 100 bytes. Adding x gives 51
  // characters, one over the limit, while the name of 50 must pass; a limit counted in bytes would
  // refuse both.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "ñ";
  const std::vector<Case> cases = {
      {"51 characters", [&](auto& p) { p.name = fifty + "x"; }, "io", "validando el nombre del workflow"},
      {"spaces only", [](auto& p) { p.name = " \t "; }, "io", "validando el nombre del workflow"},
      {"a bad slug", [](auto& p) { p.slug = "Bad--slug"; }, "workflow_slug_invalid", ""},
      {"an existing folder", [](auto& p) { p.slug = "inside"; }, "workflow_exists", ""},
      {"a reserved dir", [](auto& p) { p.repos[0].dir = "docs"; }, "io", ""},
      {"folders differing in case",
       [](auto& p) {
         // The repository names clash here too, r0 against R0, yet the expected error is about the
         // folder. This pins the order of the checks: folder before name. The next case gives the
         // second entry its own folder, and only then does the name error appear.
         p.repos[0].dir = "Api";
         p.repos[1].dir = "api";
         p.repos[1].repo_name = "R0";
       },
       "io", "validando la carpeta 'api'"},
      {"names differing in case", [](auto& p) { p.repos[1].repo_name = "R0"; p.repos[1].dir = "other"; }, "io",
       "validando el repo 'R0'"},
      {"no repository", [&](auto& p) { p.repos[1].main_repo_path = b.root / "nothing"; }, "workflow_repo_missing", ""},
      {"a missing worktree to move", [&](auto& p) { p.repos[0] = moved(b.root / "gone"); }, "workflow_repo_missing", ""},
      {"a worktree of another workflow",
       [&](auto& p) { p.repos[0] = moved(b.workflows / "inside"); }, "io", "validando el worktree " + (b.workflows / "inside").string()},
      {"an existing branch", [&](auto& p) { p.repos[1] = b.create_plan(1, "taken"); }, "branch_already_exists", ""},
  };
  // Taken after the preparation above, so the worktree on mv is part of the expected state.
  const std::string before0 = b.worktrees(0), before1 = b.worktrees(1);
  for (const Case& c : cases) {
    b.log.clear();
    // A new plan for each case keeps one change from leaking into the next.
    WorkflowCreatePlan p = b.plan({b.create_plan(0), b.create_plan(1)});
    c.change(p);
    auto m = b.create(p);
    ASSERT_FALSE(m.has_value()) << c.what;
    EXPECT_EQ(errors::code_of(m.error().kind()), c.code) << c.what;
    if (!c.context.empty()) {
      ASSERT_NE(m.error().get<errors::Io>(), nullptr) << c.what;
      EXPECT_EQ(m.error().get<errors::Io>()->context, c.context) << c.what;
    }
    // The whole stream is fixed: validation starts, fails and ends the run. No rollback events
    // belong here, since nothing had been made yet.
    EXPECT_EQ(b.log.types(), (std::vector<std::string>{"started", "step_started", "step_failed", "failed"})) << c.what;
    EXPECT_EQ(test::check_event_stream(b.log.events()), "") << c.what;
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(b.workflows)) entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"inside"}) << c.what;
  }
  EXPECT_EQ(b.worktrees(0), before0);
  EXPECT_EQ(b.worktrees(1), before1);
  // Fifty characters of two bytes each are accepted.
  b.log.clear();
  // A plan without repositories is valid and costs 3 + 0 + 3 = 6 steps. With no worktree to
  // register, the worktrees flag still ends true.
  WorkflowCreatePlan p = b.plan({});
  p.name = fifty;
  b.fake.add_target_rule({.status = "registered"});
  auto m = b.create(p);
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_EQ(b.log.events().front()["step_count"], 6);
  EXPECT_TRUE(m->tralvex.worktrees_registered);
}

// A workflows folder path of `length` bytes under `root`.
fs::path path_of_length(const fs::path& root, std::size_t length) {
  // Names are kept short because common file systems refuse a single name above 255 bytes. Each
  // round adds 201 bytes until at most 250 remain, and the last name fills the rest. With a start
  // of 30 bytes and length 4084, 19 rounds reach 3849 and a slash with 234 letters adds the final
  // 235. The subtraction is unsigned, so length must exceed the start by at least two.
  std::string p = (root / "long").string();
  while (length - p.size() > 250) p += "/" + std::string(200, 'a');
  return p + "/" + std::string(length - p.size() - 1, 'b');
}

// Covers the steps between validation and the first repository. Whatever those steps made must be
// gone afterwards, while anything that was there before the call has to survive.
TEST(WorkflowCreation, AFailureInTheFolderOrDraftStepLeavesNothing) {
  Bench b(1);
  struct Case {
    std::string what;
    std::function<void(WorkflowCreatePlan&)> change;
    std::uint32_t failing;
    std::string kind;
    std::string context_start;
  };
  const std::vector<Case> cases = {
      {"a file where the workflows folder must go",
       [&](auto& p) {
         // A regular file stands where the folder is needed, so no directory can be made below it.
         // Its content is compared later to show that it was not replaced.
         p.workflows_root = b.root / "taken";
         test::write_file(p.workflows_root, "x");
       },
       1, "create_folders", "creando dir " + (b.root / "taken").string()},
      // The workflow folder is made; its documents folders pass the path length limit.
      {"documents folders past the path limit",
       [&](auto& p) {
         // On Linux a path may have 4095 bytes. The workflow folder comes to 4084 + 3 = 4087 and
         // docs to 4092, which both fit, but docs/scripts would need 4100. The step therefore
         // fails after making part of its folders, which is the state the undo has to handle.
         p.workflows_root = path_of_length(b.root, 4084);
         // Made in advance so that the failure falls on the documents folders and not on the
         // workflows folder itself.
         fs::create_directories(p.workflows_root);
       },
       1, "create_folders", "creando dir " + (path_of_length(b.root, 4084) / "wf" / "docs").string()},
      {"the draft refused", [](auto&) { files::set_write_fault_for_tests(files::WriteStep::CreateTmp); }, 2,
       "write_manifest_draft", "creando tmp "},
  };
  const std::string before = b.worktrees(0);
  for (const Case& c : cases) {
    b.log.clear();
    // A failed creation is allowed to leave this folder absent, so it is put back for the next
    // case.
    fs::create_directories(b.workflows);
    WorkflowCreatePlan p = b.plan({b.create_plan(0)});
    c.change(p);
    auto m = b.create(p);
    // The fault is global to the process. It is cleared before any assertion, because a failing
    // ASSERT returns at once and would leave it set for the tests that follow.
    files::set_write_fault_for_tests(std::nullopt);
    ASSERT_FALSE(m.has_value()) << c.what;
    ASSERT_NE(m.error().get<errors::Io>(), nullptr) << c.what;
    EXPECT_TRUE(m.error().get<errors::Io>()->context.starts_with(c.context_start))
        << c.what << ": " << m.error().get<errors::Io>()->context;
    EXPECT_EQ(test::check_event_stream(b.log.events()), "") << c.what;
    std::vector<std::string> types = {"started", "step_started", "step_completed", "step_started"};
    // Failing in step 2 means that step 1 completed and step 2 started, two events more than a
    // failure in step 1.
    if (c.failing == 2) types.insert(types.end(), {"step_completed", "step_started"});
    types.insert(types.end(), {"step_failed", "failed"});
    EXPECT_EQ(b.log.types(), types) << c.what;
    // The last event closes the whole run, so the one before it describes the step that failed.
    const json failed = b.log.events()[b.log.events().size() - 2];
    EXPECT_EQ(failed["idx"], c.failing) << c.what;
    EXPECT_EQ(failed["kind"], c.kind) << c.what;
    EXPECT_EQ(failed["error"], worktrees::error_text(m.error())) << c.what;
    // When the root is a folder it must be empty again; when it is the regular file from the first
    // case, it must still hold its original byte.
    if (fs::is_directory(p.workflows_root))
      EXPECT_TRUE(fs::is_empty(p.workflows_root)) << c.what;
    else
      EXPECT_EQ(test::read_file(p.workflows_root), "x") << c.what;
    EXPECT_TRUE(!fs::exists(b.workflows) || fs::is_empty(b.workflows)) << c.what;
    EXPECT_EQ(b.worktrees(0), before) << c.what;
    EXPECT_FALSE(b.has_branch(0, "feat")) << c.what;
  }
}

// Repositories 0 and 1 are placed and the third fails halfway. The undo must go from the newest to
// the oldest and also clear what git left behind for the one that failed.
TEST(WorkflowCreation, AFailureInTheLastRepositoryIsUndoneInReverse) {
  Bench b(3);
  b.fake.add_target_rule({.status = "registered"});
  b.hook(2, "exit 1");  // git makes the worktree and its branch, then fails
  const std::vector<std::string> before = {b.worktrees(0), b.worktrees(1), b.worktrees(2)};
  auto m = b.create(b.plan({b.create_plan(0), b.create_plan(1), b.create_plan(2)}));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(test::check_event_stream(b.log.events()), "");
  const auto rollback = b.log.lines_of("rollback_log");
  // Guards the index below: a short log fails here instead of being read out of range.
  ASSERT_GE(rollback.size(), 3u);
  EXPECT_EQ(rollback[0], "removiendo worktree r1");
  const auto second = std::ranges::find(rollback, "removiendo worktree r0");
  ASSERT_NE(second, rollback.end());
  EXPECT_TRUE(has(rollback, "carpeta del workflow eliminada"));
  EXPECT_TRUE(has(rollback, "borrando la rama feat creada por el intento fallido"));
  EXPECT_EQ(b.log.events()[b.log.events().size() - 2], (json{{"type", "rollback_completed"}, {"ok", true}}));
  // Includes repository 2, whose worktree and branch existed when the hook failed. A clean-up
  // limited to the repositories that were fully placed would not pass.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.worktrees(i), before[static_cast<std::size_t>(i)]) << i;
    EXPECT_FALSE(b.has_branch(i, "feat")) << i;
  }
  EXPECT_FALSE(fs::exists(b.folder()));
}

TEST(WorkflowCreation, AUsersFileInDocsKeepsTheDraftForALaterRetry) {
  Bench b(2);
  b.fake.add_target_rule({.status = "registered"});
  // The hook runs inside wf/r1, so the note lands in wf/docs before the step fails. It stands for
  // a file the user added while the creation was running.
  b.hook(1, "echo notas > ../docs/notas.md; exit 1");
  auto m = b.create(b.plan({b.create_plan(0), b.create_plan(1)}));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(test::check_event_stream(b.log.events()), "");
  EXPECT_TRUE(has(b.log.lines_of("rollback_log"), "docs contiene archivos del usuario; se conserva la carpeta (status creating)"));
  // Here ok is false because the folder was kept, even though the undo ran to its end. The draft
  // that remains is what makes the retry below possible.
  EXPECT_EQ(b.log.events()[b.log.events().size() - 2], (json{{"type", "rollback_completed"}, {"ok", false}}));
  ASSERT_EQ(read_workflow_manifest(b.folder()).value().status, WorkflowStatus::Creating);
  EXPECT_EQ(test::read_file(b.folder() / "docs" / "notas.md"), "notas\n");

  // With the hook still in place git would fail again at the same repository.
  fs::remove(b.repo(1) / ".git" / "hooks" / "post-checkout");
  b.log.clear();
  auto retried = retry_workflow_setup(b.folder(), b.config, b.log.sink());
  ASSERT_TRUE(retried.has_value()) << errors::fmt_core_error(retried.error());
  EXPECT_EQ(test::check_event_stream(b.log.events()), "");
  EXPECT_EQ(retried->status, WorkflowStatus::Ready);
  EXPECT_EQ(test::trimmed(test::git(b.folder() / "r0", {"branch", "--show-current"})), "feat");
  EXPECT_EQ(test::trimmed(test::git(b.folder() / "r1", {"branch", "--show-current"})), "feat");
}

// Every entry below the folders, links not followed: path, kind and a file's bytes.
std::string listing(std::initializer_list<fs::path> roots) {
  std::string out;
  for (const fs::path& root : roots) {
    std::error_code ec;
    // A missing folder sets ec and contributes no lines, so callers can pass places that exist in
    // only some cases. The iterator does not descend into linked folders by default.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Looks at the entry itself. A plain status would follow a link and report a linked folder
      // as a real one.
      const auto st = it->symlink_status();
      out += it->path().string() + (fs::is_symlink(st) ? " -> link" : fs::is_directory(st) ? "/" : " = " + test::read_file(it->path())) + "\n";
    }
  }
  return out;
}

// A creation killed between its folders and its draft manifest leaves the folder without a manifest;
// a new creation of the slug takes over only that shape, and only once nothing has changed in it for
// a while.
TEST(WorkflowCreation, WhatAKilledCreationLeftIsTakenOverAndNothingElse) {
  // `old` decides whether the leftover is backdated before the call, and `taken_over` what the
  // creation should do with it. The defaults describe an old leftover that may be reused.
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> leave;
    bool old = true;
    bool taken_over = true;
  };
  // An ASSERT in a lambda leaves only the lambda: a failed scaffold is recorded, but the case
  // carries on.
  auto scaffold = [](const fs::path& f) { ASSERT_TRUE(ensure_docs_scaffold(f)); };
  const std::vector<Case> cases = {
      {"the bare folder", [](const fs::path& f) { fs::create_directories(f); }},
      {"an empty docs folder", [](const fs::path& f) { fs::create_directories(f / "docs"); }},
      {"the whole scaffold", scaffold},
      {"the scaffold and the draft's temporary file",
       [&](const fs::path& f) {
         scaffold(f);
         // The JSON is cut off in the middle, as an interrupted write would leave it. The takeover
         // therefore cannot depend on parsing this file.
         test::write_file(f / "workflow.json.tmp", "{\"schema_version\": 1, \"na");
       }},
      {"the scaffold made a moment ago", scaffold, false, false},
      {"a file of the user's in docs",
       [&](const fs::path& f) {
         scaffold(f);
         test::write_file(f / "docs" / "scripts" / "setup.sh", "echo hola\n");
       },
       true, false},
      {"another folder", [](const fs::path& f) { fs::create_directories(f / "docs" / "drafts"); }, true, false},
      {"a manifest backup", [](const fs::path& f) { test::write_file(f / "workflow.json.bak", "{}"); }, true, false},
      {"docs as a link",
       [](const fs::path& f) {
         fs::create_directories(f);
         // The target contains a scripts folder, so seen through the link it would look like part
         // of a scaffold. Only a check of the link itself tells them apart.
         fs::create_directories(f.parent_path().parent_path() / "elsewhere" / "scripts");
         fs::create_directory_symlink(f.parent_path().parent_path() / "elsewhere", f / "docs");
       },
       true, false},
      {"the folder as a link",
       [](const fs::path& f) {
         // The target is empty and would pass for the bare folder if the link were followed.
         fs::create_directories(f.parent_path().parent_path() / "empty");
         fs::create_directories(f.parent_path());
         fs::create_directory_symlink(f.parent_path().parent_path() / "empty", f);
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(1);
    b.fake.add_target_rule({.status = "registered"});
    c.leave(b.folder());
    // Has to come after the leftover is complete, because creating entries renews the times of the
    // folders that hold them.
    if (c.old) test::make_old(b.folder());
    // Covers the link targets as well as the workflows folder, so a refusal that wrote through a
    // link would be noticed.
    const std::string before = listing({b.workflows, b.root / "elsewhere", b.root / "empty"});
    auto m = b.create(b.plan({b.create_plan(0)}));
    if (c.taken_over) {
      ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
      EXPECT_EQ(m->status, WorkflowStatus::Ready);
      // A takeover also finishes the job: the temporary file is gone and the documents folders
      // exist, even when only the bare folder had been left.
      EXPECT_FALSE(fs::exists(b.folder() / "workflow.json.tmp"));
      EXPECT_TRUE(fs::is_directory(b.folder() / "docs" / "diagrams"));
    } else {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(errors::code_of(m.error().kind()), "workflow_exists");
      // A refusal must leave every entry and every byte as it was.
      EXPECT_EQ(listing({b.workflows, b.root / "elsewhere", b.root / "empty"}), before);
    }
  }
}

// The obstacle is made by the hook, during the repository's step, because by then the draft has
// been written and only the final write is left to fail. Unlike a failed repository, a failure
// this late is not undone: the worktree stays and the draft still says creating, so a retry can
// pick it up.
TEST(WorkflowCreation, AFailedFinalisationLeavesTheDraft) {
  Bench b(1);
  b.fake.add_target_rule({.status = "registered"});
  // A folder where the manifest's backup must go makes the final write fail.
  b.hook(0, "mkdir -p ../workflow.json.bak/x");
  auto m = b.create(b.plan({b.create_plan(0)}));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(test::check_event_stream(b.log.events()), "");
  const auto events = b.log.events();
  EXPECT_EQ(events[events.size() - 2]["kind"], "finalize_manifest");
  EXPECT_EQ(read_workflow_manifest(b.folder()).value().status, WorkflowStatus::Creating);
  EXPECT_TRUE(fs::exists(b.folder() / "r0" / ".git"));
}

TEST(WorkflowCreation, ASilentTralvexCostsOneReleaseWait) {
  Bench b(3);
  test::FakeTralvex silent(test::FakeTralvex::Rule::Silent);
  b.config = silent.config();
  // Registrations get no answer either, so both kinds of request meet a Tralvex that does not
  // respond.
  silent.add_target_rule({.answer = Rule::Answer::Silent});
  std::vector<WorkflowRepoPlan> moves;
  std::vector<std::string> listed;
  for (int i = 0; i < 3; ++i) {
    const fs::path away = b.root / ("away" + std::to_string(i));
    test::git(b.repo(i), {"worktree", "add", "-q", "-b", "mv", away.string()});
    listed.push_back(away.string());
    moves.push_back({.repo_name = "r" + std::to_string(i), .main_repo_path = b.repo(i), .dir = std::nullopt,
                     .mode = RepoModeMoveExisting{away, "mv"}});
  }
  // All three old paths are listed as targets, so a release that is missing was skipped because of
  // the silence and not for lack of a target.
  silent.list_targets(listed);
  auto m = b.create(b.plan(moves));
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_EQ(test::check_event_stream(b.log.events()), "");
  EXPECT_EQ(silent.requests().size(), 1u);  // one release request, waited for once
  const auto lines = b.log.lines();
  // The first move waits and finds out about the silence; the other two skip their release, hence
  // 2. The registrations are then sent without waiting, one prefixed line for each of the three
  // worktrees.
  EXPECT_EQ(std::ranges::count(lines, "Tralvex sin responder; se omite la liberacion del path viejo"), 2);
  EXPECT_TRUE(has(b.log.lines_of("step_warning"), "solicitud enviada sin espera (Tralvex sin responder)"));
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.ends_with(": solicitud enviada sin espera (Tralvex sin responder)"); }), 3);
  // No reply means nothing may be recorded as registered. The creation still succeeds and reports
  // the registration as pending.
  EXPECT_EQ(m->tralvex, WorkflowTralvexFlags{});
  EXPECT_EQ(b.log.events().back()["tralvex_pending"], true);
}

// There are no worktrees here, so the pending result can come only from the root. An unknown
// context is not recorded as a missing one: the flag stays false.
TEST(WorkflowCreation, AnUnknownRootContextStaysPending) {
  Bench b(0);
  b.fake.add_target_rule({.status = "unknown_context"});
  auto m = b.create(b.plan({}));
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->tralvex.root_context_missing);
  EXPECT_TRUE(m->tralvex.worktrees_registered);
  EXPECT_EQ(b.log.events().back()["tralvex_pending"], true);
}

// A ready workflow of two entries of r0 and one of r1, each on its own branch.
struct Made : Bench {
  Made() : Bench(2) {
    fake.add_target_rule({.status = "registered"});
    // The second entry uses the same clone, so it needs its own branch and its own name; the name
    // also gives it the folder r0b.
    WorkflowRepoPlan second = create_plan(0, "other");
    second.repo_name = "r0b";
    auto m = create(plan({create_plan(0), second, create_plan(1)}));
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed preparation is
    // reported by throwing.
    if (!m) throw std::runtime_error(errors::fmt_core_error(m.error()));
    manifest = *m;
    // Drops the events of the creation, leaving each test with those of its own call.
    log.clear();
  }
  WorkflowManifest manifest;
};

TEST(WorkflowRetry, KeepsPlacedWorktreesAndMakesTheRest) {
  Made w;
  // Rewrites the finished workflow as one whose setup stopped early: status creating and no
  // registration recorded. The worktrees themselves are still in place.
  w.manifest.status = WorkflowStatus::Creating;
  w.manifest.tralvex = {};
  ASSERT_TRUE(write_workflow_manifest(w.folder(), w.manifest).has_value());
  // Removing a worktree leaves its branch, so the retry has to reuse feat; creating it again would
  // fail.
  test::git(w.repo(1), {"worktree", "remove", "--force", (w.folder() / "r1").string()});
  // Set up only now, so that the git calls it records are those of the retry and the prune count
  // is not mixed with earlier ones.
  test::GitStub stub;
  auto m = retry_workflow_setup(w.folder(), w.config, w.log.sink());
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_EQ(test::check_event_stream(w.log.events()), "");
  // A retry has no draft step: 2 opening steps, 3 entries and 3 closing ones make 8.
  EXPECT_EQ(w.log.events().front()["step_count"], 8);
  EXPECT_EQ(w.kinds(), (std::vector<std::string>{"validate", "create_folders", "create_worktree", "create_worktree",
                                                 "create_worktree", "register_root", "register_worktrees",
                                                 "finalize_manifest"}));
  const auto lines = w.log.lines();
  EXPECT_TRUE(has(lines, "r0 ya existe y esta sano; se conserva"));
  EXPECT_TRUE(has(lines, "r0b ya existe y esta sano; se conserva"));
  EXPECT_TRUE(has(lines, "la rama feat ya existe; se reusa (created se preserva)"));
  // The root declared again in step 0, so step N + 2 sends nothing.
  EXPECT_TRUE(has(lines, "el root ya estaba registrado"));
  EXPECT_EQ(m->status, WorkflowStatus::Ready);
  EXPECT_FALSE(tralvex_pending(m->tralvex));
  EXPECT_EQ(std::ranges::count(stub.calls_of("worktree"), "worktree prune"), 2);  // one per main repository
  EXPECT_EQ(test::trimmed(test::git(w.folder() / "r1", {"branch", "--show-current"})), "feat");
}

TEST(WorkflowRetry, WithoutTralvexTheFlagsStayAndTheStepsAreFewer) {
  Made w;
  // The flags are emptied so that a registration carried out or assumed by mistake would be
  // visible in the result.
  w.manifest.tralvex = {};
  ASSERT_TRUE(write_workflow_manifest(w.folder(), w.manifest).has_value());
  auto m = retry_workflow_setup(w.folder(), std::nullopt, w.log.sink());
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_EQ(test::check_event_stream(w.log.events()), "");
  // Without a configuration both registration steps drop out: 2 + 3 + 1 = 6.
  EXPECT_EQ(w.log.events().front()["step_count"], 6);
  const auto kinds = w.kinds();
  EXPECT_EQ(kinds.back(), "finalize_manifest");
  EXPECT_EQ(kinds.size(), 6u);
  EXPECT_EQ(m->tralvex, WorkflowTralvexFlags{});
  EXPECT_TRUE(tralvex_pending(m->tralvex));
}

TEST(WorkflowRetry, AWorktreeOnAnotherBranchStopsTheRetryAtItsStep) {
  Made w;
  // The manifest expects this worktree on the branch other. It is intact but in the wrong state,
  // and the retry has to stop instead of adopting it or replacing it.
  test::git(w.folder() / "r0b", {"checkout", "-q", "-b", "elsewhere"});
  // Gives the last entry something to rebuild, so its continued absence proves that the retry did
  // not go on past the failure.
  fs::remove_all(w.folder() / "r1");
  auto m = retry_workflow_setup(w.folder(), std::nullopt, w.log.sink());
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(test::check_event_stream(w.log.events()), "");
  // Validation, folders, r0 and r0b make four.
  EXPECT_EQ(w.kinds().size(), 4u);  // the step of r1 never starts
  EXPECT_FALSE(fs::exists(w.folder() / "r1"));
  EXPECT_FALSE(retry_workflow_setup(w.root / "none", std::nullopt, w.log.sink()).has_value());
}

TEST(WorkflowRecreation, PutsBackOneWorktreeAndRegistersAll) {
  Made w;
  w.manifest.status = WorkflowStatus::Creating;
  // Only this flag is reset, so its return to true must come from the recreation.
  w.manifest.tralvex.worktrees_registered = false;
  ASSERT_TRUE(write_workflow_manifest(w.folder(), w.manifest).has_value());
  test::git(w.repo(1), {"worktree", "remove", "--force", (w.folder() / "r1").string()});
  // The fake has already seen the requests of the creation, so counting starts after them. Three
  // new worktree requests are expected although one worktree was rebuilt, because all entries are
  // registered again.
  const std::size_t sent_before = w.fake.target_requests().size();
  auto m = recreate_workflow_worktree(w.folder(), "r1", w.config, w.log.sink());
  ASSERT_TRUE(m.has_value()) << errors::fmt_core_error(m.error());
  EXPECT_EQ(test::check_event_stream(w.log.events()), "");
  EXPECT_EQ(w.kinds(), (std::vector<std::string>{"validate", "create_worktree", "register_worktrees"}));
  EXPECT_EQ(m->status, WorkflowStatus::Creating);
  EXPECT_TRUE(m->tralvex.worktrees_registered);
  std::size_t worktree_requests = 0;
  const auto seen = w.fake.target_requests();
  for (std::size_t i = sent_before; i < seen.size(); ++i)
    worktree_requests += json::parse(seen[i].bytes)["source"] == "workflow_worktree";
  EXPECT_EQ(worktree_requests, 3u);
  EXPECT_TRUE(fs::exists(w.folder() / "r1" / ".git"));

  w.log.clear();
  auto kept = recreate_workflow_worktree(w.folder(), "r0", std::nullopt, w.log.sink());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(w.kinds(), (std::vector<std::string>{"validate", "create_worktree"}));
  EXPECT_TRUE(has(w.log.lines(), "r0 ya existe y esta sano; se conserva"));

  w.log.clear();
  // The name is compared exactly. A different case is refused with an error that repeats the name
  // as it was given.
  auto wrong_case = recreate_workflow_worktree(w.folder(), "R1", w.config, w.log.sink());
  ASSERT_FALSE(wrong_case.has_value());
  EXPECT_EQ(wrong_case.error(), errors::CoreError(errors::Io{.context = "recrear worktree R1",
                                                             .cause = "el repo 'R1' no esta en el manifest del workflow"}));
  EXPECT_EQ(test::check_event_stream(w.log.events(), false), "");
}

TEST(WorkflowRecreation, AFailedFinalWriteStillEndsWithFailed) {
  Made w;
  const std::string before = test::read_file(w.folder() / "workflow.json");
  // A folder where the manifest's backup must go makes the final write fail.
  fs::remove(w.folder() / "workflow.json.bak");
  fs::create_directories(w.folder() / "workflow.json.bak" / "x");
  // Gives the recreation real work to do, so the failure comes after a worktree has been rebuilt.
  test::git(w.repo(1), {"worktree", "remove", "--force", (w.folder() / "r1").string()});
  auto m = recreate_workflow_worktree(w.folder(), "r1", w.config, w.log.sink());
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(test::check_event_stream(w.log.events()), "");
  const auto events = w.log.events();
  // Writing the manifest is not a step of its own in a recreation. The last step has therefore
  // completed when the write fails, and the run ends with failed and no step_failed before it.
  EXPECT_EQ(events[events.size() - 2], (json{{"type", "step_completed"}, {"idx", 2}}));
  EXPECT_EQ(events.back(), (json{{"type", "failed"}, {"error", worktrees::error_text(m.error())}}));
  // The old manifest is intact and the rebuilt worktree stays in place, so the failed write costs
  // neither.
  EXPECT_EQ(test::read_file(w.folder() / "workflow.json"), before);
  EXPECT_TRUE(fs::exists(w.folder() / "r1" / ".git"));
}

// Git cannot be started: the check of an existing worktree fails its step with io and removes nothing.
TEST(WorkflowRecreation, AGitThatCannotStartFailsThePlacementCheck) {
  Made w;
  const std::string manifest = test::read_file(w.folder() / "workflow.json");
  const std::string before = w.worktrees(0);
  test::TempDir empty;
  struct Case {
    std::string what;
    std::function<errors::Result<WorkflowManifest>()> run;
    // The position of the first worktree step: 1 in a recreation, 2 in a retry, which handles the
    // folders first.
    std::uint32_t failing;
  };
  const std::vector<Case> cases = {
      {"recreation", [&] { return recreate_workflow_worktree(w.folder(), "r0", std::nullopt, w.log.sink()); }, 1},
      {"retry", [&] { return retry_workflow_setup(w.folder(), std::nullopt, w.log.sink()); }, 2},
  };
  for (const Case& c : cases) {
    w.log.clear();
    // Lets the result outlive the block that hides git. The checks below need git again for their
    // own listing, so PATH must be restored before they run.
    std::optional<errors::Result<WorkflowManifest>> m;
    {
      // PATH points to an empty folder, so the program cannot be found at all. That differs from
      // git running and reporting a broken worktree.
      test::ScopedEnv path("PATH", empty.path().c_str());
      m = c.run();
    }
    ASSERT_FALSE(m->has_value()) << c.what;
    EXPECT_TRUE(m->error().is<errors::Io>()) << c.what << ": " << errors::debug_core_error(m->error());
    EXPECT_EQ(test::check_event_stream(w.log.events()), "") << c.what;
    const auto events = w.log.events();
    EXPECT_EQ(events[events.size() - 2]["type"], "step_failed") << c.what;
    EXPECT_EQ(events[events.size() - 2]["idx"], c.failing) << c.what;
    EXPECT_EQ(events[events.size() - 2]["kind"], "create_worktree") << c.what;
    EXPECT_EQ(w.kinds().size(), c.failing + 1) << c.what;  // later entries are not looked at
    // This text announces a removal. Not being able to check a worktree must not be taken as proof
    // that it is broken, since replacing it could destroy the user's work.
    EXPECT_FALSE(has(w.log.lines(), "se elimina y recrea")) << c.what;
    for (const char* dir : {"r0", "r0b", "r1"}) EXPECT_TRUE(fs::exists(w.folder() / dir / ".git")) << c.what << dir;
    EXPECT_EQ(test::read_file(w.folder() / "workflow.json"), manifest) << c.what;
    EXPECT_EQ(w.worktrees(0), before) << c.what;
  }
}

}  // namespace
}  // namespace workflows::create
