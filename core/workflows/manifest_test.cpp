/*
 * Exercises the manifest reader, writer, scan and slug lookup against temporary folders and golden
 * files. Two sample manifests, one with repositories and one without, are the common ground: the
 * tests write them, edit their golden text or change single fields, then compare what comes back.
 * Failures are checked by exact cause or context text, because those words reach the user. Two
 * tests cover interrupted writes, one by injecting a fault at each step and one by killing a
 * writing process at varying moments.
 */
#include "core/workflows/manifest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>

#include "core/files/whole_file.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace workflows;

// The source folder is compiled in, so the tests find their data from any working directory.
std::string golden(const std::string& name) {
  return test::read_file(fs::path(KORVANE_SOURCE_DIR) / "core/workflows/testdata" / name);
}

// Must stay equal to manifest_with_repos.json, which several tests edit as text. The quotes in the
// name exercise escaping, and the two entries cover both origins and both values of created.
WorkflowManifest with_repos() {
  WorkflowManifest m;
  m.name = "Pagos \"Q3\"";
  m.slug = "pagos-q3";
  m.type_id = "feature";
  m.type_name = "Funcionalidad";
  m.context = "pagos";
  m.created_at = "2026-03-01T09:15:02Z";
  m.created_by = std::string(kCreatedBy);
  m.status = WorkflowStatus::Ready;
  m.docs_dir = "docs";
  m.repos.push_back({.name = "api", .main_repo_path = "/w/repos/api", .dir = "api", .branch = "feat/pagos",
                     .base_branch = "main", .created = true, .origin = WorkflowRepoOrigin::Created});
  m.repos.push_back({.name = "web", .main_repo_path = "/w/repos/web", .dir = "web-ui", .branch = "develop",
                     .base_branch = "", .created = false, .origin = WorkflowRepoOrigin::Moved});
  m.tralvex = {.root_registered = true, .root_target_id = "t-42", .root_context_missing = false,
               .worktrees_registered = false};
  return m;
}

// Leaves type_name, status, repos and the flags at their defaults, so its golden file pins how an
// empty string, "creating", an empty list and a null id are written.
WorkflowManifest without_repos() {
  WorkflowManifest m;
  m.name = "Vacio";
  m.slug = "vacio";
  m.type_id = "feature";
  m.context = "ctx";
  m.created_at = "1970-01-01T00:00:00Z";
  m.created_by = std::string(kCreatedBy);
  m.docs_dir = "docs";
  return m;
}

// The caller must write it to a folder named like the slug for it to count as a valid workflow.
WorkflowManifest sample(const std::string& slug, const std::string& created_at) {
  WorkflowManifest m = with_repos();
  m.slug = slug;
  m.created_at = created_at;
  return m;
}

// Reduces a result to one comparable string. Success gives "<read>" and another kind of error
// gives its debug text, so a mismatch shows what happened instead of dereferencing a null pointer.
std::string cause_of(const errors::Result<WorkflowManifest>& r) {
  if (r) return "<read>";
  const auto* e = r.error().get<errors::WorkflowManifestInvalid>();
  return e ? e->cause : errors::debug_core_error(r.error());
}

TEST(WorkflowManifest, GoldenFilesRoundTripAndBackup) {
  test::TempDir d;
  ASSERT_TRUE(write_workflow_manifest(d / "wf", with_repos()));  // creates the folder, no backup yet
  EXPECT_EQ(test::read_file(d / "wf/workflow.json"), golden("manifest_with_repos.json"));
  EXPECT_FALSE(fs::exists(d / "wf/workflow.json.bak"));
  // The write and the read are checked separately: the golden text could match while the reader
  // loses a field.
  EXPECT_EQ(*read_workflow_manifest(d / "wf"), with_repos());

  // The second write replaces the first, so the backup must hold the first text unchanged.
  ASSERT_TRUE(write_workflow_manifest(d / "wf", without_repos()));
  EXPECT_EQ(test::read_file(d / "wf/workflow.json"), golden("manifest_without_repos.json"));
  EXPECT_EQ(test::read_file(d / "wf/workflow.json.bak"), golden("manifest_with_repos.json"));
  EXPECT_EQ(*read_workflow_manifest(d / "wf"), without_repos());

  WorkflowManifest odd = with_repos();
  // Valid two-byte UTF-8, a backslash and a control character have to survive escaping and
  // reading. The entry's folder name ends in a backslash, which the folder name rule accepts,
  // while a\b with a part on either side is refused.
  odd.name = "caf\xC3\xA9 \\ \x01";
  odd.repos[0].dir = "dir\\";
  ASSERT_TRUE(write_workflow_manifest(d / "wf", odd));
  EXPECT_EQ(*read_workflow_manifest(d / "wf"), odd);
}

TEST(WorkflowManifest, OptionalKeysAndAcceptedForms) {
  test::TempDir d;
  // The edits are made on the parsed golden file, and ordered_json keeps its key order when it is
  // dumped again.
  nlohmann::ordered_json v = nlohmann::ordered_json::parse(golden("manifest_with_repos.json"));
  v.erase("type_name");
  v["tralvex"].erase("root_target_id");
  v["tralvex"].erase("root_context_missing");
  // An enum value may also be given as an object with the name as its only key and null as its
  // value.
  v["status"] = {{"ready", nullptr}};
  // Only versions above the maximum are refused, so 0 reads.
  v["schema_version"] = 0;
  // An unknown key is ignored and does not fail the read.
  v["extra"] = {1, 2};
  // The file sits directly in the temporary folder, whose name is not the slug. That works because
  // read_workflow_manifest does not compare the two.
  test::write_file(d / "workflow.json", v.dump());
  auto m = read_workflow_manifest(d.path());
  ASSERT_TRUE(m) << cause_of(m);
  EXPECT_EQ(m->type_name, "");
  EXPECT_EQ(m->tralvex.root_target_id, std::nullopt);
  EXPECT_FALSE(m->tralvex.root_context_missing);
  EXPECT_EQ(m->status, WorkflowStatus::Ready);
}

TEST(WorkflowManifest, ReaderCausesInOrder) {
  test::TempDir d;
  const std::string base = golden("manifest_with_repos.json");
  // Builds a broken manifest from the golden text by replacing the first occurrence of each
  // pattern, in the order given.
  auto with = [&](std::vector<std::pair<std::string, std::string>> edits) {
    std::string s = base;
    // If the golden file no longer holds a pattern, find gives npos and replace throws, so an
    // outdated edit cannot pass unnoticed as an unchanged file.
    for (auto& [from, to] : edits) s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The same reason text serves docs_dir and the repository folders, which differ only in the
  // label before it.
  const std::string reason = "debe ser un solo nombre de carpeta relativo (sin '..', '.', separadores ni unidades)";
  struct Case {
    std::string text, cause;  // cause: exact, or a prefix ending in "*"
  };
  // Several cases contain two faults on purpose; the expected text shows which check speaks first.
  // A trailing star marks causes that go on with a position, which would shift with the golden
  // file's layout.
  const std::vector<Case> cases = {
      {with({{"\"schema_version\": 1", "\"schema_version\": 2"}}), "schema_version 2 no soportado (max 1)"},
      // The version check comes before the typed read, even when the rest would not read.
      {with({{"\"schema_version\": 1", "\"schema_version\": 7"}, {"\"name\": \"Pagos \\\"Q3\\\"\",", ""}}),
       "schema_version 7 no soportado (max 1)"},
      {with({{"\"schema_version\": 1", "\"schema_version\": -1"}}), "invalid value: integer `-1`*"},
      {with({{"\"schema_version\": 1", "\"schema_version\": 1.5"}}), "invalid type: floating point `1.5`*"},
      {with({{"\"schema_version\": 1", "\"schema_version\": \"1\""}}), "invalid type: string \"1\"*"},
      // A missing key is named alone, without the place where the object ends.
      {with({{"\"type_id\": \"feature\",", ""}}), "missing field `type_id`"},
      {with({{"\"slug\": \"pagos-q3\",", ""}, {"\"type_id\": \"feature\",", ""}}), "missing field `slug`"},
      {with({{"\"tralvex\": {\n    \"root_registered\": true,", "\"tralvex\": {"}}), "missing field `root_registered`"},
      {with({{"\n      \"created\": true", ""}, {"\"origin\": \"created\",", "\"origin\": \"created\""}}),
       "missing field `created`"},
      {with({{"\"context\": \"pagos\",", ""}}), "missing field `context`"},
      {with({{"\"status\": \"ready\"", "\"status\": \"done\""}}), "unknown variant `done`, expected `creating` or `ready`*"},
      {with({{"\"origin\": \"moved\"", "\"origin\": \"copied\""}}), "unknown variant `copied`, expected `created` or `moved`*"},
      {with({{"\"docs_dir\": \"docs\"", "\"docs_dir\": \"a\\\\b\""}}), "docs_dir \"a\\\\b\" invalido: " + reason},
      {with({{"\"docs_dir\": \"docs\"", "\"docs_dir\": \"C:\""}}), "docs_dir \"C:\" invalido: " + reason},
      {with({{"\"dir\": \"web-ui\"", "\"dir\": \"..\""}}), "repos[].dir \"..\" invalido: " + reason},
      // docs_dir is judged before the repositories, and the first bad entry wins.
      {with({{"\"docs_dir\": \"docs\"", "\"docs_dir\": \".\""}, {"\"dir\": \"api\"", "\"dir\": \"\""}}),
       "docs_dir \".\" invalido: " + reason},
      {with({{"\"dir\": \"api\"", "\"dir\": \"/abs\""}, {"\"dir\": \"web-ui\"", "\"dir\": \"..\""}}),
       "repos[].dir \"/abs\" invalido: " + reason},
      {base + " x", "trailing characters*"},
      {"5", "invalid type: integer `5`, expected struct WorkflowManifest*"},
  };
  // The same file is overwritten for each case, so a case does not depend on the one before it.
  for (const auto& c : cases) {
    test::write_file(d / "workflow.json", c.text);
    auto r = read_workflow_manifest(d.path());
    ASSERT_FALSE(r) << c.cause;
    // The error names the file and not just the folder.
    EXPECT_EQ(r.error().get<errors::WorkflowManifestInvalid>()->path, d / "workflow.json");
    const std::string got = cause_of(r);
    // Dropping the star leaves the prefix to compare; without a star the text must match to the
    // end, which also proves that no position was added.
    if (c.cause.ends_with('*')) EXPECT_TRUE(got.starts_with(c.cause.substr(0, c.cause.size() - 1))) << got;
    else EXPECT_EQ(got, c.cause);
  }
  // Other typed-read failures keep their place in the file.
  test::write_file(d / "workflow.json", with({{"\"status\": \"ready\"", "\"status\": 3"}}));
  // The status key is on the tenth line of the golden file, and replacing its value does not move
  // it. The column is left open.
  const std::string wrong_type = cause_of(read_workflow_manifest(d.path()));
  EXPECT_TRUE(wrong_type.starts_with("invalid type: integer `3`")) << wrong_type;
  EXPECT_NE(wrong_type.find(" at line 10 column "), std::string::npos) << wrong_type;
  // Only the fixed start is compared, since the rest is the operating system's own wording.
  fs::remove(d / "workflow.json");
  EXPECT_TRUE(cause_of(read_workflow_manifest(d.path())).starts_with("no se pudo leer: ")) << cause_of(read_workflow_manifest(d.path()));

  // The text is valid, so the one thing that can fail is the comparison with the folder name, here
  // by the case of a single letter.
  test::write_file(d / "workflow.json", base);
  EXPECT_EQ(cause_of(read_manifest_for_folder(d.path(), "Pagos-q3")),
            "slug 'pagos-q3' no coincide con la carpeta 'Pagos-q3'");
  EXPECT_TRUE(read_manifest_for_folder(d.path(), "pagos-q3"));
}

// Goes through the write steps one by one and checks after each fault that the manifest from
// before is still what a reader gets. The contexts also pin which paths an error names.
TEST(WorkflowManifest, FailedWritesKeepTheOldFileReadable) {
  test::TempDir d;
  ASSERT_TRUE(write_workflow_manifest(d.path(), with_repos()));
  const std::string tmp = (d / "workflow.json.tmp").string();
  struct Case {
    files::WriteStep step;
    std::string context;
  };
  // One entry per step that can be made to fail; the rename text names both the temporary file and
  // its target.
  const std::vector<Case> cases = {
      {files::WriteStep::CopyBackup, "copiando bak " + (d / "workflow.json.bak").string()},
      {files::WriteStep::CreateTmp, "creando tmp " + tmp},
      {files::WriteStep::WriteTmp, "escribiendo tmp " + tmp},
      {files::WriteStep::FsyncTmp, "fsync tmp " + tmp},
      {files::WriteStep::Rename, "rename " + tmp + " -> " + (d / "workflow.json").string()},
  };
  for (const Case& c : cases) {
    files::set_write_fault_for_tests(c.step);
    auto w = write_workflow_manifest(d.path(), without_repos());
    // Cleared before the assertions, because a failed ASSERT leaves the test at once and would
    // leave the fault set for later tests.
    files::set_write_fault_for_tests(std::nullopt);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().get<errors::Io>()->context, c.context);
    EXPECT_EQ(*read_workflow_manifest(d.path()), with_repos());
  }
  // A regular file in the place of the parent folder makes the creation of the directory fail
  // without an injected fault.
  test::write_file(d / "file", "x");
  auto w = write_workflow_manifest(d / "file/wf", with_repos());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().get<errors::Io>()->context, "creando dir " + (d / "file/wf").string());

  WorkflowManifest bad = with_repos();
  // The byte FF makes the path invalid UTF-8. The error comes from serialization, before a file is
  // opened, and to_value refuses the same manifest.
  bad.repos[0].main_repo_path = fs::path(std::string("/w/\xFF"));
  w = write_workflow_manifest(d.path(), bad);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().get<errors::Io>()->context, "serializando " + (d / "workflow.json").string());
  EXPECT_FALSE(bad.to_value());
}

// A writer killed at any moment leaves the old manifest or the new one, never a mixture.
TEST(WorkflowManifest, KilledWriterLeavesOldOrNew) {
  test::TempDir d;
  const WorkflowManifest old_m = with_repos();
  WorkflowManifest new_m = without_repos();
  // Both manifests carry the same slug, so a round differs in content and not in identity.
  new_m.slug = old_m.slug;
  new_m.name = std::string(20000, 'n');  // long enough for the write to take a while
  // The fixed seed repeats the same delays, between 0 and 3000 microseconds; where the kill lands
  // still depends on scheduling.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int i = 0; i < 200; ++i) {
    // Each round starts from a complete file written by the parent, over whatever the last kill
    // left behind. In even rounds the old manifest is on disk and the child writes the new one;
    // odd rounds swap them, so both a growing and a shrinking file are covered.
    ASSERT_TRUE(write_workflow_manifest(d.path(), i % 2 ? new_m : old_m));
    const WorkflowManifest& next = i % 2 ? old_m : new_m;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes until it is killed and never leaves this block, so it cannot go on to run
    // the rest of the tests as a second process.
    if (child == 0) {
      for (;;) (void)write_workflow_manifest(d.path(), next);
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(child, SIGKILL);
    // Waiting for the child ends the round's only other writer before the file is read, and keeps
    // killed children from piling up as zombies.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A torn file would fail to parse or fail a check, and a mixture that still read would equal
    // neither manifest.
    auto back = read_workflow_manifest(d.path());
    ASSERT_TRUE(back) << "round " << i << ": " << cause_of(back);
    EXPECT_TRUE(*back == old_m || *back == new_m) << "round " << i;
  }
}

// Compares the generic value with the file form, so a member added to one and forgotten in the
// other is caught.
TEST(WorkflowManifest, ValueFormAndAnswerEntries) {
  const auto v = with_repos().to_value();
  ASSERT_TRUE(v);
  // Iteration follows the object's own order, which is by name for nlohmann::json and differs from
  // the file's order.
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), 12u);
  EXPECT_EQ((*v)["status"], "ready");
  EXPECT_EQ((*v)["repos"][1]["origin"], "moved");
  EXPECT_EQ((*v)["tralvex"]["root_target_id"], "t-42");
  EXPECT_TRUE((*without_repos().to_value())["tralvex"]["root_target_id"].is_null());
  // Comparing parsed values ignores key order and spacing, leaving only names, types and values.
  EXPECT_EQ(*v, nlohmann::json::parse(golden("manifest_with_repos.json")));

  // The helpers write neither braces nor commas, so the test supplies the opening brace and the
  // separator, and the expected text has no closing brace.
  std::string out = "{";
  write_status_entry(out, WorkflowStatus::Creating);
  out += ',';
  write_origin_entry(out, WorkflowRepoOrigin::Moved);
  EXPECT_EQ(out, "{\"status\":\"creating\",\"origin\":\"moved\"");
}

TEST(WorkflowManifest, RepoEntryFromPlan) {
  using engine::BranchAction;
  struct Case {
    WorkflowRepoPlan plan;
    WorkflowRepoEntry want;
  };
  // Covers an absent, an empty and a given folder name, and the origin prefix being removed for a
  // used or moved branch but kept in the base of a new one. "upstream/dev" shows that other
  // remotes keep their prefix.
  const std::vector<Case> cases = {
      {{"api", "/r/api", std::nullopt, RepoModeCreate{BranchAction::create_new("feat/x", "origin/main"), true, {}}},
       {"api", "/r/api", "api", "feat/x", "origin/main", true, WorkflowRepoOrigin::Created}},
      {{"api", "/r/api", "", RepoModeCreate{BranchAction::use_existing("origin/dev"), false, {}}},
       {"api", "/r/api", "api", "dev", "", false, WorkflowRepoOrigin::Created}},
      {{"api", "/r/api", "api-2", RepoModeCreate{BranchAction::use_existing("upstream/dev"), false, {}}},
       {"api", "/r/api", "api-2", "upstream/dev", "", false, WorkflowRepoOrigin::Created}},
      {{"web", "/r/web", "w", RepoModeMoveExisting{"/old/web", "origin/feat"}},
       {"web", "/r/web", "w", "feat", "", false, WorkflowRepoOrigin::Moved}},
  };
  for (const Case& c : cases) EXPECT_EQ(create::repo_entry_from_plan(c.plan), c.want) << c.plan.repo_name;
}

// Six of the eight combinations of the three inputs; the two left out have both root flags set.
TEST(WorkflowManifest, PendingRule) {
  struct Case {
    bool root, context_missing, worktrees, pending;
  };
  // {false, false, true, true} is the telling row: registered worktrees do not settle anything
  // while the root is still open.
  for (const Case& c : std::vector<Case>{{false, false, false, true}, {false, false, true, true},
                                         {true, false, false, true}, {true, false, true, false},
                                         {false, true, true, false}, {false, true, false, true}}) {
    WorkflowTralvexFlags f{.root_registered = c.root, .root_target_id = {}, .root_context_missing = c.context_missing,
                           .worktrees_registered = c.worktrees};
    EXPECT_EQ(tralvex_pending(f), c.pending) << c.root << c.context_missing << c.worktrees;
  }
}

// Sets up one folder for each way the scan can decide, then checks the two lists and their order.
TEST(WorkflowManifest, ScanOrdersAndReportsInvalidFolders) {
  test::TempDir d;
  ASSERT_TRUE(write_workflow_manifest(d / "older", sample("older", "2025-01-01T00:00:00Z")));
  // Written in the opposite order to the expected one and with equal dates, so the slug has to
  // break the tie.
  ASSERT_TRUE(write_workflow_manifest(d / "b-same", sample("b-same", "2026-01-01T00:00:00Z")));
  ASSERT_TRUE(write_workflow_manifest(d / "a-same", sample("a-same", "2026-01-01T00:00:00Z")));
  // The folder is "wrong" and the slug "other", which makes it an invalid entry and not a missing
  // one.
  ASSERT_TRUE(write_workflow_manifest(d / "wrong", sample("other", "2026-01-01T00:00:00Z")));
  // Slug and folder agree, so only the slug rules can reject it, and the error is of another kind
  // than for the mismatch.
  ASSERT_TRUE(write_workflow_manifest(d / "Upper", sample("Upper", "2026-01-01T00:00:00Z")));
  // The leading dot drops it before its manifest is read, so it appears in neither list.
  ASSERT_TRUE(write_workflow_manifest(d / ".hidden", sample(".hidden", "2026-01-01T00:00:00Z")));
  fs::create_directories(d / "broken");
  test::write_file(d / "broken/workflow.json", "{");
  // Neither this folder nor the one below it holds a regular workflow.json, so they are ignored
  // without an error.
  fs::create_directories(d / "plain");
  fs::create_directories(d / "dir-manifest/workflow.json");
  test::write_file(d / "file.txt", "x");

  const WorkflowScan scan = scan_workflows(d.path());
  EXPECT_EQ(scan.root, d.path());
  std::vector<std::string> slugs;
  for (const auto& w : scan.workflows) slugs.push_back(w.slug);
  EXPECT_EQ(slugs, (std::vector<std::string>{"a-same", "b-same", "older"}));
  const WorkflowSummary& first = scan.workflows[0];
  EXPECT_EQ(first.path, d / "a-same");
  EXPECT_EQ(first.name, "Pagos \"Q3\"");
  EXPECT_EQ(first.repos[1], (WorkflowRepoSummary{"web", "web-ui", "develop"}));
  // The sample's root is registered but its worktrees are not.
  EXPECT_TRUE(first.tralvex_pending);
  EXPECT_EQ(first.session_count, 0u);

  std::vector<std::string> invalid;
  for (const auto& i : scan.invalid) invalid.push_back(i.dir_name);
  // Names are ordered by byte value, which puts the capital U before the lower-case letters. The
  // checks below rely on these positions.
  EXPECT_EQ(invalid, (std::vector<std::string>{"Upper", "broken", "wrong"}));
  EXPECT_TRUE(scan.invalid[0].error.is<errors::WorkflowSlugInvalid>());
  EXPECT_EQ(scan.invalid[2].error.get<errors::WorkflowManifestInvalid>()->cause,
            "slug 'other' no coincide con la carpeta 'wrong'");

  // A missing root is an empty answer and not an error.
  const WorkflowScan none = scan_workflows(d / "missing");
  EXPECT_TRUE(none.workflows.empty());
  EXPECT_TRUE(none.invalid.empty());
}

// Separates the three ways a lookup can fail: a slug that breaks the rules, no manifest there, and
// a manifest that is there but wrong.
TEST(WorkflowManifest, LoadBySlug) {
  test::TempDir d;
  ASSERT_TRUE(write_workflow_manifest(d / "ok", sample("ok", "2026-01-01T00:00:00Z")));
  ASSERT_TRUE(write_workflow_manifest(d / "wrong", sample("other", "2026-01-01T00:00:00Z")));
  fs::create_directories(d / "empty");
  auto ok = load_workflow(d.path(), "ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->path, d / "ok");
  EXPECT_EQ(ok->manifest.slug, "ok");
  // An existing folder without a manifest and a folder that does not exist give the same error,
  // each carrying the slug asked for.
  EXPECT_EQ(load_workflow(d.path(), "empty").error(), errors::CoreError(errors::WorkflowNotFound{.slug = "empty"}));
  EXPECT_EQ(load_workflow(d.path(), "gone").error(), errors::CoreError(errors::WorkflowNotFound{.slug = "gone"}));
  EXPECT_TRUE(load_workflow(d.path(), "wrong").error().is<errors::WorkflowManifestInvalid>());
  // The slug rules come before the disk.
  EXPECT_TRUE(load_workflow(d / "missing-root", "Bad").error().is<errors::WorkflowSlugInvalid>());
  // This path would lead out of the root, and it is refused for its form and not because something
  // is missing.
  EXPECT_TRUE(load_workflow(d.path(), "../ok").error().is<errors::WorkflowSlugInvalid>());
}

}  // namespace
